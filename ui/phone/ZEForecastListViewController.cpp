/*
 * Builds the list's views, subscribes to the forecast queue, the position search and application
 * notifications, and answers their events by updating the place store or a place's state and then
 * reloading rows, footer and open details. loadView makes the views and viewDidLoad wires them, so
 * the listeners exist only once the view has loaded. A position search goes from
 * startLocationSearchIfNeeded through LocationSearchForwarder to the searchLocationConnection
 * handlers, which store the place found or mark the favourite as failed. A finished download opens
 * its place's detail only if searchSelectedPlace_ still points to that place. The closures handed
 * out here capture the list weakly, so none of them keeps it alive.
 */
#include "ui/phone/ZEForecastListViewController.h"

#include "Libraries/RoruDev/Device+ZE.h"
#include "app/ZEAnalyticsManager.h"
#include "app/ZEIntroViewController.h"
#include "app/ZELocalizationManager.h"
#include "app/ZELocationManager.h"
#include "app/ZENavigationController.h"
#include "app/ZEPlaceManager.h"
#include "app/ZESettingsManager.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/graphics/Image.h"
#include "platform/location/LocationManager.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/application/StateRestoration.h"
#include "platform/ui/controls/ImageView.h"
#include "ui/phone/ZEBarButton.h"
#include "ui/phone/ZEForecastDataViewController.h"
#include "ui/phone/ZEWeakForecastConnectionDelegate.h"
#include "ui/settings/ZESettingsViewController.h"

#include <utility>

using namespace platform;

namespace {

constexpr const char* kForecastListViewControllerLog = "ZEForecastListViewController";
// Used both as the search bar's height and as the table's top edge, so the two meet without a gap
// or an overlap.
constexpr double kSearchBarHeight = 44;
// The position fix failed because the user denied access.
constexpr std::int64_t kLocationDeniedCode = 1;

} // namespace

// Hands the position search's answers to the list without keeping the list alive: the search holds
// its delegate strongly, and the list holds the search.
class ZEForecastListViewController::LocationSearchForwarder : public ZESearchLocationConnectionDelegate {
public:
    explicit LocationSearchForwarder(std::weak_ptr<ZEForecastListViewController> list) : list_(std::move(list)) {}

    void searchLocationConnectionDidFailLoadingLocationWithError(ZESearchLocationConnection& connection,
                                                                 const platform::Error& error) override
    {
        if (auto list = current(connection))
            list->searchLocationConnectionDidFailLoadingLocationWithError(error);
    }
    void searchLocationConnectionDidFailLoadingLocationPlaceWithError(ZESearchLocationConnection& connection,
                                                                      const std::optional<platform::Error>& error) override
    {
        if (auto list = current(connection))
            list->searchLocationConnectionDidFailLoadingLocationPlaceWithError(error);
    }
    void searchLocationConnectionDidFinishLoadingLocationPlace(ZESearchLocationConnection& connection,
                                                               const std::shared_ptr<ZEForecastPlace>& place) override
    {
        if (auto list = current(connection))
            list->searchLocationConnectionDidFinishLoadingLocationPlace(place);
    }

private:
    // The list, while `connection` is still the search it holds.
    std::shared_ptr<ZEForecastListViewController> current(const ZESearchLocationConnection& connection) const
    {
        // startLocationSearch replaces the held connection and stopLocationSearch drops it, so an
        // answer from an earlier search no longer matches by address and is ignored. Locking also
        // keeps the list alive until the forwarded call returns.
        auto list = list_.lock();
        return list && list->forecastLocation_.get() == &connection ? list : nullptr;
    }

    std::weak_ptr<ZEForecastListViewController> list_;
};

ZEForecastListViewController::~ZEForecastListViewController()
{
    // The delegate is taken off before the search is stopped, so stopping it has nobody here to
    // report to.
    if (forecastLocation_) {
        forecastLocation_->setDelegate(nullptr);
        forecastLocation_->stopLocationSearch();
    }
    // Null when the view never loaded, because setupListeners, called from viewDidLoad, is what
    // creates and registers the observer.
    if (queueObserver_)
        ZEForecastConnection::sharedInstance()->removeDelegate(queueObserver_.get());
}

