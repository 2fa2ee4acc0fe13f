/*
 * Runs a screen that shows one forecast place in a single web view, as one of three forecast pages
 * or a map. The segmented control holds the chosen section; loadWebForSection turns it into an
 * address and loadWebURL requests it. The map's address is built from mapSettings_, the map bar's
 * type and time, and the place, and a change of layer first goes through the map bar, whose finish
 * callback then loads the page. previousWebURL_ ties the steps together: it decides whether the
 * old page is cleared, whether the spinner shows and whether the page's own zoom and centre are
 * read back.
 */
#include "ui/pad/ZESplitDetailViewController.h"

#include "Libraries/RoruDev/APURLConnection.h"
#include "Libraries/RoruDev/Device+ZE.h"
#include "app/ZEAnalyticsManager.h"
#include "app/ZEForecastServer.h"
#include "app/ZELocalizationManager.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/controllers/NavigationController.h"
#include "ui/pad/ZEMapTypeViewController.h"
#include "ui/pad/ZESplitViewController.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

using namespace platform;

namespace {

// Loaded by loadWebURL to clear the old page, so shouldStartLoadWithRequest has to let it through
// although it is not on the server.
constexpr std::string_view kBlankPage = "about:blank";
// The page's own controls allow zoom levels in this range; anything else read back is ignored.
constexpr std::int64_t kMinimumZoomLevel = 0;
constexpr std::int64_t kMaximumZoomLevel = 22;
// The error the web view reports for a load given up because another was asked for.
constexpr std::int64_t kCancelledErrorCode = -999;

// Six decimals in the C locale, as "%f" writes them.
std::string decimal(double value)
{
    // to_chars ignores the locale, so the page never gets a decimal comma: 59.5 gives "59.500000".
    // Coordinates need at most 11 characters; a value too long for the buffer reports an error and
    // becomes zero.
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return error == std::errc() ? std::string(text, end) : std::string("0.000000");
}

// A value for the map page's fragment: anything that could start another parameter or end the
// fragment is escaped, while the characters of time stamps and identifiers (":", "-", "_", ".")
// stay as the page expects them.
std::string fragmentValue(std::string_view value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned, because a byte above 127 held in a signed char would give a negative index
    // into hex. Each byte is escaped by itself: a space (0x20) becomes "%20", "&" becomes "%26",
    // and a two-byte UTF-8 letter becomes two escapes.
    for (unsigned char c : value) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~' || c == ':';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// Without a '#', find returns npos and substr then gives back the whole address.
std::string withoutFragment(const std::string& address)
{
    return address.substr(0, address.find('#'));
}

} // namespace

// Set-up and listeners call shared_from_this, so an instance has to be owned by a shared_ptr from
// the start.
std::shared_ptr<ZESplitDetailViewController> ZESplitDetailViewController::make()
{
    return ViewController::make<ZESplitDetailViewController>();
}

// The web view and the map bar exist only once loadView has run, and the location manager only
// while a locate is under way, hence the checks. Delegates are cleared before the manager is
// stopped so that stopping it cannot call back into a screen being destroyed.
ZESplitDetailViewController::~ZESplitDetailViewController()
{
    removeListeners();
    if (locationManager_) {
        locationManager_->setDelegate({});
        locationManager_->stopUpdatingLocation();
    }
    if (webView_)
        webView_->setDelegate({});
    if (mapBar_)
        mapBar_->stopDownloadingLegendAndTimes();
}

// Both parts must be non-zero. An empty coordinate therefore counts as "not set", which is how
// resetMapSettings and the location callback switch userCoordinate off.
bool ZESplitDetailViewController::isCoordinateValid(LocationCoordinate2D coordinate)
{
    return coordinate.latitude != 0 && coordinate.longitude != 0;
}

// The control's index is the only record of the section, so its segments must stay in the order
// Overview, HourByHour, Longterm, Map. Before viewDidLoad there is no control and the answer is
// Overview.
int ZESplitDetailViewController::selectedSection() const
{
    return segmentedControl_ ? segmentedControl_->selectedSegmentIndex() : Overview;
}

// ---- Set-up ----------------------------------------------------------------------------------

void ZESplitDetailViewController::loadView()
{
    // The screen as the interface file would lay it out: the web view over the whole screen, the
    // map bar along its bottom edge, the error text and the spinner in its middle.
    const Rect whole(0, 0, 703.5, 704);
    auto root = makeView(whole);
    root->setBackgroundColor(Color::white());
    root->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    // Added first, so the error text, the spinner and both bars lie above it.
    webView_ = WebView::make(whole);
    webView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    root->addSubview(webView_);
    // Centred by hand: y is 704 / 2 - 40 = 312 and the height 80, so the middle falls at 352,
    // where the spinner's centre is too.
    errorLabel_ = Label::make(Rect(20, whole.size.height / 2 - 40, whole.size.width - 40, 80));
    errorLabel_->setNumberOfLines(0);
    errorLabel_->setTextAlignment(TextAlignment::Center);
    errorLabel_->setFont(Font::systemFont(17));
    errorLabel_->setTextColor(Color(0.3, 0.3, 0.3, 1));
    errorLabel_->setBackgroundColor(std::nullopt);
    errorLabel_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
    errorLabel_->setHidden(true);
    root->addSubview(errorLabel_);
    activityIndicatorView_ = ActivityIndicatorView::make(ActivityIndicatorStyle::Gray);
    // Lets stopAnimating alone take the spinner off the screen; the loading states never hide it
    // themselves.
    activityIndicatorView_->setHidesWhenStopped(true);
    activityIndicatorView_->setCenter(Point{whole.size.width / 2, whole.size.height / 2});
    activityIndicatorView_->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin
        | AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
    root->addSubview(activityIndicatorView_);
    mapBar_ = View::make<ZEMapBar>(Rect(0, whole.size.height - kMapBarHeight, whole.size.width, kMapBarHeight));
    // The flexible top margin keeps the bar on the bottom edge when the height changes.
    mapBar_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
    mapBar_->setHidden(true);
    root->addSubview(mapBar_);
    // Starts hidden and empty. It is the second home of the segmented control, used by
    // fitSegmentedControl when the titles do not fit the navigation bar.
    pageBar_ = makeView(Rect(0, 0, whole.size.width, kPageBarHeight));
    pageBar_->setBackgroundColor(Color(0.97, 0.97, 0.97, 1));
    pageBar_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleBottomMargin);
    pageBar_->setHidden(true);
    root->addSubview(pageBar_);
    setView(root);

