/*
 * Shows one place's forecast as a table with a section per day, led in the first section by a row
 * for the now-forecast, the short-term precipitation outlook. setPlace and state restoration
 * supply the place, setupDictionary copies its days into days_, and the table callbacks read from
 * that copy. The now-forecast takes its own path: fetchNowForecastForced asks the fetcher,
 * setNowForecast holds the answer until the screen has appeared, and showNowForecast picks which
 * of the first two rows is tall. One timer keeps it fresh and stops while the screen is away.
 * Callbacks from the forecast queue replace the place or switch between table, spinner and failure
 * view. Closures handed to timers, buttons and observers hold the screen weakly, so they do
 * nothing once it is gone.
 */
#include "ui/phone/ZEForecastDataViewController.h"

#include "Libraries/QPProgressHUD/QPProgressHUD.h"
#include "Libraries/RoruDev/String+Extension.h"
#include "Libraries/RoruDev/UserDefaults+ZE.h"
#include "app/String+ZE.h"
#include "app/ZEAnalyticsManager.h"
#include "app/ZELocalizationManager.h"
#include "app/ZENavigationController.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CodedObject.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/ui/application/StateRestoration.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/application/Orientation.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/NavigationBar.h"
#include "platform/ui/view/GestureRecognizer.h"
#include "app/ZEPlaceManager.h"
#include "ui/phone/ZEBarButton.h"
#include "ui/phone/ZEForecastMeteogramViewController.h"
#include "ui/phone/ZEForecastTextViewController.h"
#include "ui/phone/ZEWeakForecastConnectionDelegate.h"
#include "ui/views/ZESectionHeaderView.h"

#include <cmath>
#include <cstdio>

using namespace platform;
using nowforecast::NowForecast;
using nowforecast::ZENowForecastCell;

namespace {

constexpr const char* kForecastDataViewControllerLog = "ZEForecastDataViewController";
// Row 0 of the first section belongs to the now-forecast even when it is hidden, so the first real
// forecast step sits at row 1 there.
constexpr IndexPath kNowForecastRow{0, 0};
constexpr IndexPath kFirstStepRow{0, 1};
// Minutes the now-forecast's status line speaks of.
constexpr int kNowForecastMinutes = 90;

// Scans once from left to right, so inserted digits are not read again as a placeholder. With 90,
// "Next %d min" becomes "Next 90 min", and "100%%" becomes "100%".
std::string formatted(const std::string& format, int value)
{
    // The texts hold one "%d" (or "%i"); anything else in them is shown as it stands.
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // The test on i + 1 keeps a percent sign at the very end from reading past the string; it
        // falls to the last branch and is copied.
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 'd' || format[i + 1] == 'i')) {
            out += std::to_string(value);
            ++i;
        } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back('%');
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

// The now-forecast row uses its large cell only when this holds. A null forecast counts as no
// precipitation, so callers need no check of their own.
bool isValidWithPrecipitation(const std::shared_ptr<const NowForecast>& forecast)
{
    return forecast && forecast->isValid() && forecast->hasPrecipitation();
}

// `format` with its "%@" replaced by `name`.
std::string withName(std::string format, const std::string& name)
{
    // Only the first "%@" is replaced, and a text without one comes back unchanged. The 2 is the
    // length of the placeholder.
    if (const std::size_t at = format.find("%@"); at != std::string::npos)
        format.replace(at, 2, name);
    return format;
}

} // namespace

// Ends what could still call back: the pending refresh, running connections and the queue's
// notices. weakSelf cannot be used here, because shared_from_this no longer works once destruction
// has begun.
ZEForecastDataViewController::~ZEForecastDataViewController()
{
    if (updateTimer_)
        RunLoop::main().cancel(updateTimer_);
    if (fetcherManager_)
        fetcherManager_->cancelConnections();
    if (queueObserver_)
        ZEForecastConnection::sharedInstance()->removeDelegate(queueObserver_.get());
}

// Safe to repeat: an existing observer means the screen is already registered. The queue is given
// a go-between that holds the screen weakly, and the screen keeps that object so the destructor
// can name it when removing it.
void ZEForecastDataViewController::followForecastQueue()
{
    if (queueObserver_)
        return;
    queueObserver_ = std::make_shared<ZEWeakForecastConnectionDelegate>(weakSelf());
    ZEForecastConnection::sharedInstance()->addDelegate(queueObserver_);
}

// The screen must already be owned by a shared_ptr, otherwise shared_from_this throws. It
// therefore cannot be called from the constructor.
std::weak_ptr<ZEForecastDataViewController> ZEForecastDataViewController::weakSelf()
{
    return std::static_pointer_cast<ZEForecastDataViewController>(shared_from_this());
}

// MARK: Restoration

void ZEForecastDataViewController::registerRestorationClass()
{
    // The place's classes are registered and allowed before the restoration class, so that a saved
    // place can be decoded when a screen is brought back.
    ZEForecastPlace::registerClassesForCoding();
    for (const std::string& name : ZEForecastPlace::classesForCoding())
        StateRestoration::allowClassInSavedState(name);
    // The factory makes an empty screen and names it; the place and the chosen rows arrive later
    // through decodeRestorableState.
    StateRestoration::registerRestorationClass(kRestorationIdentifier, [](const std::vector<std::string>&, KeyedUnarchiver&) {
        auto screen = ZEForecastDataViewController::make();
        screen->setRestorationIdentifier(kRestorationIdentifier);
        screen->setRestorationClass(kRestorationIdentifier);
        return screen;
    });
}

// Optional parts are left out when unset rather than written as empty values. The tall row is
// saved as a pair of integers, section then row, so the first step's row is stored as 0 and 1.
void ZEForecastDataViewController::encodeRestorableState(KeyedArchiver& coder) const
{
    if (place_)
        coder.encodeObject(CodedObject(place_), "place");
    coder.encodeBool(placeIsFirstListViewCell_, "placeIsFirstListViewCell");
    if (bigCellIndexPath_)
        coder.encodeObject(CodedObject::array({Value(std::int64_t{bigCellIndexPath_->section}), Value(std::int64_t{bigCellIndexPath_->row})}),
                           "bigCellIndexPath");
    if (nowForecast_)
        coder.encodeObject(CodedObject(nowForecast_->encode()), "nowForecast");
    ViewController::encodeRestorableState(coder);
}