std::shared_ptr<ZEForecastListViewController> ZEForecastListViewController::self()
{
    // Needs a shared_ptr that already owns the list, so it must not be called from the constructor
    // or the destructor.
    return std::static_pointer_cast<ZEForecastListViewController>(shared_from_this());
}

// MARK: Restoration

std::shared_ptr<ViewController> ZEForecastListViewController::viewControllerWithRestorationIdentifierPath(
    const std::vector<std::string>& identifierPath, KeyedUnarchiver&)
{
    // Only the last component has to match, so a path such as {"parent",
    // "ZEForecastListViewController"} is accepted whatever its parents are called. The empty test
    // comes first because back() on an empty vector is undefined.
    if (identifierPath.empty() || identifierPath.back() != kRestorationIdentifier) {
        Log::warning(kForecastListViewControllerLog, "Saved state names the list under another identifier; not restored");
        return nullptr;
    }
    auto list = make();
    // Named as viewDidLoad names it, so a list saved again before its view loads is still saved.
    list->setRestorationClass(kRestorationIdentifier);
    list->setRestorationIdentifier(kRestorationIdentifier);
    return list;
}

void ZEForecastListViewController::registerRestorationClass()
{
    StateRestoration::registerRestorationClass(kRestorationIdentifier, &ZEForecastListViewController::viewControllerWithRestorationIdentifierPath);
}

// MARK: Set-up

void ZEForecastListViewController::loadView()
{
    // 320 by 504 is only a starting size: the autoresizing masks fit the bar, the table and the
    // button to the real one. The table starts at y 44 with height 504 - 44 = 460.
    auto root = makeView(Rect(0, 0, 320, 504));
    root->setBackgroundColor(Color::white());
    searchBar_ = SearchBar::make(Rect(0, 0, 320, kSearchBarHeight));
    searchBar_->setAutoresizingMask(AutoresizingFlexibleWidth);
    tableView_ = TableView::make(Rect(0, kSearchBarHeight, 320, 504 - kSearchBarHeight));
    tableView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    emptyFooterView_ = ZEEmptyFooterView::make(320);
    defaultFooterView_ = makeView(Rect(0, 0, 320, 1));
    // Placed from the root's starting bounds: x is 320 - 16 - 44 = 260 and y is 504 - 16 - 44 =
    // 444. Its flexible left and top margins then keep it in the bottom right corner as the root
    // grows.
    extremeButton_ = makeExtremeButton(root->bounds().size);
    // The order of adding is the stacking order: the button goes in last so that it floats over
    // the table.
    root->addSubview(tableView_);
    root->addSubview(searchBar_);
    root->addSubview(extremeButton_);
    setView(root);
}

void ZEForecastListViewController::viewDidLoad()
{
    setupListeners();
    setupSearchBar();
    auto me = self();
    tableView_->setDataSource(me);
    tableView_->setDelegate(me);
    if (auto tile = imageNamed("table_view_background")) {
        tableView_->setBackgroundColor(Color::fromPatternImage(*tile));
        view()->setBackgroundColor(Color::fromPatternImage(*tile));
    }
    tableView_->registerCell(ZEForecastPlaceCell::kSmallIdentifier, [] { return ZEForecastPlaceCell::make(false); });
    tableView_->registerCell(ZEForecastPlaceCell::kLargeIdentifier, [] { return ZEForecastPlaceCell::make(true); });
    navigationItem().setBackButtonTitle(std::string());
    setupNavigationBar();
    setupExtremeButton();
    // Comes after the data source, the delegate and the cells are set, because starting the search
    // at once inserts or reloads the favourite's row. Before the intro has been shown nothing
    // starts here; applicationDidFinishShowingIntro does it later.
    if (ZEIntroViewController::hasShownIntro())
        startLocationSearchIfNeeded();
    ViewController::viewDidLoad();
    setRestorationClass(kRestorationIdentifier);
    setRestorationIdentifier(kRestorationIdentifier);
}