    // The interface file's connections.
    auto self = std::static_pointer_cast<ZESplitDetailViewController>(shared_from_this());
    webView_->setDelegate(self);
    mapBar_->setDelegate(self);
    // The screen owns the bar and the bar's buttons own these actions, so a strong pointer in them
    // would form a cycle and the destructor would never run.
    std::weak_ptr<ZESplitDetailViewController> weak = self;
    mapBar_->locateButton()->addAction([weak](Control&) {
        if (auto screen = weak.lock())
            screen->didPressMapLocateUser();
    }, ControlEventTouchUpInside);
    mapBar_->mapTypeButton()->addAction([weak](Control& sender) {
        if (auto screen = weak.lock())
            screen->didPressMapTypeButton(static_cast<Button&>(sender));
    }, ControlEventTouchUpInside);
}

// The order matters: updateControlVisibility uses the segmented control without a check, so
// setupSegmentedControl has to come before it.
void ZESplitDetailViewController::viewDidLoad()
{
    addListeners();
    setupToggleButton();
    setupSegmentedControl();
    updateControlVisibility();
    loadMapNamesMapping();
    ViewController::viewDidLoad();
}

// Registers only the listener that lasts as long as the screen. Permission for locating may have
// changed while the app was in the background, and the page may be out of date, so both are
// renewed when the app becomes active. The coordinate listener belongs to one place and is set in
// setForecastPlace.
void ZESplitDetailViewController::addListeners()
{
    std::weak_ptr<ZESplitDetailViewController> weak = std::static_pointer_cast<ZESplitDetailViewController>(shared_from_this());
    becomeActiveListener_ = NotificationCenter::defaultCenter().addObserver(kApplicationDidBecomeActiveNotification, nullptr, nullptr,
        [weak](const Notification&) {
            if (auto screen = weak.lock()) {
                screen->updateLocateButtonVisibility();
                screen->updateWebPageContent();
            }
        });
}

void ZESplitDetailViewController::removeListeners()
{
    becomeActiveListener_.reset();
    coordinateListener_.reset();
}

// Builds a new item on each call, because the icon depends on whether the list is showing: upright
// when it is, turned left when it is hidden. Without a split container the list counts as visible,
// and without the image the button falls back to the text "|".
std::shared_ptr<BarButtonItem> ZESplitDetailViewController::toggleBarButton()
{
    auto container = forecastSplitViewController();
    const bool masterVisible = !container || container->isMasterViewControllerVisible();
    std::optional<Image> image = imageNamed("toggle_icon");
    if (image && !masterVisible)
        image = image->withOrientation(ImageOrientation::Left);
    std::weak_ptr<ZESplitDetailViewController> weak = std::static_pointer_cast<ZESplitDetailViewController>(shared_from_this());
    auto action = [weak](BarButtonItem&) {
        if (auto screen = weak.lock())
            screen->didPressToggleMasterButton();
    };
    auto item = image ? std::make_shared<BarButtonItem>(*image, BarButtonItemStyle::Bordered, action)
                      : std::make_shared<BarButtonItem>("|", BarButtonItemStyle::Bordered, action);
    return item;
}

// The navigation bar is asked to refresh after the item is replaced; a screen outside a navigation
// controller just keeps the new item.
void ZESplitDetailViewController::setupToggleButton()
{
    navigationItem().setLeftBarButtonItem(toggleBarButton());
    if (auto navigation = navigationController())
        navigation->refreshBar();
}

void ZESplitDetailViewController::setupSegmentedControl()
{
    // The titles follow the order of the section values, since selectedSection uses the segment
    // index as the section.
    segmentedControl_ = SegmentedControl::make({ZELocalizationManager::localizedStringForKey("ZESplitDetailViewControllerOverview"),
        ZELocalizationManager::localizedStringForKey("ZESplitDetailViewControllerHourByHour"),
        ZELocalizationManager::localizedStringForKey("ZESplitDetailViewControllerLongtermForecast"),
        ZELocalizationManager::localizedStringForKey("ZESplitDetailViewControllerMap")});
    segmentedControl_->setSelectedSegmentIndex(Overview);
    segmentedControl_->setFrame(Rect(0, 0, kSegmentedControlWidth, 30));
    std::weak_ptr<ZESplitDetailViewController> weak = std::static_pointer_cast<ZESplitDetailViewController>(shared_from_this());
    segmentedControl_->addAction([weak](Control&) {
        if (auto screen = weak.lock())
            screen->didChangeValueForSegmentedControl();
    }, ControlEventValueChanged);
    navigationItem().setTitleView(segmentedControl_);
}