// Restores the fields directly and does not go through setPlace, which would clear the saved
// now-forecast and tall row and force a fetch.
void ZEForecastDataViewController::decodeRestorableState(KeyedUnarchiver& coder)
{
    placeIsFirstListViewCell_ = coder.decodeBoolForKey("placeIsFirstListViewCell");
    // Stored directly: the place is shown as it was saved, with no fetch of its own here.
    place_ = coder.decodeObjectOfClassForKey<ZEForecastPlace>("place");
    // Saved state is outside input: the tall row is taken only when it names a row of the first day.
    const CodedObject big = coder.decodeObjectForKey("bigCellIndexPath");
    // Each step is checked before the next relies on it: an array, of exactly two elements, both
    // plain values, and then both integers. If anything fails, bigCellIndexPath_ keeps what it
    // had, and setupNowForecast chooses a row when it is empty.
    if (const CodedObject::Array* parts = big.array(); parts && parts->size() == 2 && (*parts)[0].value() && (*parts)[1].value()) {
        const auto section = (*parts)[0].value()->asInteger();
        const auto row = (*parts)[1].value()->asInteger();
        // Rows 0 and 1 are the two that setupNowForecast and showNowForecast ever choose, so no
        // other row is accepted as the tall one.
        if (section && row && *section == 0 && (*row == 0 || *row == 1))
            bigCellIndexPath_ = IndexPath{0, static_cast<int>(*row)};
    }
    nowForecast_ = nowforecast::NowForecast::decode(coder.decodeValueForKey("nowForecast"));
    // With the view already loaded, the title and days must be rebuilt now. Otherwise viewDidLoad
    // does the same work from the place stored here.
    if (isViewLoaded()) {
        placeRelatedSetups();
        tableView_->reloadData();
    }
    followForecastQueue();
    ViewController::decodeRestorableState(coder);
}

// MARK: Set-up

void ZEForecastDataViewController::loadView()
{
    // The frames start from a 320 by 504 root: the table takes the upper 460 points and the button
    // the 44 below. The autoresizing masks then stretch the table and keep the button at the
    // bottom edge.
    constexpr double kButtonHeight = 44;
    auto root = makeView(Rect(0, 0, 320, 504));
    root->setBackgroundColor(Color::white());
    tableView_ = TableView::make(Rect(0, 0, 320, 504 - kButtonHeight));
    tableView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    favouriteButton_ = Button::make(ButtonType::Custom);
    favouriteButton_->setFrame(Rect(0, 504 - kButtonHeight, 320, kButtonHeight));
    favouriteButton_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
    favouriteButton_->setBackgroundColor(Color(14 / 255.0, 187 / 255.0, 239 / 255.0, 1));
    favouriteButton_->setTitleColor(Color::white(), ControlStateNormal);
    favouriteButton_->setTitleFont(Font::boldSystemFont(16));
    root->addSubview(tableView_);
    root->addSubview(favouriteButton_);

    // What shows in the table's stead when the place's forecast or position could not be had.
    failureView_ = makeView(root->bounds());
    // The failure view covers the whole root and is added last, so when shown it lies over both
    // the table and the favourite button.
    failureView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    failureView_->setHidden(true);
    failureTitle_ = Label::make();
    failureTitle_->setFont(Font::boldSystemFont(17));
    failureMessage_ = Label::make();
    failureMessage_->setFont(Font::systemFont(15));
    for (const auto& label : {failureTitle_, failureMessage_}) {
        // Zero lines means no limit, so long translations wrap instead of being cut off.
        label->setNumberOfLines(0);
        label->setTextAlignment(TextAlignment::Center);
        label->setTextColor(Color::fromWhite(0.25));
        failureView_->addSubview(label);
    }
    retryButton_ = Button::make(ButtonType::System);
    retryButton_->setTitleFont(Font::boldSystemFont(17));
    failureView_->addSubview(retryButton_);
    root->addSubview(failureView_);
    setView(root);
}

// The order matters. The fetcher comes first because fetchNowForecastForced only parks requests
// while it is null, the days are set up before the table gets its data source, and a parked
// request runs near the end, when the table and its cells are ready.
void ZEForecastDataViewController::viewDidLoad()
{
    fetcherManager_ = nowforecast::ForecastFetcherManager::make(
        [](std::string_view key) { return ZELocalizationManager::localizedStringForKey(key); });
    Log::debug(kForecastDataViewControllerLog, "ZEForecastDataViewController viewDidLoad");
    addListeners();
    favouriteButton_->setTitle(ZELocalizationManager::localizedStringForKey("ZECommonSetAsFavourite"), ControlStateNormal);
    // The buttons keep these closures for as long as they live, and the screen owns the buttons. A
    // strong reference would form a cycle and the screen would never be released.
    auto weak = weakSelf();
    favouriteButton_->addAction([weak](Control&) {
        if (auto self = weak.lock())
            self->didPressFavouriteButton();
    }, ControlEventTouchUpInside);
    retryButton_->setTitle(ZELocalizationManager::localizedStringForKey("ZECommonRetry"), ControlStateNormal);
    retryButton_->addAction([weak](Control&) {
        if (auto self = weak.lock())
            self->didPressRetryButton();
    }, ControlEventTouchUpInside);
    placeRelatedSetups();
    auto self = weak.lock();
    tableView_->setDataSource(self);
    tableView_->setDelegate(self);
    if (auto tile = imageNamed("table_view_background")) {
        // The button's strip, below the table, too: the button shows only with a forecast.
        for (const std::shared_ptr<View>& surface : {view(), std::static_pointer_cast<View>(tableView_), failureView_})
            surface->setBackgroundColor(Color::fromPatternImage(*tile));
    }
    tableView_->registerCell(ZEForecastCell::kSmallCellIdentifier, [] { return ZEForecastCell::makeSmall(); });
    tableView_->registerCell(ZEForecastCell::kLargeCellIdentifier, [] { return ZEForecastCell::makeLarge(); });
    setRestorationIdentifier(kRestorationIdentifier);
    setRestorationClass(kRestorationIdentifier);
    ViewController::viewDidLoad();
    if (pendingFetch_) {
        // The parked value is taken out before the call, so the request is served once and the
        // member is empty again while the fetch runs.
        const bool forced = *pendingFetch_;
        pendingFetch_.reset();
        fetchNowForecastForced(forced);
    }
    showForecastStatus();
}

