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
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Image.h"
#include "platform/location/LocationManager.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/application/StateRestoration.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/TextField.h"
#include "ui/phone/ZEBarButton.h"
#include "ui/phone/ZEForecastDataViewController.h"
#include "ui/phone/ZEForecastTextViewController.h"
#include "ui/phone/ZEWeakForecastConnectionDelegate.h"
#include "ui/settings/ZESettingsViewController.h"

#include <algorithm>
#include <utility>

using namespace platform;

namespace {

constexpr const char* kForecastListViewControllerLog = "ZEForecastListViewController";
constexpr IndexPath kFavouriteRow{0, 0};
constexpr IndexPath kFirstRecentRow{1, 0};
constexpr double kSearchBarHeight = 44;
// The warnings button floats over the list's bottom right corner, this far from both edges.
constexpr double kExtremeButtonSize = 44;
constexpr double kExtremeButtonMargin = 16;
// The day columns of a place row, each under a day name of the section header.
constexpr std::size_t kDayColumns = 3;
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
        auto list = list_.lock();
        return list && list->forecastLocation_.get() == &connection ? list : nullptr;
    }

    std::weak_ptr<ZEForecastListViewController> list_;
};

ZEForecastListViewController::~ZEForecastListViewController()
{
    if (forecastLocation_) {
        forecastLocation_->setDelegate(nullptr);
        forecastLocation_->stopLocationSearch();
    }
    if (queueObserver_)
        ZEForecastConnection::sharedInstance()->removeDelegate(queueObserver_.get());
}

std::shared_ptr<ZEForecastListViewController> ZEForecastListViewController::self()
{
    return std::static_pointer_cast<ZEForecastListViewController>(shared_from_this());
}

// MARK: Restoration

std::shared_ptr<ViewController> ZEForecastListViewController::viewControllerWithRestorationIdentifierPath(
    const std::vector<std::string>& identifierPath, KeyedUnarchiver&)
{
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
    auto root = makeView(Rect(0, 0, 320, 504));
    root->setBackgroundColor(Color::white());
    searchBar_ = SearchBar::make(Rect(0, 0, 320, kSearchBarHeight));
    searchBar_->setAutoresizingMask(AutoresizingFlexibleWidth);
    tableView_ = TableView::make(Rect(0, kSearchBarHeight, 320, 504 - kSearchBarHeight));
    tableView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    emptyFooterView_ = ZEEmptyFooterView::make(320);
    defaultFooterView_ = makeView(Rect(0, 0, 320, 1));
    extremeButton_ = Button::make(ButtonType::Custom);
    extremeButton_->setFrame(Rect(320 - kExtremeButtonMargin - kExtremeButtonSize, 504 - kExtremeButtonMargin - kExtremeButtonSize,
                                  kExtremeButtonSize, kExtremeButtonSize));
    extremeButton_->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleTopMargin);
    extremeButton_->setBackgroundColor(Color(0.82, 0.18, 0.18, 1));
    extremeButton_->setTitle("!", ControlStateNormal);
    extremeButton_->setTitleColor(Color::white(), ControlStateNormal);
    extremeButton_->layer()->setCornerRadius(22);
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
    std::weak_ptr<ZEForecastListViewController> weak = me;
    extremeButton_->addAction([weak](Control&) {
        if (auto list = weak.lock())
            list->didPressExtremeButton();
    }, ControlEventTouchUpInside);
    extremeButton_->setAccessibilityLabel(Bundle::mainBundle()->localizedStringForKey("ZEAccessibilityExtremeButtonLabel"));
    reloadExtremeForecast();
    if (ZEIntroViewController::hasShownIntro())
        startLocationSearchIfNeeded();
    ViewController::viewDidLoad();
    setRestorationClass(kRestorationIdentifier);
    setRestorationIdentifier(kRestorationIdentifier);
}