// Fills the table mapWebURL uses to turn a map type into the page's layer name. If the list cannot
// be read, the table is left as it was, empty on the first load, and map addresses go out without
// a layer. Entries that are not strings are skipped.
void ZESplitDetailViewController::loadMapNamesMapping()
{
    const std::optional<std::string> path = Bundle::mainBundle()->pathForResource("Ze_no-Map", "plist");
    // A missing file is turned into an error here, so that it ends in the same warning as an
    // unreadable or malformed one.
    Result<Data> data = path ? FileManager::defaultManager()->contentsAtPath(*path)
                             : Result<Data>(Error::make("ZESplitDetailViewController", 1, "no map list"));
    Result<Value> list = data.ok() ? PropertyListSerialization::propertyListWithData(*data) : Result<Value>(data.error());
    if (!list.ok()) {
        Log::warning("ui", "ZESplitDetailViewController: map names unreadable: " + list.error().localizedDescription());
        return;
    }
    mapNameMapping_.clear();
    if (const Dictionary* mapping = (*list)["MapNameMapping"].asDictionary()) {
        for (const auto& [type, name] : *mapping)
            if (const std::string* text = name.asString())
                mapNameMapping_[type] = *text;
    }
}

// Null when there is no navigation controller or when its parent is some other kind of controller;
// callers have to allow for that.
std::shared_ptr<ZESplitViewController> ZESplitDetailViewController::forecastSplitViewController() const
{
    auto navigation = navigationController();
    return navigation ? std::dynamic_pointer_cast<ZESplitViewController>(navigation->parentViewController()) : nullptr;
}

// ---- User actions ----------------------------------------------------------------------------

void ZESplitDetailViewController::didChangeValueForSegmentedControl()
{
    // Choosing the map starts afresh from the place, with the default zoom, and may load the page
    // only after the bar has fetched its legend. The other sections load at once. The visit is
    // reported either way.
    const int section = selectedSection();
    if (section == Map) {
        setMapBarShown(true);
        resetMapSettings();
    } else {
        setMapBarShown(false);
        loadWebForSection(section);
    }
    registerSelectedPage();
}

// The button is rebuilt after the toggle, not before, because its icon is drawn from the list's
// new visibility.
void ZESplitDetailViewController::didPressToggleMasterButton()
{
    if (auto container = forecastSplitViewController())
        container->toggleMasterViewController();
    setupToggleButton();
    registerToggleButtonPressed();
}

void ZESplitDetailViewController::didPressMapTypeButton(Button& sender)
{
    auto chooser = ZEMapTypeViewController::make();
    chooser->setTitle(ZELocalizationManager::localizedStringForKey("ZEMapTypeViewControllerTitle"));
    chooser->setMapType(mapBar_->mapType());
    std::weak_ptr<ZESplitDetailViewController> weak = std::static_pointer_cast<ZESplitDetailViewController>(shared_from_this());
    chooser->setTypeSelected([weak](const std::string& mapType, int projection) {
        auto screen = weak.lock();
        if (!screen)
            return;
        // Set before the bar gets the new type: the bar's finish callback leads to mapWebURL,
        // which combines this projection with that type, and a layer must not be requested in the
        // previous projection.
        screen->mapSettings_.projection = projection;
        screen->mapBar_->setMapType(mapType);
        if (screen->popoverController_) {
            // Dropping the popover also drops this block's chooser: keep the popover alive while it goes.
            auto popover = std::move(screen->popoverController_);
            popover->dismissPopoverAnimated(true);
        }
        screen->registerMapLayerChangedTo(mapType);
    });
    auto navigation = NavigationController::make(chooser);
    navigation->setToolbarHidden(false);
    // The popover is presented from the root view, so the button's frame is converted from its own
    // parent's coordinates first.
    Rect anchor = sender.superview() ? sender.superview()->convertRectToView(sender.frame(), view().get()) : sender.frame();
    // Wider by 3 on each side and lower by 3 at top and bottom: a button at (10, 5) of 40 by 30
    // gives an anchor at (7, 8) of 46 by 24.
    anchor = anchor.insetBy(-3, 3);
    presentPopoverWithViewController(navigation, anchor);
}

// Keeps at most one popover: an earlier one goes without animation before the new one takes its
// place. The arrow points down because the anchor lies in the map bar at the bottom.
void ZESplitDetailViewController::presentPopoverWithViewController(const std::shared_ptr<ViewController>& controller, const Rect& rect)
{
    if (popoverController_)
        popoverController_->dismissPopoverAnimated(false);
    popoverController_ = PopoverController::make(controller);
    popoverController_->setDelegate(std::static_pointer_cast<ZESplitDetailViewController>(shared_from_this()));
    popoverController_->presentPopoverFromRect(rect, *view(), PopoverArrowDirectionDown, true);
}

void ZESplitDetailViewController::didPressMapLocateUser()
{
    startLocationManager();
}

// ---- The place -------------------------------------------------------------------------------