void ZEForecastDataViewController::viewDidLayoutSubviews()
{
    ViewController::viewDidLayoutSubviews();
    layoutFailureView();
}

// Stacks the three pieces centred vertically. In a 320 by 504 view with a 20-point title and a
// 40-point message, the width is 272 and the total 20 + 12 + 40 + 12 + 44 = 128, so the title
// starts at 188, the message at 220 and the button at 272. A hidden view is skipped, so whoever
// reveals it must call this again.
void ZEForecastDataViewController::layoutFailureView()
{
    if (!failureView_ || failureView_->isHidden())
        return;
    // Title, message and button one under the other, in the middle of what the table would show.
    constexpr double kMargin = 24;
    constexpr double kGap = 12;
    constexpr double kButtonHeight = 44;
    const Rect bounds = failureView_->bounds();
    // A view narrower than the two margins would give a negative width; one point is the floor.
    const double width = std::max(bounds.width() - 2 * kMargin, 1.0);
    // The wrapping width has to be set before the intrinsic sizes are read, because the height of
    // a multi-line label depends on it.
    failureTitle_->setPreferredMaxLayoutWidth(width);
    failureMessage_->setPreferredMaxLayoutWidth(width);
    const double titleHeight = std::ceil(failureTitle_->intrinsicContentSize().height);
    const double messageHeight = std::ceil(failureMessage_->intrinsicContentSize().height);
    const double total = titleHeight + kGap + messageHeight + kGap + kButtonHeight;
    // When the texts are taller than the view, centring would push the title above the top edge,
    // so the start never goes below the margin.
    double y = std::max(kMargin, std::floor((bounds.height() - total) / 2));
    failureTitle_->setFrame(Rect(kMargin, y, width, titleHeight));
    y += titleHeight + kGap;
    failureMessage_->setFrame(Rect(kMargin, y, width, messageHeight));
    y += messageHeight + kGap;
    retryButton_->setFrame(Rect(kMargin, y, width, kButtonHeight));
}

// Refreshes only the title bar and the status views; the days and the now-forecast stay as they
// are. Before the view loads there is nothing to refresh, and viewDidLoad performs both steps
// itself.
void ZEForecastDataViewController::forecastStateDidChange()
{
    if (!isViewLoaded())
        return;
    setupNavigationBar();
    showForecastStatus();
}

// Chooses between the failure view, the spinner and the table. Failure and waiting count only
// while no days are held, so a reload that goes wrong does not cover a forecast already on screen.
void ZEForecastDataViewController::showForecastStatus()
{
    if (!isViewLoaded())
        return;
    const bool forecastShown = !days_.empty();
    // The favourite's screen with nothing to show shows the favourite of now: the place found at the
    // position replaces the one that was searching, and a search started again makes a new one.
    if (!forecastShown && placeIsFirstListViewCell_ && isFollowingForecastQueue()) {
        // setPlace calls this method again at its end. Comparing pointers stops that from going
        // round: once place_ is the favourite returned here, the branch is skipped.
        if (std::shared_ptr<ZEForecastPlace> favourite = ZEPlaceManager::favouritePlace(); favourite && favourite != place_) {
            setPlace(std::move(favourite));
            return;
        }
    }
    const bool failed = !forecastShown && place_ && place_->isForecastStateError();
    const bool waiting = !forecastShown && place_ && place_->isForecastStateProcessing();
    failureView_->setHidden(!failed);
    // Nothing to make the favourite until a forecast shows.
    favouriteButton_->setHidden(!forecastShown);
    if (failed) {
        hideLoadingSpinner();
        // A failed position gets its own texts, and they do not mention the place, which may have
        // no name yet. The download texts insert the name.
        const bool position = place_->forecastState() == ZEForecastState::PositionFailed;
        failureTitle_->setText(ZELocalizationManager::localizedStringForKey(
            position ? "ZEAlertPositioningDownloadTitle" : "ZEAlertDownloadFailedRetryTitle"));
        failureMessage_->setText(position ? ZELocalizationManager::localizedStringForKey("ZEAlertPositioningDownloadDescription")
                                          : withName(ZELocalizationManager::localizedStringForKey("ZEAlertDownloadFailedRetryDescription"),
                                                place_->name()));
        // The texts have just changed, and the layout pass skips this view while it is hidden, so
        // it is laid out here explicitly.
        layoutFailureView();
    } else if (waiting) {
        showLoadingSpinner();
    }
}

// A handler set in retry_ takes precedence over the queue. Without one, only a failed download is
// started again; a failed position needs the handler. The status is refreshed in either case, so
// the screen follows whatever state the place is now in.
void ZEForecastDataViewController::didPressRetryButton()
{
    if (retry_)
        retry_();
    else if (place_ && place_->forecastState() == ZEForecastState::Failed)
        ZEForecastConnection::sharedInstance()->startLoadingForecastForPlace(place_);
    forecastStateDidChange();
}

void ZEForecastDataViewController::placeRelatedSetups()
{
    setupNavigationBar();
    setupDictionary();
}

void ZEForecastDataViewController::setupNavigationBar()
{
    if (!place_)
        return;
    // The place at the position has no name until it is found: titled as its row is.
    const bool searching = place_->forecastState() == ZEForecastState::PositionPending
        || place_->forecastState() == ZEForecastState::PositionFailed;
    // The searching text is used only when the name is empty and the position is pending or
    // failed. A place that has a name keeps it in all states.
    setTitle(place_->name().empty() && searching ? ZELocalizationManager::localizedStringForKey("ZECommonSearching") : place_->name());
    // Without text forecasts the button is removed, which also clears one left from an earlier
    // place.
    if (place_->forecastText().empty()) {
        navigationItem().setRightBarButtonItem(nullptr);
        return;
    }
    auto weak = weakSelf();
    auto button = makeImageBarButton("text_icon", "ZEAccessibilityTextForecast", [weak] {
        if (auto self = weak.lock())
            self->didPressTextForecastButton();
    });
    navigationItem().setRightBarButtonItem(button);
}