void ZEForecastListViewController::setupListeners()
{
    auto me = self();
    queueObserver_ = std::make_shared<ZEWeakForecastConnectionDelegate>(me);
    ZEForecastConnection::sharedInstance()->addDelegate(queueObserver_);
    std::weak_ptr<ZEForecastListViewController> weak = me;
    auto& center = NotificationCenter::defaultCenter();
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
        if (std::exchange(list.placesReloadScheduled_, true))
            return;
        DispatchQueue::main()->async([weak] {
            if (auto current = weak.lock()) {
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
    if (isPad())
        navigationItem().setLeftBarButtonItem(settings);
    else
        navigationItem().setRightBarButtonItem(settings);
}

void ZEForecastListViewController::setupSearchBar()
{
    searchBar_->setPlaceholder(ZELocalizationManager::localizedStringForKey("ZECommonSearch"));
    searchBar_->setBackgroundImage(imageNamed("table_view_background"));
    searchBar_->setDelegate(self());
}

void ZEForecastListViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    if (!animated)
        reloadTableWithSelectedIndexPath(tableView_->indexPathForSelectedRow());
    if (isPhone() && ZEIntroViewController::hasShownIntro()) {
        if (auto selected = tableView_->indexPathForSelectedRow())
            tableView_->deselectRowAtIndexPath(*selected, true);
        ZEAnalyticsManager::trackAudienceAction("Main");
        ZEAnalyticsManager::trackScreenView("main");
    }
    reloadFooterView();
}

// MARK: Reloading

void ZEForecastListViewController::reloadTableWithSelectedIndexPath(std::optional<IndexPath> path)
{
    tableView_->reloadData();
    if (path && path->section < tableView_->numberOfSections() && path->row < tableView_->numberOfRowsInSection(path->section))
        tableView_->selectRowAtIndexPath(path, false, TableViewScrollPosition::None);
}

void ZEForecastListViewController::reloadTableCellForPlace(const std::shared_ptr<ZEForecastPlace>&)
{
    reloadTableWithSelectedIndexPath(tableView_->indexPathForSelectedRow());
}

void ZEForecastListViewController::reloadTableCellForFavouritePlace()
{
    if (ZEPlaceManager::hasFavouritePlace())
        reloadTableCellForPlace(ZEPlaceManager::favouritePlace());
}

void ZEForecastListViewController::reloadExtremeForecast()
{
    extremeTexts_ = ZEPlaceManager::extremeForecasts();
    const bool none = extremeTexts_.empty();
    extremeButton_->setHidden(none);
    extremeButton_->setUserInteractionEnabled(!none);
    // While the button shows, the list ends above it, so no row is ever under it, at rest or
    // scrolled; the strip beside the button shows the list's background.
    const double reserved = none ? 0 : kExtremeButtonSize + 1.5 * kExtremeButtonMargin;
    if (const std::shared_ptr<View> root = tableView_->superview()) {
        Rect frame = tableView_->frame();
        frame.size.height = std::max(0.0, root->bounds().height() - frame.minY() - reserved);
        tableView_->setFrame(frame);
    }
}

void ZEForecastListViewController::reloadSectionHeader()
{
    if (!sectionHeaderView_)
        return;
    // The header names the days over the rows' three day columns. A row's first column is the
    // summary's first step (the coming hours) and its day columns the steps after it, so the header
    // is given the steps after the first.
    std::vector<ZEForecastData> days;
    for (const auto& place : ZEPlaceManager::lastVisitedPlaces()) {
        const std::vector<ZEForecastData>& summary = place->forecastSummary();
        if (summary.size() >= 1 + kDayColumns) {
            days.assign(summary.begin() + 1, summary.end());
            break;
        }
    }
    sectionHeaderView_->setForecasts(days, tableView_->bounds().width());
}

void ZEForecastListViewController::reloadFooterView()
{
    if (!emptyFooterView_ || !defaultFooterView_)
        return;
    const bool empty = ZEPlaceManager::numberOfPlacesForSection(1) == 0 && !ZELocationManager::isLocationServicesAvailable();
    std::shared_ptr<View> footer = empty ? std::static_pointer_cast<View>(emptyFooterView_) : defaultFooterView_;
    if (tableView_->tableFooterView() != footer)
        tableView_->setTableFooterView(footer);
}

bool ZEForecastListViewController::isShowingAnotherScreen() const
{
    return presentedViewController() != nullptr || (navigationController() && navigationController()->presentedViewController());
}

void ZEForecastListViewController::insertRowAtIndexPath(IndexPath path)
{
    if (isShowingAnotherScreen())
        tableView_->reloadData();
    else
        tableView_->insertRowsAtIndexPaths({path}, TableViewRowAnimation::Fade);
    reloadFooterView();
}

void ZEForecastListViewController::deleteRowAtIndexPath(IndexPath path)
{
    if (isShowingAnotherScreen() || path.section >= tableView_->numberOfSections()
        || path.row >= tableView_->numberOfRowsInSection(path.section))
        tableView_->reloadData();
    else
        tableView_->deleteRowsAtIndexPaths({path}, TableViewRowAnimation::Fade);
    reloadFooterView();
}

// MARK: Rows

int ZEForecastListViewController::numberOfSections(TableView&)
{
    return 2;
}

int ZEForecastListViewController::numberOfRowsInSection(TableView&, int section)
{
    return ZEPlaceManager::numberOfPlacesForSection(section);
}

unsigned ZEForecastListViewController::typeForLargeLayoutForRowAtIndexPath(IndexPath path) const
{
    if (isPad())
        return path.section == 0 ? 1 : 0;
    return ZESettingsManager::shared()->isLocationForecastEnabled() ? 1 : 2;
}

std::shared_ptr<ZEForecastPlaceCell> ZEForecastListViewController::placeCellWithLargeLayoutForRowAtIndexPath(IndexPath path)
{
    auto cell = std::dynamic_pointer_cast<ZEForecastPlaceCell>(tableView_->dequeueReusableCell(ZEForecastPlaceCell::kLargeIdentifier));
    if (!cell)
        cell = ZEForecastPlaceCell::make(true, tableView_->bounds().width());
    cell->setForecastPlace(ZEPlaceManager::forecastPlaceForIndexPath(path));
    cell->setForecastPlaceType(typeForLargeLayoutForRowAtIndexPath(path));
    return cell;
}

std::shared_ptr<ZEForecastPlaceCell> ZEForecastListViewController::placeCellWithSmallLayoutForRowAtIndexPath(IndexPath path)
{
    auto cell = std::dynamic_pointer_cast<ZEForecastPlaceCell>(tableView_->dequeueReusableCell(ZEForecastPlaceCell::kSmallIdentifier));
    if (!cell)
        cell = ZEForecastPlaceCell::make(false, tableView_->bounds().width());
    cell->setForecastPlace(ZEPlaceManager::forecastPlaceForIndexPath(path));
    cell->setForecastPlaceType(0);
    return cell;
}

std::shared_ptr<TableViewCell> ZEForecastListViewController::cellForRowAtIndexPath(TableView&, IndexPath path)
{
    if (isPhone() && path.section == 1)
        return placeCellWithSmallLayoutForRowAtIndexPath(path);
    return placeCellWithLargeLayoutForRowAtIndexPath(path);
}

std::optional<double> ZEForecastListViewController::heightForRowAtIndexPath(TableView&, IndexPath path)
{
    if (isPhone() && path.section == 1)
        return kRecentRowHeight;
    // The large row's layout is of fixed height (its status line above the name), so no prototype
    // needs measuring; the extra point is the separator's.
    return ZEForecastPlaceCell::kLargeHeight + 1.0;
}

std::optional<double> ZEForecastListViewController::heightForHeaderInSection(TableView&, int section)
{
    return section == 1 && isPhone() && !ZEPlaceManager::isLastVisitedEmpty() ? kHeaderHeight : 0.0;
}

std::shared_ptr<View> ZEForecastListViewController::viewForHeaderInSection(TableView&, int section)
{
    if (section != 1 || !isPhone() || ZEPlaceManager::isLastVisitedEmpty())
        return nullptr;
    if (!sectionHeaderView_)
        sectionHeaderView_ = ZESectionHeaderView::sectionHeaderViewWithTitle(
            ZELocalizationManager::localizedStringForKey("ZEForecastListViewControllerLastVisited"));
    reloadSectionHeader();
    return sectionHeaderView_;
}

void ZEForecastListViewController::willDisplayCell(TableView&, TableViewCell& cell, IndexPath)
{
    cell.setBackgroundColor(Color::white());
}

void ZEForecastListViewController::didSelectRowAtIndexPath(TableView& table, IndexPath path)
{
    searchSelectedPlace_.reset();
    auto place = ZEPlaceManager::forecastPlaceForIndexPath(path);
    if (!place)
        return;
    switch (place->forecastState()) {
    case ZEForecastState::PositionFailed:
        if (!ZELocationManager::isLocationServicesDenied()) {
            place->setForecastState(ZEForecastState::PositionPending);
            // A search that was stopped is gone: a new one is started, so the row does not wait
            // for ever.
            if (forecastLocation_) {
                forecastLocation_->stopLocationSearch();
                forecastLocation_->startLocationSearch();
            } else {
                startLocationSearch();
            }
            table.reloadData();
        } else {
            showAlertForLocationServicesDenied();
        }
        table.deselectRowAtIndexPath(path, true);
        break;
    case ZEForecastState::Loaded:
        selectForecastPlaceAtIndexPath(path);
        break;
    case ZEForecastState::Failed:
        ZEForecastConnection::sharedInstance()->startLoadingForecastForPlace(place);
        table.reloadData();
        table.deselectRowAtIndexPath(path, true);
        break;
    default:
        table.deselectRowAtIndexPath(path, true);
        break;
    }
}

// MARK: Editing

bool ZEForecastListViewController::canEditRowAtIndexPath(TableView& table, IndexPath)
{
    return table.isEditing() || isPhone();
}

TableViewCellEditingStyle ZEForecastListViewController::editingStyleForRowAtIndexPath(TableView&, IndexPath path)
{
    return path.section == 1 ? TableViewCellEditingStyle::Delete : TableViewCellEditingStyle::None;
}

std::optional<bool> ZEForecastListViewController::shouldIndentWhileEditingRowAtIndexPath(TableView&, IndexPath path)
{
    return path.section == 1;
}

bool ZEForecastListViewController::canMoveRowAtIndexPath(TableView&, IndexPath path)
{
    return path.section == 1;
}

IndexPath ZEForecastListViewController::targetIndexPathForMoveFromRowAtIndexPath(TableView&, IndexPath, IndexPath proposed)
{
    return proposed.section == 0 ? kFirstRecentRow : proposed;
}

void ZEForecastListViewController::moveRowAtIndexPath(TableView&, IndexPath from, IndexPath to)
{
    ZEPlaceManager::moveLastVisitedPlaceFromIndexPath(from, to);
}

void ZEForecastListViewController::commitEditingStyle(TableView& table, TableViewCellEditingStyle style, IndexPath path)
{
    if (style != TableViewCellEditingStyle::Delete || path.section != 1)
        return;
    const bool wasSelected = table.indexPathForSelectedRow() == path;
    ZEPlaceManager::removeLastVisitedPlaceForIndexPath(path);
    if (ZEPlaceManager::isLastVisitedEmpty() && isPhone())
        table.reloadData();
    else
        deleteRowAtIndexPath(path);
    reloadExtremeForecast();
    if (wasSelected)
        selectForecastPlaceAtFirstIndexPath();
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
    auto place = ZEPlaceManager::forecastPlaceForIndexPath(path);
    if (!place)
        return;
    auto detail = ZEForecastDataViewController::make();
    detail->setPlace(place);
    detail->setPlaceIsFirstListViewCell(path == kFavouriteRow);
    std::weak_ptr<ZEForecastListViewController> weak = self();
    detail->setFavouriteSelected([weak](const std::shared_ptr<ZEForecastPlace>& chosen) {
        auto list = weak.lock();
        if (!list)
            return;
        ZESettingsManager::shared()->setIsLocationForecastEnabled(false);
        ZEPlaceManager::addFavouritePlace(chosen);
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
    const IndexPath path = ZEPlaceManager::indexPathForPlace(place);
    if (path.row != ZEPlaceManager::kNotFound)
        selectForecastPlaceAtIndexPath(path);
}

void ZEForecastListViewController::openTopForecastPlaceFromDeepLink()
{
    auto place = ZEPlaceManager::forecastPlaceForIndexPath(kFavouriteRow);
    if (!place)
        return;
    auto detail = ZEForecastDataViewController::make();
    detail->setPlace(place);
    detail->setPlaceIsFirstListViewCell(true);
    detail->followForecastQueue();
    if (auto navigation = navigationController())
        navigation->pushViewController(detail, false);
}

void ZEForecastListViewController::insertForecastPlace(const std::shared_ptr<ZEForecastPlace>& place)
{
    if (ZEPlaceManager::addLastVisitedPlace(place))
        tableView_->reloadData();
    place->startLoadingIfNeeded();
    searchBar_->setText("");
    searchBar_->resignFirstResponder();
    searchBar_->setShowsSearchResultsButton(false);
}

// MARK: Position forecast

void ZEForecastListViewController::startLocationSearchIfNeeded()
{
    if (ZELocationManager::isLocationServicesAvailable() && ZESettingsManager::shared()->isLocationForecastEnabled())
        startLocationSearch();
    else
        stopLocationSearch();
}

void ZEForecastListViewController::startLocationSearch()
{
    insertLocationCellIfNeeded();
    if (forecastLocation_) {
        forecastLocation_->setDelegate(nullptr);
        forecastLocation_->stopLocationSearch();
    }
    forecastLocation_ = ZESearchLocationConnection::create(LocationManager::sharedProvider());
    forecastLocation_->setDelegate(std::make_shared<LocationSearchForwarder>(self()));
    forecastLocation_->startLocationSearch();
}

void ZEForecastListViewController::insertLocationCellIfNeeded()
{
    const bool hadFavourite = ZEPlaceManager::hasFavouritePlace();
    ZEPlaceManager::setFavouriteToLocationPlace();
    if (!hadFavourite)
        insertRowAtIndexPath(kFavouriteRow);
    else
        tableView_->reloadData();
    reloadFooterView();
}

void ZEForecastListViewController::stopLocationSearch()
{
    if (forecastLocation_) {
        forecastLocation_->setDelegate(nullptr);
        forecastLocation_->stopLocationSearch();
        forecastLocation_.reset();
    }
    if (isPhone()) {
        if (ZESettingsManager::shared()->isLocationForecastEnabled())
            if (auto favourite = ZEPlaceManager::favouritePlace())
                favourite->setForecastState(ZEForecastState::PositionFailed);
        reloadTableCellForFavouritePlace();
    } else {
        removeLocationCellIfNeeded();
    }
}

void ZEForecastListViewController::removeLocationCellIfNeeded()
{
    if (!ZEPlaceManager::hasFavouritePlace())
        return;
    ZEPlaceManager::addFavouritePlace(nullptr);
    deleteRowAtIndexPath(kFavouriteRow);
}

void ZEForecastListViewController::settingsDidChangeLocationForecast()
{
    if (!ZESettingsManager::shared()->isLocationForecastEnabled()) {
        stopLocationSearch();
        return;
    }
    if (auto favourite = ZEPlaceManager::favouritePlace())
        insertForecastPlace(favourite);
    startLocationSearchIfNeeded();
}

void ZEForecastListViewController::applicationDidFinishShowingIntro()
{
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
    if (ZEIntroViewController::hasShownIntro())
        startLocationSearchIfNeeded();
}

void ZEForecastListViewController::keyboardDidShow(const Notification& notification)
{
    const auto frame = keyboardFrameEnd(notification);
    if (!frame || !searchViewController_ || !isViewLoaded())
        return;
    const Rect converted = view()->convertRectFromView(*frame, nullptr);
    searchViewController_->setBottomPadding(converted.height());
}

void ZEForecastListViewController::searchLocationConnectionDidFinishLoadingLocationPlace(const std::shared_ptr<ZEForecastPlace>& place)
{
    ZEPlaceManager::addFavouritePlace(place);
    tableView_->reloadData();
}

void ZEForecastListViewController::searchLocationConnectionDidFailLoadingLocationWithError(const Error& error)
{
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
    showAlertForLocationDownloadError();
    searchLocationConnectionDidFailLoading();
}

void ZEForecastListViewController::searchLocationConnectionDidFailLoading()
{
    if (auto favourite = ZEPlaceManager::favouritePlace())
        favourite->setForecastState(ZEForecastState::PositionFailed);
    tableView_->reloadData();
}

// MARK: Forecast queue

void ZEForecastListViewController::forecastConnectionDidQueueForecastForPlace(ZEForecastConnection&, const std::shared_ptr<ZEForecastPlace>&)
{
    if (tableView_)
        tableView_->reloadData();
    // The queue moves on as places are kept (found on another screen, the position forecast's,
    // the store's own): the footer follows the rows, so the empty list's text goes with them.
    reloadFooterView();
}

void ZEForecastListViewController::forecastConnectionDidStartLoadingForecastForPlace(ZEForecastConnection&,
                                                                                     const std::shared_ptr<ZEForecastPlace>&)
{
    if (tableView_)
        tableView_->reloadData();
    reloadFooterView();
}

void ZEForecastListViewController::forecastConnectionDidFailLoadingForecastForPlace(ZEForecastConnection&,
                                                                                    const std::shared_ptr<ZEForecastPlace>& place,
                                                                                    const std::optional<Error>&)
{
    if (tableView_)
        tableView_->reloadData();
    reloadFooterView();
    if (place && searchSelectedPlace() == place)
        searchSelectedPlace_.reset();
}

void ZEForecastListViewController::forecastConnectionDidFinishLoadingForecastForPlace(ZEForecastConnection& connection,
                                                                                      const std::shared_ptr<ZEForecastPlace>& place)
{
    if (!place)
        return;
    if (place->forecastDictonary().empty()) {
        place->setForecastState(ZEForecastState::Failed);
        forecastConnectionDidFailLoadingForecastForPlace(connection, place, std::nullopt);
        return;
    }
    reloadSectionHeader();
    if (tableView_)
        tableView_->reloadData();
    reloadFooterView();
    if (searchSelectedPlace() == place) {
        searchSelectedPlace_.reset();
        selectForecastPlace(place);
    }
}

void ZEForecastListViewController::forecastConnectionDidFinishLoadingQueue(ZEForecastConnection&)
{
    if (isViewLoaded())
        reloadExtremeForecast();
}

// MARK: Search

std::shared_ptr<ZESearchViewController> ZEForecastListViewController::searchViewController()
{
    auto panel = ZESearchViewController::make();
    std::weak_ptr<ZEForecastListViewController> weak = self();
    panel->setPlaceSelected([weak](const std::shared_ptr<ZEForecastPlace>& picked) {
        auto list = weak.lock();
        if (!list || !picked)
            return;
        std::shared_ptr<ZEForecastPlace> place;
        if (const auto address = picked->forecastURL())
            place = ZEPlaceManager::forecastPlaceWithURL(*address);
        if (!place)
            place = picked;
        list->insertForecastPlace(place);
        list->reloadFooterView();
        if (place->forecastState() == ZEForecastState::Loaded)
            list->selectForecastPlace(place);
        else
            list->searchSelectedPlace_ = place;
    });
    return panel;
}

void ZEForecastListViewController::addSearchViewController()
{
    if (searchViewController_)
        removeSearchViewController();
    searchViewController_ = searchViewController();
    const Size size = view()->bounds().size;
    auto panelView = searchViewController_->view();
    panelView->setFrame(Rect(0, searchBar_->bounds().height(), size.width, std::max(0.0, size.height - searchBar_->bounds().height())));
    panelView->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    panelView->setAlpha(0.0);
    tableView_->setScrollEnabled(false);
    std::weak_ptr<SearchBar> bar = searchBar_;
    searchViewController_->setDismissed([bar] {
        if (auto searchBar = bar.lock())
            searchBar->resignFirstResponder();
    });
    addChildViewController(searchViewController_);
    view()->addSubview(panelView);
    searchViewController_->didMoveToParentViewController(this);
}

void ZEForecastListViewController::removeSearchViewController()
{
    if (!searchViewController_)
        return;
    searchViewController_->willMoveToParentViewController(nullptr);
    searchViewController_->view()->removeFromSuperview();
    searchViewController_->removeFromParentViewController();
    tableView_->setScrollEnabled(true);
}

void ZEForecastListViewController::showSearchResultViewController(bool show)
{
    if (show) {
        searchSelectedPlace_.reset();
        addSearchViewController();
        auto panelView = searchViewController_->view();
        View::animate(kSearchPanelFade, [panelView] { panelView->setAlpha(kSearchPanelAlpha); });
        return;
    }
    if (!searchViewController_)
        return;
    auto panel = searchViewController_;
    std::weak_ptr<ZEForecastListViewController> weak = self();
    View::animate(kSearchPanelFade, [panel] { panel->view()->setAlpha(0.0); }, [weak, panel](bool) {
        // Only the panel this fade was for goes; a newer one stays.
        if (auto list = weak.lock(); list && list->searchViewController_ == panel)
            list->removeSearchViewController();
    });
}

void ZEForecastListViewController::searchBarTextDidBeginEditing(SearchBar& bar)
{
    ZEAnalyticsManager::trackEventForAction("text_field_focus", "search_field");
    if (isPhone())
        showSearchResultViewController(true);
    if (bar.showsSearchResultsButton() && searchViewController_)
        searchViewController_->setSearchText(bar.text());
    bar.setShowsSearchResultsButton(false);
}

void ZEForecastListViewController::searchBarTextDidEndEditing(SearchBar& bar)
{
    if (isPhone())
        showSearchResultViewController(false);
    bar.setShowsSearchResultsButton(searchViewController_ && searchViewController_->numberOfPlacesFound() >= 1);
}

void ZEForecastListViewController::textDidChange(SearchBar& bar, const std::string&)
{
    if (searchViewController_)
        searchViewController_->setSearchText(bar.text());
}

void ZEForecastListViewController::searchBarSearchButtonClicked(SearchBar& bar)
{
    if (searchViewController_)
        searchViewController_->setSearchText(bar.text());
}

void ZEForecastListViewController::searchBarResultsListButtonClicked(SearchBar& bar)
{
    if (searchViewController_)
        searchViewController_->setSearchText(bar.text());
    bar.becomeFirstResponder();
}

// MARK: Other screens

std::shared_ptr<ViewController> ZEForecastListViewController::settingsViewController()
{
    return ZESettingsViewController::make();
}

void ZEForecastListViewController::didPressSettingsButton()
{
    searchSelectedPlace_.reset();
    auto navigation = ZENavigationController::make(settingsViewController());
    navigation->setRestorationIdentifier("");
    presentViewController(navigation, true);
}

std::shared_ptr<ZEForecastTextViewController> ZEForecastListViewController::extremeForecastViewController()
{
    auto texts = ZEForecastTextViewController::make();
    texts->setTitle(ZELocalizationManager::localizedStringForKey("ZEForecastTextViewControllerTitleExtreme"));
    texts->setTexts(extremeTexts_);
    return texts;
}

void ZEForecastListViewController::didPressExtremeButton()
{
    // Presented over the whole screen: the navigation controller the list sits in presents it.
    presentViewController(ZENavigationController::make(extremeForecastViewController()), true);
    ZEAnalyticsManager::trackScreenView("obs-forecast");
    ZEAnalyticsManager::trackAudienceAction("Main/Extreme");
}

void ZEForecastListViewController::showAlert(const char* titleKey, const char* messageKey)
{
    auto alert = AlertView::make(ZELocalizationManager::localizedStringForKey(titleKey),
                                 ZELocalizationManager::localizedStringForKey(messageKey), {},
                                 ZELocalizationManager::localizedStringForKey("ZECommonClose"));
    alert->show();
}

void ZEForecastListViewController::showAlertForLocationServicesDenied()
{
    showAlert("ZEAlertPositioningAccessTitle", "ZEAlertPositioningAccessDescription");
}

void ZEForecastListViewController::showAlertForLocationDownloadError()
{
    showAlert("ZEAlertPositioningDownloadTitle", "ZEAlertPositioningDownloadDescription");
}