void ZESplitDetailViewController::setForecastPlace(std::shared_ptr<ZEForecastPlace> place)
{
    // Compared by identity, so setting the same object again reloads nothing, even if its contents
    // have changed.
    if (place == forecastPlace_)
        return;
    // Asking for the view makes it load, so the controls used below exist even if the screen has
    // never been shown.
    view();
    // Dropped before the place is replaced, so a change in the old place no longer reloads the
    // map. The new listener is limited to the new place object.
    coordinateListener_.reset();
    forecastPlace_ = std::move(place);
    if (forecastPlace_) {
        std::weak_ptr<ZESplitDetailViewController> weak = std::static_pointer_cast<ZESplitDetailViewController>(shared_from_this());
        coordinateListener_ = NotificationCenter::defaultCenter().addObserver(kZEForecastPlaceDidChangeCoordinateNotification,
            forecastPlace_.get(), nullptr, [weak](const Notification&) {
                // The forecast's parser may set the coordinate on its own thread.
                RunLoop::main().post([weak] {
                    if (auto screen = weak.lock())
                        screen->placeCoordinateDidChange();
                });
            });
        if (forecastPlace_->forecastURL()) {
            ZEAnalyticsManager::trackScreenView("overview");
            ZEAnalyticsManager::trackAudienceAction("Main/Place/Overview");
        }
    }
    updateControlVisibility();
    if (!forecastPlace_)
        return;
    const int section = selectedSection();
    // A map without a coordinate has no centre to open on, so nothing is loaded yet. When the
    // coordinate arrives, placeCoordinateDidChange loads the map. The other pages do not need it
    // and load now.
    if (!isCoordinateValid(forecastPlace_->coordinate()) && section == Map)
        return;
    if (section == Map)
        resetMapSettings();
    else
        loadWebForSection(section);
}

// Only the map's address depends on the coordinate, so the other sections are left alone. The
// check runs when the posted call does, by which time the user may have changed section.
void ZESplitDetailViewController::placeCoordinateDidChange()
{
    if (forecastPlace_ && selectedSection() == Map)
        resetMapSettings();
}

// With a place, the controls appear and the map bar keeps its state. Without one, the section goes
// back to Overview and everything is hidden; hiding the control before setMapBarShown matters,
// because layoutPages then hides the page bar as well.
void ZESplitDetailViewController::updateControlVisibility()
{
    if (forecastPlace_) {
        segmentedControl_->setHidden(false);
        webView_->setHidden(false);
        layoutPages();
        return;
    }
    segmentedControl_->setSelectedSegmentIndex(Overview);
    segmentedControl_->setHidden(true);
    webView_->setHidden(true);
    setMapBarShown(false);
}

// The web view's height depends on this bar, so showing or hiding it always lays out the pages
// again.
void ZESplitDetailViewController::setMapBarShown(bool shown)
{
    mapBar_->setHidden(!shown);
    layoutPages();
}

void ZESplitDetailViewController::layoutPages()
{
    // The map stands above its bar, never under it; the other pages take the whole screen but for
    // the page bar, shown with the page control in it.
    const bool pageBarShown = segmentedControl_ && segmentedControl_->superview() == pageBar_ && !segmentedControl_->isHidden();
    // No separate flag is kept: the page bar shows exactly when the segmented control sits in it
    // and is visible, so moving or hiding the control has to be followed by a call to this method.
    pageBar_->setHidden(!pageBarShown);
    const Rect bounds = view()->bounds();
    const double top = pageBarShown ? kPageBarHeight : 0;
    const double bottom = mapBar_->isHidden() ? 0 : kMapBarHeight;
    // The bars' heights come off the view's height. The limit at zero keeps a view shorter than
    // its bars from giving the web view a negative height.
    webView_->setFrame(Rect(0, top, bounds.size.width, std::max(0.0, bounds.size.height - top - bottom)));
}

// Runs after each layout, so a rotation or a toggled list that changes the width fits the control
// again.
void ZESplitDetailViewController::viewDidLayoutSubviews()
{
    ViewController::viewDidLayoutSubviews();
    fitSegmentedControl();
}