void ZEForecastListViewController::setupListeners()
{
    auto me = self();
    // The connection is given this weak wrapper instead of the list itself. The list keeps the
    // wrapper so that its destructor can remove the same object again.
    queueObserver_ = std::make_shared<ZEWeakForecastConnectionDelegate>(me);
    ZEForecastConnection::sharedInstance()->addDelegate(queueObserver_);
    std::weak_ptr<ZEForecastListViewController> weak = me;
    auto& center = NotificationCenter::defaultCenter();
    // Wraps a handler so that it runs only while the list is alive. The tokens are stored in the
    // list, so a strong capture here could close an ownership cycle.
    auto on = [&](const char* name, std::function<void(ZEForecastListViewController&, const Notification&)> handler) {
        observations_.push_back(center.addObserver(name, nullptr, nullptr, [weak, handler](const Notification& n) {
            if (auto list = weak.lock())
                handler(*list, n);
        }));
    };
    on(kApplicationDidBecomeActiveNotification, [](ZEForecastListViewController& list, const Notification&) { list.applicationDidBecomeActive(); });
    on(kZEIntroViewControllerDidFinishNotification, [](ZEForecastListViewController& list, const Notification&) { list.applicationDidFinishShowingIntro(); });
    on(kZESettingsManagerDidChangeLocationForecastNotification,
       [](ZEForecastListViewController& list, const Notification&) { list.settingsDidChangeLocationForecast(); });
    // Reloaded once the change is done: the list's own edits animate their rows first.
    on(kZEPlaceManagerDidChangePlacesNotification, [weak](ZEForecastListViewController& list, const Notification&) {
        // exchange returns the old flag: the first change of a burst sees false and schedules a
        // reload, the second sees true and returns. Three changes in one turn therefore give one
        // reload.
        if (std::exchange(list.placesReloadScheduled_, true))
            return;
        DispatchQueue::main()->async([weak] {
            if (auto current = weak.lock()) {
                // Cleared before the reload, so a change posted while placesDidChange runs
                // schedules another pass and is not lost.
                current->placesReloadScheduled_ = false;
                current->placesDidChange();
            }
        });
    });
    if (isPhone())
        on(kKeyboardDidShowNotification, [](ZEForecastListViewController& list, const Notification& n) { list.keyboardDidShow(n); });
}

void ZEForecastListViewController::placesDidChange()
{
    if (!isViewLoaded())
        return;
    // The selected path is read before the reload and handed back in, so the selection outlives
    // the rebuilt rows.
    reloadTableWithSelectedIndexPath(tableView_->indexPathForSelectedRow());
    reloadSectionHeader();
    reloadExtremeForecast();
    reloadFooterView();
}

void ZEForecastListViewController::setupNavigationBar()
{
    auto logo = ImageView::make(imageNamed("ze_logo"));
    navigationItem().setTitleView(logo);
    std::weak_ptr<ZEForecastListViewController> weak = self();
    auto settings = makeImageBarButton("settings_icon", "ZEAccessibilitySettings", [weak] {
        if (auto list = weak.lock())
            list->didPressSettingsButton();
    });
    // The settings button sits on the left on a pad and on the right on a phone.
    if (isPad())
        navigationItem().setLeftBarButtonItem(settings);
    else
        navigationItem().setRightBarButtonItem(settings);
}

void ZEForecastListViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    // An appearance without animation also rebuilds the rows, with the selection kept.
    if (!animated)
        reloadTableWithSelectedIndexPath(tableView_->indexPathForSelectedRow());
    // Phone only: the row that led to another screen loses its highlight on return, while a pad's
    // list keeps its selection. Until the intro has been shown, the appearance is not tracked as a
    // view of the main screen either.
    if (isPhone() && ZEIntroViewController::hasShownIntro()) {
        if (auto selected = tableView_->indexPathForSelectedRow())
            tableView_->deselectRowAtIndexPath(*selected, true);
        ZEAnalyticsManager::trackAudienceAction("Main");
        ZEAnalyticsManager::trackScreenView("main");
    }
    reloadFooterView();
}

// MARK: Opening places

void ZEForecastListViewController::selectForecastPlaceAtFirstIndexPath()
{
    if (ZEPlaceManager::hasFavouritePlace())
        selectForecastPlaceAtIndexPath(kFavouriteRow);
    else if (ZEPlaceManager::numberOfPlacesForSection(1) > 0)
        selectForecastPlaceAtIndexPath(kFirstRecentRow);
}

void ZEForecastListViewController::selectForecastPlaceAtIndexPath(IndexPath path)
{
    // The place is read from the store, not from the table, so a path that no longer has a place
    // opens nothing.
    auto place = ZEPlaceManager::forecastPlaceForIndexPath(path);
    if (!place)
        return;
    auto detail = ZEForecastDataViewController::make();
    detail->setPlace(place);
    // favouriteDidChange looks for this flag to find the details that must follow the favourite.
    detail->setPlaceIsFirstListViewCell(path == kFavouriteRow);
    std::weak_ptr<ZEForecastListViewController> weak = self();
    detail->setFavouriteSelected([weak](const std::shared_ptr<ZEForecastPlace>& chosen) {
        auto list = weak.lock();
        if (!list)
            return;
        // Position forecasts go off together with the choice: with the setting still on, the next
        // startLocationSearchIfNeeded could run setFavouriteToLocationPlace and put the position's
        // place over the chosen one.
        ZESettingsManager::shared()->setIsLocationForecastEnabled(false);
        ZEPlaceManager::addFavouritePlace(chosen);
        // The path is looked up after the place was stored, so the selection lands on the row the
        // place has now.
        list->reloadTableWithSelectedIndexPath(ZEPlaceManager::indexPathForPlace(chosen));
        // The places kept change without a download ending: the warnings are gathered again.
        list->reloadExtremeForecast();
        if (auto navigation = list->navigationController())
            navigation->popViewController(true);
    });
    if (auto navigation = navigationController())
        navigation->pushViewController(detail, true);
}

void ZEForecastListViewController::selectForecastPlace(const std::shared_ptr<ZEForecastPlace>& place)
{
    // A place the store does not hold, for instance one removed while its download ran, gives
    // kNotFound and opens nothing.
    const IndexPath path = ZEPlaceManager::indexPathForPlace(place);
    if (path.row != ZEPlaceManager::kNotFound)
        selectForecastPlaceAtIndexPath(path);
}

void ZEForecastListViewController::openTopForecastPlaceFromDeepLink()
{
    auto place = ZEPlaceManager::forecastPlaceForIndexPath(kFavouriteRow);
    if (!place)
        return;
    // A favourite whose download or position lookup failed has nothing on its way to show: the
    // link does what a tap on its row does instead and loads or looks it up again.
    if (place->isForecastStateError()) {
        retryForecastPlaceAtIndexPath(kFavouriteRow);
        return;
    }
    // Unlike the detail opened from a row, this one may be pushed before its forecast is there. It
    // therefore gets a retry closure and follows the queue, and it is pushed without animation.
    auto detail = ZEForecastDataViewController::make();
    detail->setPlace(place);
    detail->setPlaceIsFirstListViewCell(true);
    std::weak_ptr<ZEForecastListViewController> weak = self();
    detail->setRetry([weak] {
        if (auto list = weak.lock())
            list->retryForecastPlaceAtIndexPath(kFavouriteRow);
    });
    detail->followForecastQueue();
    if (auto navigation = navigationController())
        navigation->pushViewController(detail, false);
}