// The screen keeps its own copy of the days, so the place, which the store archives and the list
// shows, never carries the screen's now-forecast row.
void ZEForecastDataViewController::setupDictionary()
{
    // Rebuilds the list from nothing, keeping the order of the place's forecast. The day keys are
    // dropped, so a day is known from here on by its index, which is also its table section.
    // Without a place the list stays empty.
    days_.clear();
    if (!place_)
        return;
    for (const auto& [day, steps] : place_->forecastDictonary())
        days_.push_back(steps);
}

// The observations are kept in observations_, and each handler locks its weak pointer before
// acting. Orientation notices have to be switched on at the device before their observer can
// receive any.
void ZEForecastDataViewController::addListeners()
{
    auto weak = weakSelf();
    auto& center = NotificationCenter::defaultCenter();
    Device::beginGeneratingDeviceOrientationNotifications();
    observations_.push_back(center.addObserver(kDeviceOrientationDidChangeNotification, nullptr, nullptr, [weak](const Notification&) {
        if (auto self = weak.lock())
            self->orientationDidChange();
    }));
    observations_.push_back(center.addObserver(kApplicationDidBecomeActiveNotification, nullptr, nullptr, [weak](const Notification&) {
        if (auto self = weak.lock())
            self->didBecomeActive();
    }));
    // The refresh is not left pending in the background. On return, didBecomeActive asks for a new
    // fetch where its conditions allow, and that arms the timer again.
    observations_.push_back(center.addObserver(kApplicationDidEnterBackgroundNotification, nullptr, nullptr, [weak](const Notification&) {
        if (auto self = weak.lock())
            self->stopNowForecastUpdateTimer();
    }));
}

// MARK: Appearance

void ZEForecastDataViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    // Only a screen the user sees is counted, or fetches for.
    if (closingAsItLeaves_)
        return;
    ZEAnalyticsManager::trackScreenView("place");
    ZEAnalyticsManager::trackAudienceAction("Main/Place");
    // Chooses the tall row before the rows are seen, if none has been chosen yet. It starts no
    // fetch.
    setupNowForecast();
    if (auto cell = shownNowForecastCell())
        cell->startLoadingAnimation();
}

// The first appearance releases a now-forecast that arrived early; later ones ask for a fresh one.
// On the first, the timer is armed only if none runs, nothing is being fetched and a forecast is
// held, as after restoration.
void ZEForecastDataViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    if (closingAsItLeaves_)
        return;
    const bool first = !viewDidAppear_;
    viewDidAppear_ = true;
    // heldNowForecast_ is an optional around a pointer, so "nothing has arrived" differs from "an
    // empty answer arrived". The empty answer must also be shown, because it hides the row.
    if (heldNowForecast_) {
        auto held = std::move(*heldNowForecast_);
        heldNowForecast_.reset();
        showNowForecast(std::move(held));
    }
    // Coming back from the text forecasts or the meteogram: the refresh timer stopped when the
    // screen went away, so it is armed again (and a due now-forecast fetched).
    if (!first)
        fetchNowForecastForced(false);
    else if (!updateTimer_ && fetcherManager_ && !fetcherManager_->isFetchingNowForecast() && nowForecast_)
        startNowForecastUpdateTimer(nowForecast_);
}

void ZEForecastDataViewController::viewWillDisappear(bool animated)
{
    ViewController::viewWillDisappear(animated);
    // A screen out of sight should not fetch; viewDidAppear arms the timer again on return.
    stopNowForecastUpdateTimer();
}

void ZEForecastDataViewController::willMoveToParentViewController(ViewController* parent)
{
    ViewController::willMoveToParentViewController(parent);
    // What this screen presented is presented by the navigation controller it sits in, and would
    // outlive the screen there. Only what this screen presented goes: the screen is still on the
    // stack, so the navigation controller presents nothing for another screen now.
    if (parent)
        return;
    // The pointer is locked before the member is cleared, and compared with what is presented now.
    // If the user has already closed that screen, or something else is presented, nothing is
    // dismissed.
    const std::shared_ptr<ViewController> presented = presented_.lock();
    presented_.reset();
    if (presented && presentedViewController() == presented) {
        // Dismissing can bring this screen's appearance callbacks. The flag makes them return
        // early, so a screen on its way out is neither counted in the statistics nor starts a
        // fetch.
        closingAsItLeaves_ = true;
        dismissViewController(false);
        closingAsItLeaves_ = false;
    }
}

void ZEForecastDataViewController::didBecomeActive()
{
    // A screen that is covered or out of sight skips this, and viewDidAppear makes the same
    // unforced request when it comes back.
    if (!isFollowingForecastQueue() && isVisible())
        fetchNowForecastForced(false);
    if (auto cell = shownNowForecastCell())
        cell->startLoadingAnimation();
}

// MARK: Place and now-forecast

void ZEForecastDataViewController::setPlace(std::shared_ptr<ZEForecastPlace> place)
{
    // The new place is stored first because every later step reads it. The tall row and both
    // now-forecasts are cleared before setupNowForecast, which leaves an existing tall row alone;
    // otherwise the previous place's choice would carry over. Before the view is loaded, the
    // forced fetch at the end is only parked.
    place_ = std::move(place);
    if (isViewLoaded()) {
        placeRelatedSetups();
        bigCellIndexPath_.reset();
        nowForecast_.reset();
        heldNowForecast_.reset();
        setupNowForecast();
        tableView_->reloadData();
    }
    fetchNowForecastForced(true);
    showForecastStatus();
}