void ZESplitDetailViewController::fitSegmentedControl()
{
    if (!segmentedControl_)
        return;
    const double width = view()->bounds().size.width;
    // The navigation bar centres its title, clear of the list button on its left and as far from
    // its right edge.
    constexpr double kBarMargin = 8;
    const std::shared_ptr<BarButtonItem>& toggle = navigationItem().leftBarButtonItem();
    const std::shared_ptr<View> toggleView = toggle ? toggle->view() : nullptr;
    // Until the button has been laid out its width is unknown and 44 is assumed; once the real
    // width is known and differs, the key below no longer matches and the control is fitted again.
    const double button = toggleView && toggleView->frame().size.width > 0 ? toggleView->frame().size.width : 44;
    // Fitted once for each width (and list button): the navigation bar shown again lays this
    // screen out again.
    if (fittedFor_ == Size{width, button})
        return;
    // Stored before the bars are touched, so a layout set off by refreshBar finds the size already
    // fitted and returns instead of starting over.
    fittedFor_ = Size{width, button};
    // The button's space is kept free on both sides because the title is centred. At a width of
    // 703.5 with a 44 wide button this leaves 703.5 - 2 * (8 + 44 + 8) = 583.5.
    const double barRoom = std::max(0.0, width - 2 * (kBarMargin + button + kBarMargin));
    // The width the titles need in `room`, with even segments where they fit and segments as wide
    // as their titles where they do not; nothing when neither fits.
    const auto fitting = [&](double room) -> std::optional<double> {
        const double control = std::min(kSegmentedControlWidth, room);
        // Each try changes the control itself, and the last mode tried stays in force. Even
        // segments come first, so widths by content are used only when needed.
        segmentedControl_->setApportionsSegmentWidthsByContent(false);
        if (segmentedControl_->intrinsicContentSize().width <= control)
            return control;
        segmentedControl_->setApportionsSegmentWidthsByContent(true);
        if (segmentedControl_->intrinsicContentSize().width <= control)
            return control;
        return std::nullopt;
    };
    const double height = segmentedControl_->frame().size.height;
    const auto navigation = navigationController();
    if (const std::optional<double> inBar = fitting(barRoom)) {
        // Taken out of the page bar before it becomes the title view, so the control is not left
        // in two places.
        if (segmentedControl_->superview() == pageBar_)
            segmentedControl_->removeFromSuperview();
        segmentedControl_->setFrame(Rect(0, 0, *inBar, height));
        navigationItem().setTitleView(segmentedControl_);
        if (navigation)
            navigation->refreshBar();
    } else {
        const double pageRoom = std::max(0.0, width - 2 * kBarMargin);
        // If even the full width is too small, the control takes all of it and keeps segment
        // widths by content, the last mode tried. At a width of 320 that is 320 - 2 * 8 = 304.
        const double control = fitting(pageRoom).value_or(pageRoom);
        // Out of the navigation bar first: the bar takes its old title view off whatever holds it.
        if (navigationItem().titleView() == segmentedControl_) {
            navigationItem().setTitleView(nullptr);
            if (navigation)
                navigation->refreshBar();
        }
        if (segmentedControl_->superview() != pageBar_)
            pageBar_->addSubview(segmentedControl_);
        // Centred in the page bar: a control 304 wide in a view 320 wide starts at x = 8.
        segmentedControl_->setFrame(Rect((width - control) / 2, (kPageBarHeight - height) / 2, control, height));
    }
    // Comes last, because it reads from the control's new parent whether the page bar is to be
    // shown.
    layoutPages();
}

// ---- Pages -----------------------------------------------------------------------------------

void ZESplitDetailViewController::loadWebForSection(int section)
{
    // Another page ends a locate the user asked for; the map loaded again (its legend came back,
    // the user moved the time line, the app came back to the front) keeps it, so the fix, when it
    // comes, still centres the map.
    if (section != Map)
        stopLocationManager();
    if (!forecastPlace_)
        return;
    // The zoom the user chose on the map page stays in force, whichever page is loaded next.
    updateMapSettingZoomIfNeeded();
    // The zoom had to be read before this point: the map address built below uses it, and
    // loadWebURL then replaces previousWebURL_, which the reading relies on.
    std::optional<std::string> address;
    switch (section) {
    case Overview:
        address = forecastPlace_->forecastPadOverviewURL();
        break;
    case HourByHour:
        address = forecastPlace_->forecastPadHourByHourURL();
        break;
    case Longterm:
        address = forecastPlace_->forecastPadLongtermURL();
        break;
    case Map:
        address = mapWebURL();
        break;
    // An index outside the four sections leaves the address unset, so nothing is loaded.
    default:
        break;
    }
    // A place that has no address for the section leaves the current page and previousWebURL_ as
    // they are.
    if (address && !address->empty())
        loadWebURL(*address);
}

void ZESplitDetailViewController::loadWebURL(const std::string& address)
{
    // The map's fragment can hold the user's own position: it stays out of the log.
    Log::info("ui", "ZESplitDetailViewController: Loading web: " + withoutFragment(address));
    // Each load may report reaching the bottom once more.
    hasLoggedScrollToBottom_ = false;
    webView_->setScrollDelegate(std::static_pointer_cast<ZESplitDetailViewController>(shared_from_this()));
    // Giving up a running load can come back as a cancelled error, which didFailLoadWithError
    // ignores.
    webView_->stopLoading();
    // Between two map states the map stays on screen; any other page first clears the old one.
    if (!isPreviousWebpageTheMap())
        webView_->loadRequest(URLRequest(std::string(kBlankPage)));
    URLRequest request(address, kRequestTimeout);
    request.setValue(APURLConnection::urlEncodeString(modelNumber()), "ipad-modell");
    // Recorded between the check and the request: isPreviousWebpageTheMap above needs the page
    // being left, while webViewDidStartLoad needs the page being loaded.
    previousWebURL_ = address;
    webView_->loadRequest(std::move(request));
}