void ZEForecastListViewController::favouriteDidChange()
{
    auto navigation = navigationController();
    if (!navigation)
        return;
    // The whole stack is walked, not just its top, so a favourite's detail lying under another
    // screen is brought up to date too. Details opened from recent rows do not carry the flag and
    // are left alone.
    for (const std::shared_ptr<ViewController>& screen : navigation->viewControllers())
        if (auto detail = std::dynamic_pointer_cast<ZEForecastDataViewController>(screen); detail && detail->placeIsFirstListViewCell())
            detail->forecastStateDidChange();
}

// MARK: Position forecast

void ZEForecastListViewController::startLocationSearchIfNeeded()
{
    // Both conditions must hold. If the setting is on but location services are unavailable,
    // stopLocationSearch marks a phone's favourite as PositionFailed; if the setting is off, the
    // favourite keeps its state.
    if (ZELocationManager::isLocationServicesAvailable() && ZESettingsManager::shared()->isLocationForecastEnabled())
        startLocationSearch();
    else
        stopLocationSearch();
}

void ZEForecastListViewController::startLocationSearch()
{
    // The position's place takes the favourite row before the search begins, so there is a row to
    // show progress or failure in.
    insertLocationCellIfNeeded();
    // A search already held is detached and stopped first, so calling this again starts afresh
    // instead of running two searches side by side.
    if (forecastLocation_) {
        forecastLocation_->setDelegate(nullptr);
        forecastLocation_->stopLocationSearch();
    }
    // Stored in the member before it is started, because the forwarder passes on only answers from
    // the connection held in forecastLocation_.
    forecastLocation_ = ZESearchLocationConnection::create(LocationManager::sharedProvider());
    forecastLocation_->setDelegate(std::make_shared<LocationSearchForwarder>(self()));
    forecastLocation_->startLocationSearch();
}

void ZEForecastListViewController::insertLocationCellIfNeeded()
{
    // Must be read before the next call, which fills the slot. With no favourite, section 0 grows
    // from 0 to 1 rows and needs an insertion; with one, the count stays at 1 and a reload is
    // enough.
    const bool hadFavourite = ZEPlaceManager::hasFavouritePlace();
    ZEPlaceManager::setFavouriteToLocationPlace();
    if (!hadFavourite)
        insertRowAtIndexPath(kFavouriteRow);
    else
        tableView_->reloadData();
    reloadFooterView();
    favouriteDidChange();
}

void ZEForecastListViewController::stopLocationSearch()
{
    if (forecastLocation_) {
        forecastLocation_->setDelegate(nullptr);
        forecastLocation_->stopLocationSearch();
        forecastLocation_.reset();
    }
    // A phone keeps the favourite's row and shows it as failed if the setting is still on;
    // otherwise the list removes the row altogether.
    if (isPhone()) {
        if (ZESettingsManager::shared()->isLocationForecastEnabled())
            if (auto favourite = ZEPlaceManager::favouritePlace())
                favourite->setForecastState(ZEForecastState::PositionFailed);
        reloadTableCellForFavouritePlace();
        favouriteDidChange();
    } else {
        removeLocationCellIfNeeded();
    }
}

void ZEForecastListViewController::removeLocationCellIfNeeded()
{
    if (!ZEPlaceManager::hasFavouritePlace())
        return;
    // The store is emptied before the row is deleted, because the table takes its row counts from
    // the store: section 0 must already report 0 rows when the deletion is applied.
    ZEPlaceManager::addFavouritePlace(nullptr);
    deleteRowAtIndexPath(kFavouriteRow);
}

void ZEForecastListViewController::settingsDidChangeLocationForecast()
{
    if (!ZESettingsManager::shared()->isLocationForecastEnabled()) {
        stopLocationSearch();
        return;
    }
    // The present favourite goes to insertForecastPlace before the search starts, since
    // insertLocationCellIfNeeded then gives its slot to the position's place.
    if (auto favourite = ZEPlaceManager::favouritePlace())
        insertForecastPlace(favourite);
    startLocationSearchIfNeeded();
}