// Makes a first guess at the tall row until a now-forecast arrives. If the first step has
// precipitation, say 0.3, and the place supports now-forecasts, row 0 is tall; with 0 it is row 1.
// Without any steps it is row 0. A choice already made is kept.
void ZEForecastDataViewController::setupNowForecast()
{
    if (!place_)
        return;
    // The row is only ever hidden here. Showing it again is left to a starting fetch or a valid
    // now-forecast.
    if (!place_->shouldSearchForNowForecast())
        nowForecastRowHidden_ = true;
    if (bigCellIndexPath_)
        return;
    if (!days_.empty() && !days_.front().empty()) {
        const ZEForecastData& first = days_.front().front();
        bigCellIndexPath_ = first.precipitationValueM() > 0 && place_->shouldSearchForNowForecast() ? kNowForecastRow : kFirstStepRow;
    } else {
        bigCellIndexPath_ = kNowForecastRow;
    }
    // Rows made before the big one was chosen (the screen was pushed while another covered the
    // stack, and appears only now) are made again: the big row would be a small cell made tall.
    if (tableView_ && tableView_->numberOfSections() > 0)
        tableView_->reloadData();
}

// An answer can come before the screen has first appeared, since a fetch may start as early as
// viewDidLoad. It is held until viewDidAppear, and a later answer replaces an earlier one.
void ZEForecastDataViewController::setNowForecast(std::shared_ptr<const NowForecast> forecast)
{
    if (!viewDidAppear_) {
        heldNowForecast_ = std::move(forecast);
        return;
    }
    showNowForecast(std::move(forecast));
}

// Stores the forecast and derives the rows from it: valid with precipitation makes row 0 tall,
// valid and dry keeps row 0 at normal height with row 1 tall, and null or invalid hides row 0 and
// makes row 1 tall.
void ZEForecastDataViewController::showNowForecast(std::shared_ptr<const NowForecast> forecast)
{
    if (auto cell = shownNowForecastCell())
        if (auto indicator = cell->activityIndicator())
            indicator->setHidden(true);
    nowForecast_ = std::move(forecast);
    // The old choice is remembered because both the row that shrinks and the row that grows need
    // new cells.
    const std::optional<IndexPath> previousBig = bigCellIndexPath_;
    if (nowForecast_ && nowForecast_->isValid()) {
        nowForecastRowHidden_ = false;
        bigCellIndexPath_ = nowForecast_->hasPrecipitation() ? kNowForecastRow : kFirstStepRow;
    } else {
        nowForecastRowHidden_ = true;
        bigCellIndexPath_ = kFirstStepRow;
    }
    if (!tableView_ || tableView_->numberOfSections() < 1)
        return;
    // If the tall row moves from 0 to 1, both rows are reloaded, since large and small cells are
    // different kinds. If it stays, only the now-forecast row has new content.
    if (previousBig != bigCellIndexPath_) {
        std::vector<IndexPath> rows{*bigCellIndexPath_};
        if (previousBig)
            rows.insert(rows.begin(), *previousBig);
        tableView_->reloadRowsAtIndexPaths(rows, TableViewRowAnimation::Fade);
    } else {
        tableView_->reloadRowsAtIndexPaths({kNowForecastRow}, TableViewRowAnimation::Fade);
    }
}

// An unforced call gives way to a fetch already running, while a forced one cancels it and starts
// over. Calls made before the view is loaded are merged into one, and a single forced call makes
// the merged one forced: false then true, or true then false, both end as true.
void ZEForecastDataViewController::fetchNowForecastForced(bool forced)
{
    if (!fetcherManager_) {
        // Asked before the view was loaded: the fetch starts in viewDidLoad.
        pendingFetch_ = pendingFetch_.value_or(false) || forced;
        return;
    }
    if (!forced && fetcherManager_->isFetchingNowForecast())
        return;
    // The old timer has to go first, because startNowForecastUpdateTimer does nothing while one is
    // pending.
    stopNowForecastUpdateTimer();
    fetcherManager_->cancelConnections();
    // The empty answer takes the same route as a real one, so the row is hidden and a forecast
    // from before is dropped.
    if (!place_ || !place_->shouldSearchForNowForecast()) {
        setNowForecast(nullptr);
        Log::info(kForecastDataViewControllerLog, "Should not search for now forecasts for " + (place_ ? place_->name() : std::string("(none)")));
        return;
    }
    // Armed before the freshness test and before the request, so a next attempt is scheduled even
    // when the held forecast is still good or the connection brings nothing.
    startNowForecastUpdateTimer(nowForecast_);
    if (nowForecast_ && !nowForecast_->shouldUpdate())
        return;
    const auto address = place_->nowURL();
    const auto url = address ? URL::URLWithString(*address) : std::nullopt;
    if (!url) {
        setNowForecast(nullptr);
        return;
    }
    // Unhides the row for the time of the fetch, so nowForecastCell can show its activity
    // indicator there.
    nowForecastRowHidden_ = false;
    auto weak = weakSelf();
    fetcherManager_->fetchNowForecastWithUrl(*url, [weak](const std::optional<Error>&, std::shared_ptr<const NowForecast> forecast) {
        auto self = weak.lock();
        if (!self)
            return;
        self->setNowForecast(forecast);
        // The refresh follows the forecast just delivered, not the one held when the fetch began.
        self->stopNowForecastUpdateTimer();
        // An answer may arrive after the user has left the screen. It is stored, but no timer is
        // started; viewDidAppear takes care of that.
        if (self->isVisible())
            self->startNowForecastUpdateTimer(forecast);
    });
}

// Seconds until the next fetch: whole seconds to the announced update plus ten. An update due in
// 125.7 seconds gives 125 + 10 = 135. With no forecast, or an update time already reached, the
// default interval applies, so an overdue time cannot cause a tight loop of fetches.
double ZEForecastDataViewController::refreshIntervalForNowForecast(const std::shared_ptr<const NowForecast>& forecast)
{
    if (!forecast)
        return kDefaultRefreshInterval;
    const double ahead = forecast->nextUpdate().timeIntervalSinceDate(Clock::current().now());
    if (!(ahead > 0))
        return kDefaultRefreshInterval;
    return std::trunc(ahead) + 10;
}