// Puts the map's whole state into the address. For a place at 59.5, 10.75 with zoom 5 in the
// North-Europe projection the parameters begin "lat=59.500000&lon=10.750000&zoom=5&proj=3575",
// followed by layer, time and place identifier where known. They are appended directly, so
// kMapPagePath has to lead straight into the first one.
std::string ZESplitDetailViewController::mapWebURL() const
{
    std::string address = ZEForecastServer::baseURL() + kMapPagePath;
    // The user's position wins over the place's. If neither is set, lat and lon are left out
    // altogether rather than sent as zeros.
    const LocationCoordinate2D* centre = isCoordinateValid(mapSettings_.userCoordinate) ? &mapSettings_.userCoordinate
        : isCoordinateValid(mapSettings_.placeCoordinate)                              ? &mapSettings_.placeCoordinate
                                                                                       : nullptr;
    if (centre)
        address += "lat=" + decimal(centre->latitude) + "&lon=" + decimal(centre->longitude) + "&";
    address += "zoom=" + std::to_string(mapSettings_.zoomLevel) + "&proj=" + std::to_string(mapSettings_.projection);
    // A layer the mapping lacks, or a legend without times, leaves its parameter out: the page then
    // shows its own default rather than a layer or time of no name.
    if (auto layer = mapNameMapping_.find(mapBar_->mapType()); layer != mapNameMapping_.end())
        address += "&laga=" + fragmentValue(layer->second);
    if (const auto& timestamp = mapBar_->mapTimestamp())
        address += "&ts=" + fragmentValue(*timestamp);
    // The identifier also marks whose map this is: parameterDictionaryFromWebViewURL looks for it,
    // escaped in the same way, before it takes over any state.
    if (forecastPlace_) {
        if (auto baseID = forecastPlace_->baseID(); baseID && !baseID->empty())
            address += "&baseid=" + fragmentValue(*baseID);
    }
    return address;
}

// Looks at the address last asked for, not at what the web view holds. Clearing previousWebURL_
// therefore makes the next map load behave like a first one, with the old page cleared and the
// spinner shown.
bool ZESplitDetailViewController::isPreviousWebpageTheMap() const
{
    return previousWebURL_ && previousWebURL_->find(kMapPagePath) != std::string::npos;
}

// Gives the map page's current parameters, or none when the web view is not on the map, when the
// last request was for another place, or when the place has no identifier. Callers then keep the
// settings they have.
std::map<std::string, std::string> ZESplitDetailViewController::parameterDictionaryFromWebViewURL() const
{
    std::map<std::string, std::string> parameters;
    if (!previousWebURL_ || !forecastPlace_)
        return parameters;
    // Read from the page at this moment, because its address can have moved on since the request;
    // previousWebURL_ still holds only what was asked for.
    const std::string href = pageLocationReader_ ? pageLocationReader_() : webView_->address();
    const std::optional<std::string> baseID = forecastPlace_->baseID();
    // Only the map page of this very place has a state worth taking over.
    if (href.find(kMapPagePath) == std::string::npos || !baseID || baseID->empty()
        || previousWebURL_->find(fragmentValue(*baseID)) == std::string::npos)
        return parameters;
    return fragmentParameters(href);
}

// Splits what follows the last '#' into names and values. Pieces without exactly one '=' are
// skipped, a repeated name keeps its last value, and escapes are not decoded:
// "#zoom=7&x&a=b=c&lat=59.5" gives zoom 7 and lat 59.5 only.
std::map<std::string, std::string> ZESplitDetailViewController::fragmentParameters(std::string_view href)
{
    std::map<std::string, std::string> parameters;
    const std::size_t hash = href.rfind('#');
    const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : href.substr(hash + 1);
    std::size_t start = 0;
    while (start < fragment.size()) {
        // The last piece has no '&' after it, so npos is cut down to the fragment's length. For
        // "lat=60&zoom=5" the ends are 6 and 13; start then becomes 14, past the 13 characters,
        // and the loop stops.
        const std::size_t end = std::min(fragment.find('&', start), fragment.size());
        const std::string_view piece = fragment.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos && piece.find('=', equals + 1) == std::string_view::npos)
            parameters[std::string(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
        start = end + 1;
    }
    return parameters;
}

// The whole text has to be a number: "59.9x" and an empty text are refused. from_chars also
// accepts "nan" and "inf", hence the isfinite test. The limit itself is allowed, so 90 passes as a
// latitude and -91 does not.
std::optional<double> ZESplitDetailViewController::mapCoordinateValue(std::string_view text, double limit)
{
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || std::fabs(value) > limit)
        return std::nullopt;
    return value;
}

// Whole numbers only: "7" passes, while "7.5" is refused because reading stops at the point. "23"
// lies outside the range, and a number too large for 64 bits comes back as an error.
std::optional<std::int64_t> ZESplitDetailViewController::mapZoomValue(std::string_view text)
{
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < kMinimumZoomLevel || value > kMaximumZoomLevel)
        return std::nullopt;
    return value;
}

// Takes over the centre the user has moved the map to. It overwrites placeCoordinate, so later
// loads stay there until resetMapSettings puts the place's own coordinate back. Latitude and
// longitude are checked separately, and an unusable one keeps its old value.
void ZESplitDetailViewController::updateMapSettingCoordinateIfNeeded()
{
    const auto parameters = parameterDictionaryFromWebViewURL();
    // The page's address is the page's to write: only plain numbers on the globe are taken over.
    if (auto lat = parameters.find("lat"); lat != parameters.end()) {
        if (auto value = mapCoordinateValue(lat->second, 90))
            mapSettings_.placeCoordinate.latitude = static_cast<float>(*value);
    }
    if (auto lon = parameters.find("lon"); lon != parameters.end()) {
        if (auto value = mapCoordinateValue(lon->second, 180))
            mapSettings_.placeCoordinate.longitude = static_cast<float>(*value);
    }
}

// A missing or unusable zoom leaves the stored one in force.
void ZESplitDetailViewController::updateMapSettingZoomIfNeeded()
{
    const auto parameters = parameterDictionaryFromWebViewURL();
    if (auto zoom = parameters.find("zoom"); zoom != parameters.end()) {
        if (auto value = mapZoomValue(zoom->second))
            mapSettings_.zoomLevel = *value;
    }
}