void ZEForecastListViewController::applicationDidFinishShowingIntro()
{
    // With access denied on a phone no search is tried: the setting goes off, and the default
    // place is used only if there is no favourite, so one that is already there stays. A pad goes
    // on to startLocationSearchIfNeeded.
    if (isPhone() && ZELocationManager::isLocationServicesDenied()) {
        ZESettingsManager::shared()->setIsLocationForecastEnabled(false);
        if (!ZEPlaceManager::hasFavouritePlace())
            ZEPlaceManager::setFavouriteToDefaultPlace();
        return;
    }
    startLocationSearchIfNeeded();
}

void ZEForecastListViewController::applicationDidBecomeActive()
{
    // Becoming active refreshes the places first: one whose saved forecast is still fresh is marked
    // loaded there without a download, which no queue callback reports. Rows made before that (the
    // first screen of a launch, whose places are read back as queued) showed a spinner in place of
    // the forecast until some download reloaded the list.
    if (tableView_)
        reloadTableWithSelectedIndexPath(tableView_->indexPathForSelectedRow());
    // While position forecasts are enabled and available, becoming active looks the position up
    // anew, because startLocationSearch replaces any search it holds.
    if (ZEIntroViewController::hasShownIntro())
        startLocationSearchIfNeeded();
}

void ZEForecastListViewController::searchLocationConnectionDidFinishLoadingLocationPlace(const std::shared_ptr<ZEForecastPlace>& place)
{
    // The place found takes the favourite's slot before the row and the details are refreshed, so
    // both pick up the new place.
    ZEPlaceManager::addFavouritePlace(place);
    // The selected row stays selected: the pad's list tells by it whether its detail shows the
    // favourite, which then switches to the place found.
    reloadTableCellForFavouritePlace();
    favouriteDidChange();
}

void ZEForecastListViewController::searchLocationConnectionDidFailLoadingLocationWithError(const Error& error)
{
    // A refusal is handled without an alert here. On a phone the setting goes off, so the next
    // activation does not search again, and the default place becomes the favourite; elsewhere
    // stopLocationSearch takes the row away.
    if (error.code() == kLocationDeniedCode) {
        if (isPhone()) {
            ZESettingsManager::shared()->setIsLocationForecastEnabled(false);
            ZEPlaceManager::setFavouriteToDefaultPlace();
            reloadTableCellForFavouritePlace();
        } else {
            stopLocationSearch();
        }
        return;
    }
    // Access was not denied: the position could not be had, which the access alert would
    // misreport; the position failure is told instead.
    showAlertForLocationDownloadError();
    searchLocationConnectionDidFailLoading();
}

void ZEForecastListViewController::searchLocationConnectionDidFailLoadingLocationPlaceWithError(const std::optional<Error>&)
{
    // The error may be absent and is not looked at: a position whose place could not be found ends
    // the same way as a position that could not be had.
    showAlertForLocationDownloadError();
    searchLocationConnectionDidFailLoading();
}

void ZEForecastListViewController::searchLocationConnectionDidFailLoading()
{
    // The state is set before the row and the details are told to refresh, so that they refresh
    // with the failure already recorded. Both kinds of failure other than a refusal end here.
    if (auto favourite = ZEPlaceManager::favouritePlace())
        favourite->setForecastState(ZEForecastState::PositionFailed);
    reloadTableCellForFavouritePlace();
    favouriteDidChange();
}

// MARK: Forecast queue

// The rows follow the queue with the selected row kept: the pad's list keeps its detail's place
// selected through every download.
void ZEForecastListViewController::forecastConnectionDidQueueForecastForPlace(ZEForecastConnection&, const std::shared_ptr<ZEForecastPlace>& place)
{
    if (tableView_)
        reloadTableCellForPlace(place);
    // The queue moves on as places are kept (found on another screen, the position forecast's,
    // the store's own): the footer follows the rows, so the empty list's text goes with them.
    reloadFooterView();
}