// At most one timer is pending, and an updateTimer_ of zero means none. The fire date is kept
// beside it so that nowForecastUpdateInterval can work out the time left.
void ZEForecastDataViewController::startNowForecastUpdateTimer(const std::shared_ptr<const NowForecast>& forecast)
{
    if (updateTimer_)
        return;
    const double interval = refreshIntervalForNowForecast(forecast);
    char line[96];
    std::snprintf(line, sizeof line, "Neste nå varsel oppdatering er om %0.0f sekunder", interval);
    Log::debug(kForecastDataViewControllerLog, line);
    auto weak = weakSelf();
    updateTimerFireDate_ = Clock::current().now().dateByAddingTimeInterval(interval);
    updateTimer_ = RunLoop::main().postDelayed(interval, [weak] {
        if (auto self = weak.lock()) {
            // This timer has fired, so its handle is cleared before the fetch. Otherwise the fetch
            // would cancel a spent handle.
            self->updateTimer_ = 0;
            self->fetchNowForecastForced(false);
        }
    });
}

void ZEForecastDataViewController::stopNowForecastUpdateTimer()
{
    if (!updateTimer_)
        return;
    RunLoop::main().cancel(updateTimer_);
    updateTimer_ = 0;
    Log::debug(kForecastDataViewControllerLog, "Stopped now-forecast timer");
}

// Seconds left until the refresh, or nothing when no timer is pending. The value can be zero or
// negative if the timer is due but has not run yet.
std::optional<double> ZEForecastDataViewController::nowForecastUpdateInterval() const
{
    if (!updateTimer_)
        return std::nullopt;
    return updateTimerFireDate_.timeIntervalSinceDate(Clock::current().now());
}

// MARK: Table

const ZEForecastData& ZEForecastDataViewController::stepAt(IndexPath path) const
{
    // In the first section the now-forecast shifts the steps by one: row 3 is step 2 there, but
    // step 3 in any other section. Row 0 of the first section has no step and would make at()
    // throw, so cellForRowAtIndexPath answers that row before coming here.
    const auto& day = days_.at(static_cast<std::size_t>(path.section));
    return day.at(static_cast<std::size_t>(path.section == 0 ? path.row - 1 : path.row));
}

int ZEForecastDataViewController::numberOfSections(TableView&)
{
    return numberOfDays();
}

int ZEForecastDataViewController::numberOfRowsInSection(TableView&, int section)
{
    const auto& day = days_.at(static_cast<std::size_t>(section));
    // The first day has one extra row for the now-forecast, so eight steps give nine rows. The row
    // is counted even while hidden.
    return static_cast<int>(day.size()) + (section == 0 ? 1 : 0);
}

std::shared_ptr<TableViewCell> ZEForecastDataViewController::cellForRowAtIndexPath(TableView& table, IndexPath path)
{
    if (path == kNowForecastRow)
        return nowForecastCell(table);
    // An unset bigCellIndexPath_ equals no path, so every step then gets a small cell.
    // heightForRowAtIndexPath makes the same comparison, which keeps cell kind and height in step.
    const bool big = bigCellIndexPath_ == path;
    auto cell = std::dynamic_pointer_cast<ZEForecastCell>(
        table.dequeueReusableCell(big ? ZEForecastCell::kLargeCellIdentifier : ZEForecastCell::kSmallCellIdentifier));
    if (!cell)
        cell = big ? ZEForecastCell::makeLarge() : ZEForecastCell::makeSmall();
    cell->setForecast(stepAt(path));
    cell->setForecastTimeStyleForViewAtIndex(2, 0);
    return cell;
}

// Builds the row for one of four cases: still waiting, invalid, precipitation expected, or dry.
// Cells are reused, so the hidden state is set explicitly on every path; a cell hidden earlier
// would otherwise stay invisible.
std::shared_ptr<TableViewCell> ZEForecastDataViewController::nowForecastCell(TableView& table)
{
    const char* identifier = isValidWithPrecipitation(nowForecast_) ? nowforecast::kZENowForecastLargeCell
                                                                     : nowforecast::kZENowForecastSmallCell;
    auto cell = std::dynamic_pointer_cast<ZENowForecastCell>(table.dequeueReusableCell(identifier));
    if (!cell)
        cell = ZENowForecastCell::loadFromInterfaceFile(identifier);
    cell->setLocalizedStringLookup([](std::string_view key) { return ZELocalizationManager::localizedStringForKey(key); });
    auto indicator = cell->activityIndicator();
    auto status = cell->statusLabel();
    if (!nowForecast_) {
        // No forecast means either that one is being fetched, shown by the indicator over an empty
        // status text, or that none will come, in which case the whole cell is hidden.
        const bool hidden = nowForecastRowHidden_ || !place_ || !place_->shouldSearchForNowForecast();
        if (indicator) {
            indicator->setHidden(hidden);
            if (!hidden)
                indicator->startAnimating();
        }
        if (status && !hidden)
            status->setText("");
        cell->setHidden(hidden);
        return cell;
    }
    if (indicator)
        indicator->setHidden(true);
    cell->setHidden(false);
    if (!nowForecast_->isValid()) {
        cell->setHidden(true);
    } else if (nowForecast_->hasPrecipitation()) {
        if (status)
            status->setText(formatted(ZELocalizationManager::localizedStringForKey("ZENowForecastPrecipitationNextMinutes"), kNowForecastMinutes));
        if (auto graph = cell->graphView()) {
            // The chart's "Now" is in the application's language, like the status line above it.
            graph->setLocalizationManager([](std::string_view key) { return ZELocalizationManager::localizedStringForKey(key); });
            graph->setNowForecast(nowForecast_);
        }
        cell->startLoadingAnimation();
        // The tutorial points at the graph, so it is offered only where the graph's row is built.
        // It checks for itself whether the user has seen it.
        showTutorialIfUserHasNotSeenIt();
    } else {
        if (status)
            status->setText(formatted(ZELocalizationManager::localizedStringForKey("ZENowForecastNoPrecipitationNextMinutes"), kNowForecastMinutes));
        if (auto space = cell->spaceLeftForLabel())
            space->setConstant(10.0);
        if (auto pulse = cell->pulseView())
            pulse->setHidden(true);
    }
    return cell;
}