// Tells the caller who loads the map. True means the projection changed and the bar was given a
// new type, so its finish callback will load the page; false means nothing was started and the
// caller has to load it.
bool ZESplitDetailViewController::resetMapProjection()
{
    // Without this, the reading in loadWebForSection would take the zoom from the map still on
    // screen and overwrite the default that resetMapSettings has just set.
    previousWebURL_.reset();
    const bool northEurope = forecastPlace_ && ZELocationManager::isCoordinateInsideNorthEuropeProjection(forecastPlace_->coordinate());
    const std::int64_t projection = northEurope ? kNorthEuropeProjection : kWorldProjection;
    // With the projection unchanged the bar's type is not touched either, so a layer the user
    // chose in this projection survives the reset.
    if (projection == mapSettings_.projection)
        return false;
    mapSettings_.projection = projection;
    mapBar_->setMapType(northEurope ? kNorthEuropeMapType : kWorldMapType);
    return true;
}

// Returns the map to the place and the default zoom, dropping what the user had moved or zoomed.
// It runs when the map is chosen, when the place changes and when its coordinate arrives.
void ZESplitDetailViewController::resetMapSettings()
{
    if (!forecastPlace_)
        return;
    mapSettings_.placeCoordinate = forecastPlace_->coordinate();
    mapSettings_.userCoordinate = {};
    mapSettings_.zoomLevel = kDefaultZoomLevel;
    // A new projection loads the map page once its layer's legend and times are there.
    if (!resetMapProjection())
        loadWebForSection(Map);
}

// Unlike resetMapSettings this leaves mapSettings_ alone, so the map comes back with the stored
// centre, zoom and projection.
void ZESplitDetailViewController::updateWebPageContent()
{
    if (!forecastPlace_)
        return;
    const int section = selectedSection();
    if (section != Map) {
        loadWebForSection(section);
        return;
    }
    previousWebURL_.reset();
    // Setting the type it already has makes the bar fetch legend and times again; the page itself
    // is loaded from mapBarDidFinishLoadingSettingsForMapType, with the time the bar then holds.
    mapBar_->setMapType(mapBar_->mapType());
}

// ---- Loading states --------------------------------------------------------------------------

void ZESplitDetailViewController::showLoadingIndicators()
{
    // Web view, error text and spinner take turns: each of the three loading states shows one of
    // them and hides the other two.
    webView_->setHidden(true);
    errorLabel_->setHidden(true);
    // A first map load can come here twice, once when the bar starts on its legend and again when
    // the page starts, so a spinner already turning is left alone.
    if (!activityIndicatorView_->isAnimating())
        activityIndicatorView_->startAnimating();
}

void ZESplitDetailViewController::hideLoadingIndicators()
{
    webView_->setHidden(false);
    errorLabel_->setHidden(true);
    activityIndicatorView_->stopAnimating();
}

void ZESplitDetailViewController::showLoadingError(const Error& error)
{
    // The page behind a failed load stays hidden, so the message is not drawn over old content;
    // the next load that finishes brings the web view back.
    webView_->setHidden(true);
    errorLabel_->setText(error.localizedDescription());
    errorLabel_->setHidden(false);
    activityIndicatorView_->stopAnimating();
}

// ---- Web view --------------------------------------------------------------------------------

bool ZESplitDetailViewController::shouldStartLoadWithRequest(WebView&, const std::string& address)
{
    // The pages are the forecast server's: a link elsewhere does not take over the screen.
    const std::string server = ZEForecastServer::baseURL() + "/";
    // The slash ends the base address, so a longer host name that merely begins with the same
    // letters does not match.
    return address == kBlankPage || address.starts_with(server);
}

void ZESplitDetailViewController::webViewDidStartLoad(WebView&)
{
    // previousWebURL already names the page being loaded: a map state loads over the map shown.
    if (!isPreviousWebpageTheMap())
        showLoadingIndicators();
}

void ZESplitDetailViewController::webViewDidFinishLoad(WebView&)
{
    hideLoadingIndicators();
}

void ZESplitDetailViewController::didFailLoadWithError(WebView&, const Error& error)
{
    // A load given up for a newer one is no failure.
    if (error.code() != kCancelledErrorCode)
        showLoadingError(error);
}

void ZESplitDetailViewController::scrollViewDidScroll(ScrollView& scrollView)
{
    // Only the overview is measured, and once reported it stays silent until loadWebURL clears the
    // flag.
    if (selectedSection() != Overview || hasLoggedScrollToBottom_)
        return;
    // The part of the page still below the screen: with 2000 of content, an offset of 1296 and a
    // frame 704 high, nothing remains. A page shorter than the frame gives a negative number and
    // counts as read to the end.
    const double remaining = scrollView.contentSize().height - scrollView.contentOffset().y - scrollView.frame().size.height;
    if (remaining < kScrolledToBottomThreshold) {
        hasLoggedScrollToBottom_ = true;
        ZEAnalyticsManager::trackEventForAction("scrolled_view", "overview_scrolled_to_bottom");
    }
}

void ZESplitDetailViewController::popoverControllerDidDismissPopover(PopoverController&)
{
    popoverController_.reset();
}