void ZEForecastListViewController::forecastConnectionDidStartLoadingForecastForPlace(ZEForecastConnection&,
                                                                                     const std::shared_ptr<ZEForecastPlace>& place)
{
    if (tableView_)
        reloadTableCellForPlace(place);
    reloadFooterView();
}

void ZEForecastListViewController::forecastConnectionDidFailLoadingForecastForPlace(ZEForecastConnection&,
                                                                                    const std::shared_ptr<ZEForecastPlace>& place,
                                                                                    const std::optional<Error>&)
{
    if (tableView_)
        reloadTableCellForPlace(place);
    reloadFooterView();
    // A failed download ends the wait for a place picked in search, so a later successful retry
    // does not push its detail unasked.
    if (place && searchSelectedPlace() == place)
        searchSelectedPlace_.reset();
}

void ZEForecastListViewController::forecastConnectionDidFinishLoadingForecastForPlace(ZEForecastConnection& connection,
                                                                                      const std::shared_ptr<ZEForecastPlace>& place)
{
    if (!place)
        return;
    // A download that ended without forecast data counts as failed: the state is corrected, the
    // failure handler refreshes the row with no error to pass on, and the return keeps the place
    // from being opened.
    if (place->forecastDictonary().empty()) {
        place->setForecastState(ZEForecastState::Failed);
        forecastConnectionDidFailLoadingForecastForPlace(connection, place, std::nullopt);
        return;
    }
    reloadSectionHeader();
    if (tableView_)
        reloadTableCellForPlace(place);
    reloadFooterView();
    // place is not null at this point, so an empty or expired pick cannot match it. The pick is
    // cleared before the detail opens, so a later refresh of the same place does not open it a
    // second time.
    if (searchSelectedPlace() == place) {
        searchSelectedPlace_.reset();
        selectForecastPlace(place);
    }
}

void ZEForecastListViewController::forecastConnectionDidFinishLoadingQueue(ZEForecastConnection&)
{
    // Warnings are gathered once when the queue has run dry, not after each download.
    // reloadExtremeForecast uses the button and the table without checking them, so the view must
    // have been loaded.
    if (isViewLoaded())
        reloadExtremeForecast();
}

// MARK: Other screens

std::shared_ptr<ViewController> ZEForecastListViewController::settingsViewController()
{
    return ZESettingsViewController::make();
}

void ZEForecastListViewController::didPressSettingsButton()
{
    // Forgets a place picked in search, so that its download finishing does not push a detail
    // behind the settings.
    searchSelectedPlace_.reset();
    auto navigation = ZENavigationController::make(settingsViewController());
    navigation->setRestorationIdentifier("");
    presentViewController(navigation, true);
}

void ZEForecastListViewController::showAlert(const char* titleKey, const char* messageKey)
{
    // The texts are looked up first because open alerts are compared by the wording they show.
    // Title and message must both match, so an alert about something else does not hold this one
    // back.
    const std::string title = ZELocalizationManager::localizedStringForKey(titleKey);
    const std::string message = ZELocalizationManager::localizedStringForKey(messageKey);
    // The same failure again while its alert waits for an answer (the position looked up again by
    // a link) is told by that alert: a second one would only stack on it.
    for (const std::shared_ptr<AlertView>& shown : AlertView::visibleAlerts())
        if (shown->title() == title && shown->message() == message)
            return;
    AlertView::make(title, message, {}, ZELocalizationManager::localizedStringForKey("ZECommonClose"))->show();
}

void ZEForecastListViewController::showAlertForLocationServicesDenied()
{
    showAlert("ZEAlertPositioningAccessTitle", "ZEAlertPositioningAccessDescription");
}

void ZEForecastListViewController::showAlertForLocationDownloadError()
{
    showAlert("ZEAlertPositioningDownloadTitle", "ZEAlertPositioningDownloadDescription");
}