// Null when the table has no sections, when it has no cell for the row, or when the cell is of
// another class. Callers must test the result.
std::shared_ptr<ZENowForecastCell> ZEForecastDataViewController::shownNowForecastCell() const
{
    if (!tableView_ || tableView_->numberOfSections() < 1)
        return nullptr;
    return std::dynamic_pointer_cast<ZENowForecastCell>(tableView_->cellForRowAtIndexPath(kNowForecastRow));
}

std::optional<double> ZEForecastDataViewController::heightForRowAtIndexPath(TableView&, IndexPath path)
{
    // The hidden row stays in the table with no height instead of being removed. That way the row
    // numbers do not change, and stepAt can always subtract one in the first section.
    if (path == kNowForecastRow && nowForecastRowHidden_)
        return 0.0;
    return bigCellIndexPath_ == path ? kBigRowHeight : kRowHeight;
}

std::optional<double> ZEForecastDataViewController::heightForHeaderInSection(TableView&, int)
{
    return kHeaderHeight;
}

// Reads the date from the day's second step when there is one, otherwise from the first. The
// quoted parts of the pattern are literal, so for 3 May the day name is followed by ", 3. May",
// with the month in the current locale. A day without steps, or a step without a start time, gives
// an empty title.
std::string ZEForecastDataViewController::titleForDay(int section) const
{
    const auto& day = days_.at(static_cast<std::size_t>(section));
    if (day.empty())
        return {};
    const ZEForecastData& step = day.size() >= 2 ? day[1] : day[0];
    if (!step.timeFrom())
        return {};
    const Date date = *step.timeFrom();
    return stringWithDayNameForDate(date)
        + stringFromDate(date, "', 'd'. 'MMMM", TimeZone::GMT(), Locale::currentLocale()).value_or("");
}

std::shared_ptr<View> ZEForecastDataViewController::viewForHeaderInSection(TableView&, int section)
{
    return ZESectionHeaderView::sectionHeaderViewWithTitle(titleForDay(section));
}

void ZEForecastDataViewController::willDisplayCell(TableView&, TableViewCell& cell, IndexPath)
{
    cell.setBackgroundColor(Color::white());
}

// MARK: Tutorial

void ZEForecastDataViewController::showTutorialIfUserHasNotSeenIt()
{
    auto defaults = groupUserDefaults();
    if (!defaults || !defaults->objectForKey(kZEForecastHasUserSeenNowForecastTutorial).isNull())
        return;
    // Marked as seen before anything is drawn, so a now-forecast cell built again in the meantime
    // does not add a second overlay.
    defaults->setBool(true, kZEForecastHasUserSeenNowForecastTutorial);
    const Rect row = tableView_->rectForRowAtIndexPath(kNowForecastRow);

    auto overlay = View::make<View>(view()->bounds());
    overlay->setAlpha(0.0);
    auto dim = View::make<View>(overlay->frame());
    dim->setBackgroundColor(Color::black());
    dim->setAlpha(0.5);
    overlay->addSubview(dim);

    // Placed ten points below the now-forecast row and inset ten on each side; a row 320 wide
    // gives a bubble 300 wide.
    auto bubble = View::make<View>(Rect(row.minX() + 10, row.maxY() + 10, row.width() - 20, 240));
    bubble->setBackgroundColor(Color(45 / 255.0, 56 / 255.0, 59 / 255.0, 1));
    bubble->setOpaque(true);
    bubble->layer()->setCornerRadius(3);
    overlay->addSubview(bubble);

    auto close = Button::make(ButtonType::Custom);
    close->setTitle(ZELocalizationManager::localizedStringForKey("ZECommonClose"), ControlStateNormal);
    close->setTitleColor(Color::white(), ControlStateNormal);
    close->setTitleFont(Font::boldSystemFont(16));
    // Centred and 20 points above the bubble's lower edge. In a bubble of 300 by 240 it starts at
    // x 110 and y 180, and the text above it ends at 170.
    close->setFrame(Rect(bubble->bounds().width() / 2 - 40, bubble->bounds().height() - 60, 80, 40));
    close->setBackgroundColor(Color(14 / 255.0, 187 / 255.0, 239 / 255.0, 1));
    close->layer()->setCornerRadius(3);
    bubble->addSubview(close);

    auto text = Label::make();
    text->setFrame(Rect(20, 10, bubble->bounds().width() - 40, bubble->bounds().height() - 80));
    text->setNumberOfLines(0);
    text->setText(ZELocalizationManager::localizedStringForKey("ZENowForecastTutorialText"));
    text->setTextColor(Color::white());
    text->setFont(Font::named("HelveticaNeue", 16).value_or(Font::systemFont(16)));
    bubble->addSubview(text);

    view()->addSubview(overlay);
    // The member is a weak pointer, because the view hierarchy owns the overlay; taking it off its
    // superview lets it go.
    tutorialView_ = overlay;
    tutorialCloseButton_ = close;
    auto weak = weakSelf();
    // The handlers added below are stored by the overlay and the button themselves, so strong
    // references to those views would keep them alive.
    std::weak_ptr<View> weakOverlay = overlay;
    std::weak_ptr<Button> weakClose = close;
    View::animate(0.15, 0.15, AnimationOptionCurveEaseIn, [overlay] { overlay->setAlpha(1.0); }, [weak, weakOverlay, weakClose](bool) {
        // Taps are taken only once the tutorial is fully shown.
        auto overlayView = weakOverlay.lock();
        auto closeButton = weakClose.lock();
        if (!overlayView || !closeButton)
            return;
        overlayView->addGestureRecognizer(TapGestureRecognizer::make([weak](GestureRecognizer&) {
            if (auto self = weak.lock())
                self->removeTutorialView();
        }));
        closeButton->addAction([weak](Control&) {
            if (auto self = weak.lock())
                self->removeTutorialView();
        }, ControlEventTouchUpInside);
    });
}

void ZEForecastDataViewController::removeTutorialView()
{
    // Can be called twice without harm, for instance when both the tap recognizer and the button
    // respond. The second call finds the weak pointer already reset.
    if (auto overlay = tutorialView_.lock()) {
        overlay->setHidden(true);
        overlay->removeFromSuperview();
    }
    tutorialView_.reset();
    tutorialCloseButton_.reset();
}