void ZESplitDetailViewController::willAnimateRotationToInterfaceOrientation(InterfaceOrientation orientation, double duration)
{
    // The popover's anchor was worked out for the old layout, so it is closed rather than moved.
    // The member is emptied first, so it is already null if closing calls back.
    if (popoverController_) {
        auto popover = std::move(popoverController_);
        popover->dismissPopoverAnimated(false);
    }
    // The spinner is centred on the web view, not on the whole screen, since a bar may take space
    // at the top or bottom.
    const Rect frame = webView_->frame();
    activityIndicatorView_->setCenter(Point{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2});
    ViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
}

// ---- Map bar ---------------------------------------------------------------------------------

void ZESplitDetailViewController::mapBarDidStartLoadingSettingsForMapType(ZEMapBar&, const std::string&)
{
    // While a map is on screen, a new legend loads without hiding it.
    if (!isPreviousWebpageTheMap())
        showLoadingIndicators();
}

void ZESplitDetailViewController::mapBarDidFailLoadingSettingsForMapType(ZEMapBar&, const std::string&, const Error& error)
{
    // A failure that arrives after the user has left the map would otherwise cover the page chosen
    // since.
    if (selectedSection() == Map)
        showLoadingError(error);
}

void ZESplitDetailViewController::mapBarDidFinishLoadingSettingsForMapType(ZEMapBar&, const std::string&)
{
    // A legend that arrives after the user left the map must not load the map over the page chosen.
    if (selectedSection() != Map)
        return;
    setMapBarShown(true);
    loadWebForSection(Map);
}

void ZESplitDetailViewController::mapBarDidChangeTimestamp(ZEMapBar&, const std::string& timestamp)
{
    // Zoom and centre are read from the page before it is replaced. This is the one path that
    // keeps the centre the user moved to. The new time reaches the address through the map bar;
    // the argument serves only the report below.
    updateMapSettingZoomIfNeeded();
    updateMapSettingCoordinateIfNeeded();
    loadWebForSection(Map);
    registerMapTimeChangedTo(timestamp);
}

// ---- Locating the user -----------------------------------------------------------------------

void ZESplitDetailViewController::startLocationManager()
{
    // A second press replaces the running locate instead of starting another beside it.
    stopLocationManager();
    locationManager_ = ZELocationManager::create(std::static_pointer_cast<ZESplitDetailViewController>(shared_from_this()));
    locationManager_->setDesiredAccuracy(kLocationAccuracy);
    locationManager_->startUpdatingLocation();
}

void ZESplitDetailViewController::stopLocationManager()
{
    if (!locationManager_)
        return;
    // Moved out first, so the screen no longer counts as locating while the manager is shut down.
    // The local pointer keeps the manager alive until it has been stopped, and with its delegate
    // cleared it cannot report back meanwhile.
    auto manager = std::move(locationManager_);
    manager->setDelegate({});
    manager->stopUpdatingLocation();
}

// One fix is enough, so locating ends with the first. The position serves a single load:
// loadWebForSection builds the address before it returns, after which the coordinate can be
// cleared.
void ZESplitDetailViewController::locationManagerDidReceiveNewLocation(ZELocationManager&, const Location& location)
{
    stopLocationManager();
    mapSettings_.userCoordinate = location.coordinate;
    loadWebForSection(Map);
    // Later loads centre on the map's own centre again.
    mapSettings_.userCoordinate = {};
}

void ZESplitDetailViewController::locationManagerDidFailWithError(ZELocationManager&, const Error& error)
{
    // Code 0: the position is not known yet; keep waiting for it.
    if (error.code() != 0)
        stopLocationManager();
}

void ZESplitDetailViewController::updateLocateButtonVisibility()
{
    // The button shows only if the app may use the location and the service is switched on; either
    // one missing hides it.
    mapBar_->locateButton()->setHidden(!(ZELocationManager::isLocationServicesAutorized() && ZELocationManager::isLocationServicesActivated()));
}

// ---- Analytics -------------------------------------------------------------------------------

void ZESplitDetailViewController::registerSelectedPage()
{
    struct Page {
        const char* view;
        const char* action;
    };
    // Indexed by section, so the rows must keep the order of the section values; a new section
    // needs a row here.
    static constexpr Page pages[] = {
        {"overview", "Main/Place/Overview"},
        {"hour by hour", "Main/Place/Hour by hour"},
        {"longterm", "Main/Place/Longterm"},
        {"map", "Main/Place/Map"},
    };
    const int section = selectedSection();
    // Guards the table against an index outside it, such as a control with no segment selected.
    if (section < Overview || section > Map)
        return;
    ZEAnalyticsManager::trackScreenView(pages[section].view);
    ZEAnalyticsManager::trackAudienceAction(pages[section].action);
}

// Called only from the chooser's block, so a layer that resetMapProjection switches by itself is
// not reported as the user's choice.
void ZESplitDetailViewController::registerMapLayerChangedTo(const std::string& mapType)
{
    ZEAnalyticsManager::trackEventForAction("map_type_changed", mapType);
    ZEAnalyticsManager::trackAudienceAction("Main/Place/Map/Change");
}

void ZESplitDetailViewController::registerMapTimeChangedTo(const std::string& timestamp)
{
    ZEAnalyticsManager::trackEventForAction("map_time_changed", timestamp);
}

// Reports the press itself, even when there was no split container to toggle.
void ZESplitDetailViewController::registerToggleButtonPressed()
{
    ZEAnalyticsManager::trackEventForAction("button_pressed", "fullscreen_button");
}