// MARK: Actions

void ZEForecastDataViewController::didPressFavouriteButton()
{
    if (place_ && favouriteSelected_)
        favouriteSelected_(place_);
    // The press is counted even when there is no place or no handler to receive it.
    ZEAnalyticsManager::trackEventForAction("button_pressed", "favorite_button");
}

void ZEForecastDataViewController::didPressTextForecastButton()
{
    if (!place_)
        return;
    auto texts = ZEForecastTextViewController::make();
    texts->setTitle(ZELocalizationManager::localizedStringForKey("ZEForecastTextViewControllerTitleDefault"));
    // Only texts with an empty type are passed on; those carrying a type are left out.
    std::vector<ZEForecastText> ordinary;
    for (const ZEForecastText& text : place_->forecastText())
        if (text.textType().empty())
            ordinary.push_back(text);
    texts->setTexts(std::move(ordinary));
    auto navigation = ZENavigationController::make(texts);
    navigation->setRestorationIdentifier("");
    presentViewController(navigation, true);
    // Remembered only if the presentation took effect, so willMoveToParentViewController does not
    // later dismiss something this screen did not present.
    if (presentedViewController() == navigation)
        presented_ = navigation;
    ZEAnalyticsManager::trackScreenView("text");
    ZEAnalyticsManager::trackAudienceAction("Main/Place/Text");
}

// Turning to landscape opens the meteogram unless something is already presented, and turning back
// closes it only if it is the meteogram. The text forecasts therefore stay open through a
// rotation. Other orientations, such as lying flat, change nothing.
void ZEForecastDataViewController::orientationDidChange()
{
    switch (Device::orientation()) {
    case DeviceOrientation::LandscapeLeft:
    case DeviceOrientation::LandscapeRight:
        if (!presentedViewController())
            showMeteogramViewController();
        break;
    case DeviceOrientation::Portrait:
    case DeviceOrientation::PortraitUpsideDown:
        if (std::dynamic_pointer_cast<ZEForecastMeteogramViewController>(presentedViewController()))
            dismissMeteogramViewController();
        break;
    default:
        break;
    }
}

void ZEForecastDataViewController::showMeteogramViewController()
{
    auto meteogram = ZEForecastMeteogramViewController::make();
    meteogram->setModalTransitionStyle(ModalTransitionStyle::CrossDissolve);
    meteogram->setPlace(place_);
    presentViewController(meteogram, false);
    if (presentedViewController() == meteogram)
        presented_ = meteogram;
}

void ZEForecastDataViewController::dismissMeteogramViewController()
{
    dismissViewController(false);
}

// MARK: Forecast queue

bool ZEForecastDataViewController::shouldListenToUpdateForPlace(const std::shared_ptr<ZEForecastPlace>& place) const
{
    // Two ways to match. The favourite's screen accepts whichever place is the favourite now, even
    // if its address differs from the one shown. Any other screen compares forecast addresses, and
    // a place without an address never matches, so two places lacking one are not taken for the
    // same.
    if (!place)
        return false;
    if (placeIsFirstListViewCell_ && ZEPlaceManager::isPlaceFavourite(*place))
        return true;
    return place_ && place->forecastURL() && place->forecastURL() == place_->forecastURL();
}

void ZEForecastDataViewController::forecastConnectionDidStartLoadingForecastForPlace(ZEForecastConnection&,
    const std::shared_ptr<ZEForecastPlace>& place)
{
    if (!shouldListenToUpdateForPlace(place))
        return;
    // Shown even when a forecast is already on screen; showForecastStatus alone starts the spinner
    // only for an empty table.
    showLoadingSpinner();
    showForecastStatus();
}

void ZEForecastDataViewController::forecastConnectionDidFinishLoadingForecastForPlace(ZEForecastConnection&,
    const std::shared_ptr<ZEForecastPlace>& place)
{
    if (!shouldListenToUpdateForPlace(place))
        return;
    // The delivered object replaces the one held, which also drops the old now-forecast and forces
    // a new fetch for it.
    setPlace(place);
    placeRelatedSetups();
    if (tableView_)
        tableView_->reloadData();
    hideLoadingSpinner();
}

void ZEForecastDataViewController::forecastConnectionDidFailLoadingForecastForPlace(ZEForecastConnection&,
    const std::shared_ptr<ZEForecastPlace>& place, const std::optional<Error>&)
{
    // Compares addresses only, which is narrower than shouldListenToUpdateForPlace. In the
    // favourite's case the spinner is removed by showForecastStatus, once the place shown is in an
    // error state and there is no forecast.
    if (place && place_ && place->forecastURL() && place->forecastURL() == place_->forecastURL())
        hideLoadingSpinner();
    // With no forecast shown, the failure is said in the table's stead (a reload that fails leaves
    // the forecast shown as it was).
    if (shouldListenToUpdateForPlace(place))
        showForecastStatus();
}

// spinnerShown_ makes repeated calls harmless, so several callers can ask for the spinner without
// stacking overlays. There is no counting: one hideLoadingSpinner ends it, however many times it
// was asked for.
void ZEForecastDataViewController::showLoadingSpinner()
{
    if (spinnerShown_ || !isViewLoaded())
        return;
    spinnerShown_ = true;
    Log::info(kForecastDataViewControllerLog, "Show loading spinner");
    auto hud = QPProgressHUD::showHUDAddedTo(view(), true);
    hud->backgroundView()->setColor(Color::fromWhite(0.0, 0.35));
    hud->setGraceTime(0.4);
    hud->setRemoveFromSuperViewOnHide(true);
    loadingHUD_ = hud;
}

void ZEForecastDataViewController::hideLoadingSpinner()
{
    if (!spinnerShown_)
        return;
    spinnerShown_ = false;
    Log::info(kForecastDataViewControllerLog, "Hide loading spinner");
    // The overlay is held weakly and may already be gone with its view, so it is locked first. The
    // flag is cleared in either case, which lets the spinner be shown again.
    if (auto hud = loadingHUD_.lock())
        hud->hideAnimated(true);
}
