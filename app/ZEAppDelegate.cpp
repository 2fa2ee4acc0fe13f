/*
 * Turns the platform's application callbacks into calls on a table of service functions, with the
 * order of those calls as its main business. Either launch callback leads to one initialisation
 * guarded by a process-wide flag, so the window and root controller have to be set beforehand to
 * be put on screen. Launch, the widget link and state restoration share that window and root, and
 * restoration may replace the root. Remote configuration comes back through two notification
 * observers that hold the delegate weakly, which requires the delegate to be owned by a
 * shared_ptr.
 */
#include "app/ZEAppDelegate.h"

#include "Libraries/RoruDev/UserAgentHelper.h"
#include "app/ZEAlertView.h"
#include "app/ZEAnalyticsManager.h"
#include "app/ZEAnalyticsServices.h"
#include "app/ZEForecastConnection.h"
#include "app/ZEIntroViewController.h"
#include "app/ZENavigationController.h"
#include "app/ZEPlaceManager.h"
#include "app/ZESettingsManager.h"
#include "app/ZEStatisticsManager.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/URLComponents.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/view/Window.h"
#include "services/audience/AMS_Gauge.h"
#include "services/crash/kit/Mayday.h"
#include "services/kithost/Harbor.h"
#include "services/instanceid/ZVRInstanceID.h"
#include "services/remoteconfig/ZVRRemoteConfig.h"

#include <mutex>

namespace {

constexpr const char* kAppDelegateLog = "ZEAppDelegate";
constexpr double kIntroPadWidth = 540;
constexpr double kIntroPadHeight = 620;

// The once-only guard of the common initialisation. A flag rather than std::once_flag, so tests can
// start a new "process"; like the guard it stands for, it is only read and set on the main thread.
bool& commonInitDone()
{
    static platform::SharedInstance<bool> done;
    return *done;
}

const char* yesNo(bool value)
{
    return value ? "YES" : "NO";
}

} // namespace

// Only fills in the table: each lambda looks up its singleton when it is called, so wiring the
// services starts none of them. The two measurement functions are copied into their lambdas, and
// the argument need not outlive this call.
ZEAppDelegate::Services ZEAppDelegate::live(Measurement measurement)
{
    Services services;
    services.installUncaughtExceptionHandler = [](platform::Application::UncaughtExceptionHandler handler) {
        platform::Application::setUncaughtExceptionHandler(std::move(handler));
    };
    services.startAnalytics = [logEvent = measurement.logEvent] {
        // The instance identity and the remote configuration configure themselves when the service
        // platform announces its app, which starting the analytics does: the identity takes its
        // sender, checks in at once and fetches the default token.
        ZVRInstanceID::load();
        zvr::ZVRRemoteConfig::registerForAppReadyNotification();
        // The result is dropped. When a test resets the guard and initialises again, tracking is
        // still on, so this call returns false and the first trackers stay installed.
        ZEAnalyticsServices::startTracking(logEvent);
    };
    services.startCrashReporting = [] {
        // The kit host reads the API key and the kits' settings from the "Harbor" dictionary of the
        // information dictionary, and adds the event kit when the program registered it.
        Harbor::with({std::static_pointer_cast<HBRKitInstance>(Mayday::sharedInstance())});
    };
    services.setGlobalUserAgent = [] { UserAgentHelper::setGlobalUseragent(UserAgentHelper::getUserAgent()); };
    services.setupSettings = [setUserProperty = measurement.setUserProperty] {
        auto settings = ZESettingsManager::shared();
        settings->setup();
        settings->setupRemoteConfig(zvr::ZVRRemoteConfig::remoteConfig(), setUserProperty);
    };
    services.setupAppearance = [] { ZEApperanceManager::setup(); };
    // Goes straight to the audience client, so a gauge action does not depend on tracking having
    // started. trackEvent below goes through ZEAnalyticsManager, which drops events until then.
    services.registerAction = [](const std::string& action) { ZEStatisticsManager::sharedInstance()->registerAction(action); };
    services.trackEvent = [](const std::string& action, const std::string& name) {
        ZEAnalyticsManager::trackEventForAction(action, name);
    };
    services.fetchRemoteConfig = [] { ZESettingsManager::shared()->fetchRemoteConfig(); };
    services.activateRemoteConfig = [] { return ZESettingsManager::shared()->activateRemoteConfig(); };
    services.shouldRestoreState = [] { return ZESettingsManager::shared()->shouldRestoreState(); };
    services.hasShownIntro = [] { return ZEIntroViewController::hasShownIntro(); };
    services.makeIntro = []() -> std::shared_ptr<platform::ViewController> {
        // The storyboard is registered before it is looked up by name. If the lookup finds none,
        // the null result makes presentIntroViewControllerIfNotShown leave the root screen as it
        // is.
        ZEIntroViewController::registerIntroStoryboard();
        auto storyboard = platform::Storyboard::storyboardWithName("Intro");
        return storyboard ? storyboard->instantiateInitialViewController() : nullptr;
    };
    services.placesToRefresh = [] {
        std::vector<Place> places;
        // A null favourite is left out instead of being passed on as an empty entry. Favourite A
        // with visited B and C gives A, B, C; without a favourite the list is B, C.
        if (Place favourite = ZEPlaceManager::favouritePlace())
            places.push_back(std::move(favourite));
        const auto& visited = ZEPlaceManager::lastVisitedPlaces();
        places.insert(places.end(), visited.begin(), visited.end());
        return places;
    };
    services.startLoadingForecastsIfNeeded = [](const std::vector<Place>& places) {
        return ZEForecastConnection::sharedInstance()->startLoadingForecastForPlacesIfNeeded(places);
    };
    services.savePlaces = [] { ZEPlaceManager::save(); };
    services.resetPlaces = [] { ZEPlaceManager::reset(); };
    services.isPad = [] { return platform::DeviceProfile::current().isPad(); };
    return services;
}

// Creates the delegate under shared ownership, which its own methods rely on: without it
// shared_from_this() throws in the watch probe, and weak_from_this() yields an empty pointer, so
// the remote-configuration observers would ignore every notification.
std::shared_ptr<ZEAppDelegate> ZEAppDelegate::make(Services services)
{
    return std::make_shared<ZEAppDelegate>(std::move(services));
}

// resetPlaces, placeAddressShownBy and openTopForecastPlaceFromDeepLink are tested before use and
// may be empty. The other entries are called directly, and an empty std::function throws, so a
// test has to fill in each one its path reaches.
ZEAppDelegate::ZEAppDelegate(Services services) : services_(std::move(services)) {}

ZEAppDelegate::~ZEAppDelegate() = default;

void ZEAppDelegate::resetCommonInitForTesting()
{
    // Clears the flag and nothing else: services that were started keep running, and an earlier
    // delegate keeps its observers until it stops them or is destroyed.
    commonInitDone() = false;
}

// --- Launch ------------------------------------------------------------------------------------

bool ZEAppDelegate::willFinishLaunching(platform::Application&, const platform::Dictionary& options)
{
    commonInitWithOptions(options);
    return true;
}

bool ZEAppDelegate::didFinishLaunching(platform::Application&, const platform::Dictionary& options)
{
    commonInitWithOptions(options);
    return true;
}

void ZEAppDelegate::commonInitWithOptions(const platform::Dictionary&)
{
    if (commonInitDone())
        return;
    // Set before the work starts, so a call that arrives while a step below is still running
    // returns at once instead of starting everything a second time.
    commonInitDone() = true;

    // A crash is taken to come from the stored places (a damaged archive would crash every launch),
    // so the next launch starts without them.
    services_.installUncaughtExceptionHandler([resetPlaces = services_.resetPlaces](const std::string&) {
        // The handler owns a copy of resetPlaces and does not refer to the delegate, so it can
        // still run after the delegate is gone.
        platform::Log::error(kAppDelegateLog, "ZEAppDelegate: Crashed! Resetting...");
        if (resetPlaces)
            resetPlaces();
    });
    setupAnalytics();
    services_.setGlobalUserAgent();
    services_.setupSettings();
    services_.setupAppearance();
    // A failed forecast download offers the retry alert from now on.
    ZEAlertView::offerForecastRetries();
    // The delegate first asks for a fetch in didBecomeActive, so registering during launch puts
    // the observers in place before that fetch can report back.
    startRemoteConfigListener();
    services_.registerAction(ams::AMS_GaugeStarted);
    if (window_) {
        // The root goes into the window before the introduction is presented over it. Without a
        // window this step is skipped, and the flag keeps the second launch callback from making
        // up for it.
        window_->setRootViewController(viewController_);
        window_->makeKeyAndVisible();
    }
    presentIntroViewControllerIfNotShown();
}

void ZEAppDelegate::setupAnalytics()
{
    services_.startAnalytics();
    services_.startCrashReporting();
    // Comes last because a completed activation reports an event, which would be dropped if the
    // trackers were not installed yet.
    logEventIfWatchAppIsInstalled();
}

void ZEAppDelegate::logEventIfWatchAppIsInstalled()
{
    if (!platform::WatchSession::isSupported())
        return;
    platform::WatchSession& session = platform::WatchSession::defaultSession();
    // The delegate is set before activate(), since the outcome is delivered to it through
    // activationDidCompleteWithState.
    session.setDelegate(std::static_pointer_cast<platform::WatchSessionDelegate>(shared_from_this()));
    session.activate();
}

void ZEAppDelegate::activationDidCompleteWithState(
    platform::WatchSession& session, platform::WatchSessionActivationState state, const std::optional<platform::Error>&)
{
    // The pairing is asked for only once the session is activated; any other state reports
    // nothing, and the error is not examined.
    if (state == platform::WatchSessionActivationState::Activated && session.isPaired())
        services_.trackEvent("apple_watch", "user_has_watch_paired");
}

void ZEAppDelegate::presentIntroViewControllerIfNotShown()
{
    if (services_.hasShownIntro() || !viewController_)
        return;
    // Built only after the checks above, so launches that do not need the introduction never load
    // its storyboard.
    std::shared_ptr<platform::ViewController> intro = services_.makeIntro();
    if (!intro)
        return;
    // Style and size have to be set before presenting. On a tablet the page becomes a 540 by 620
    // form sheet; elsewhere the controller keeps its own presentation style.
    if (services_.isPad()) {
        intro->setModalPresentationStyle(platform::ModalPresentationStyle::FormSheet);
        intro->setPreferredContentSize({kIntroPadWidth, kIntroPadHeight});
    }
    viewController_->presentViewController(intro, false);
}

// --- Life cycle --------------------------------------------------------------------------------

void ZEAppDelegate::didBecomeActive(platform::Application&)
{
    // The fetch reports later through the fetched notification, so the forecast refresh below does
    // not wait for new configuration values.
    services_.fetchRemoteConfig();
    updateForecastsIfNeeded();
}

void ZEAppDelegate::willResignActive(platform::Application&)
{
    // Saving here as well as in willTerminate means that a process killed in the background keeps
    // the changes made up to this point.
    services_.savePlaces();
}

void ZEAppDelegate::didEnterBackground(platform::Application&)
{
    services_.registerAction(ams::AMS_GaugeBackground);
}

void ZEAppDelegate::willEnterForeground(platform::Application&)
{
    services_.registerAction(ams::AMS_GaugeForeground);
    // The refresh stands on the left of && so that it runs whatever the restoration switch says.
    // With one stale place and restoration off, a phone steps back a screen; with restoration on,
    // or nothing queued, the user stays where they were.
    if (updateForecastsIfNeeded() && !services_.shouldRestoreState())
        popNavigationControllerIfPhone();
}

void ZEAppDelegate::willTerminate(platform::Application&)
{
    // Stopped first, so a fetch that completes during shutdown no longer reaches
    // remoteConfigFetched.
    stopRemoteConfigListener();
    services_.registerAction(ams::AMS_GaugeClosed);
    services_.savePlaces();
}

bool ZEAppDelegate::updateForecastsIfNeeded()
{
    return services_.startLoadingForecastsIfNeeded(services_.placesToRefresh());
}

void ZEAppDelegate::popNavigationControllerIfPhone()
{
    if (services_.isPad())
        return;
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(viewController_);
    if (!navigation)
        return;
    // Goes back one screen, where popToRootIfPhone clears the whole stack: list, place, detail
    // becomes list, place. Anything presented over the stack is dismissed as well, since it would
    // cover the screen popped to.
    navigation->popViewController(false);
    if (navigation->presentedViewController())
        navigation->dismissViewController(false);
}

void ZEAppDelegate::popToRootIfPhone()
{
    if (services_.isPad() || !window_)
        return;
    if (auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController()))
        navigation->popToRootViewController(false);
}

// --- Widget deep link --------------------------------------------------------------------------

bool ZEAppDelegate::openURL(platform::Application&, const std::string& url, const platform::Dictionary&)
{
    // The link counts as handled whatever it contains; one that cannot be parsed is treated like a
    // link without the parameter.
    handleOpenedFromWidgetWithUrl(url);
    return true;
}

std::shared_ptr<platform::ViewController> ZEAppDelegate::topOfRootNavigationStack() const
{
    if (!window_)
        return nullptr;
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(window_->rootViewController());
    if (!navigation || navigation->viewControllers().empty())
        return nullptr;
    return navigation->viewControllers().back();
}

bool ZEAppDelegate::isPlaceActiveForUrl(const std::string& value)
{
    // An empty value never counts as active, so a link without an address always takes the reset
    // path.
    if (value.empty() || !services_.placeAddressShownBy)
        return false;
    std::shared_ptr<platform::ViewController> top = topOfRootNavigationStack();
    if (!top)
        return false;
    // The service returns an optional: for a screen that is not a place detail it is empty, and an
    // empty optional never equals a string.
    return services_.placeAddressShownBy(top) == value;
}

void ZEAppDelegate::handleOpenedFromWidgetWithUrl(const std::string& url)
{
    // On a tablet the link changes nothing: neither the stack nor the selected place is touched.
    if (services_.isPad())
        return;
    // The link is outside input: it is only compared with the shown place, never used to find or
    // load anything.
    std::string value;
    if (auto components = platform::URLComponents::componentsWithString(url)) {
        if (auto items = components->queryItems()) {
            for (const platform::QueryItem& item : *items) {
                if (item.name == kZEWidgetURLParameter) {
                    // The first item with the name decides, and later duplicates are ignored. An
                    // item without a value gives the empty string, the same as a missing item.
                    value = item.value.value_or("");
                    break;
                }
            }
        }
    }
    if (isPlaceActiveForUrl(value)) {
        platform::Log::info(kAppDelegateLog, "No action necessary for deep link");
        return;
    }
    platform::Log::info(kAppDelegateLog, "Resetting view");
    popToRootIfPhone();
    // Without an address the user is left on the root screen and no place is opened.
    if (value.empty())
        return;
    platform::Log::info(kAppDelegateLog, "Reopening selected place");
    // After the unanimated pop to the root the last screen is also the first, so the top of the
    // stack is now the place list. Example: with B on screen, a link for A pops to the list and
    // opens its first row; with A on screen the function has already returned.
    if (auto list = topOfRootNavigationStack(); list && services_.openTopForecastPlaceFromDeepLink)
        services_.openTopForecastPlaceFromDeepLink(list);
}

// --- Remote configuration ----------------------------------------------------------------------

void ZEAppDelegate::startRemoteConfigListener()
{
    // The callbacks capture a weak pointer because the delegate owns the tokens: a strong one
    // would let the registration keep the delegate alive.
    std::weak_ptr<ZEAppDelegate> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    // No sender and no queue are given, so the callback is not moved to the main thread here;
    // remoteConfigFetched checks the thread itself.
    fetchedObserver_ = center.addObserver(kZESettingsManagerRemoteConfigFetchedNotification, nullptr, nullptr,
        [weak](const platform::Notification& notification) {
            if (auto self = weak.lock())
                self->remoteConfigFetched(notification);
        });
    activatedObserver_ = center.addObserver(kZESettingsManagerRemoteConfigActivatedNotification, nullptr, nullptr,
        [weak](const platform::Notification& notification) {
            if (auto self = weak.lock())
                self->remoteConfigActivated(notification);
        });
}

void ZEAppDelegate::stopRemoteConfigListener()
{
    // Releasing the tokens ends the observation. Resetting an empty pointer does nothing, so this
    // may run without a listener having been started.
    fetchedObserver_.reset();
    activatedObserver_.reset();
}

void ZEAppDelegate::remoteConfigFetched(const platform::Notification&)
{
    // A fetch completes on the remote configuration's own thread; activation posts notifications
    // and sets a user property that main-thread code reads, so it runs on the main thread.
    if (!platform::RunLoop::isMainThread()) {
        // The posted task holds the delegate weakly too: it may be destroyed before the main loop
        // gets to the task, which then does nothing.
        std::weak_ptr<ZEAppDelegate> weak = weak_from_this();
        platform::RunLoop::main().post([weak] {
            if (auto self = weak.lock())
                self->services_.activateRemoteConfig();
        });
        return;
    }
    services_.activateRemoteConfig();
}

// Nothing to update: the delegate keeps no copy of a remote setting and asks shouldRestoreState
// anew at each use.
void ZEAppDelegate::remoteConfigActivated(const platform::Notification&) {}

// --- State restoration -------------------------------------------------------------------------

bool ZEAppDelegate::shouldSaveApplicationState(platform::Application&, platform::KeyedArchiver&)
{
    const bool answer = services_.shouldRestoreState();
    platform::Log::info(kAppDelegateLog, std::string("shouldSaveApplicationState ") + yesNo(answer));
    return answer;
}

bool ZEAppDelegate::shouldRestoreApplicationState(platform::Application&, platform::KeyedUnarchiver&)
{
    // The same switch governs saving and restoring, so state saved while it was on is left unused
    // if it is off at the next launch.
    const bool answer = services_.shouldRestoreState();
    platform::Log::info(kAppDelegateLog, std::string("shouldRestoreApplicationState ") + yesNo(answer));
    return answer;
}

void ZEAppDelegate::willEncodeRestorableState(platform::Application&, platform::KeyedArchiver& coder)
{
    // Must use the same key as didDecodeRestorableState. With no window nothing is written, and
    // decoding then finds no root and keeps the built one.
    if (window_)
        coder.encodeObject(platform::CodedObject(window_->rootViewController()), kZERestorationRootKey);
}

void ZEAppDelegate::didDecodeRestorableState(platform::Application&, platform::KeyedUnarchiver& coder)
{
    if (!window_)
        return;
    auto root = coder.decodeObjectOfClassForKey<platform::ViewController>(kZERestorationRootKey);
    if (!root)
        return;
    // A navigation controller whose screens were all refused would show an empty screen: the root
    // built at launch stays then.
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(root);
    // Only a navigation controller can be refused for being empty; a root of another kind is
    // accepted as it is.
    if (navigation && navigation->viewControllers().empty()) {
        platform::Log::warning(kAppDelegateLog, "the saved screens could not be restored; starting from the place list");
        return;
    }
    // The restored root takes the built one's place everywhere, and what launch presented over the
    // built root (the introduction) moves over to it.
    std::shared_ptr<platform::ViewController> presented = viewController_ ? viewController_->presentedViewController() : nullptr;
    // The presented screen was fetched beforehand because dismissing detaches it from the old
    // root; the shared pointer keeps it alive until the new root presents it.
    if (presented)
        viewController_->dismissViewController(false);
    // Both references must change together: stepping back uses viewController_, while the deep
    // link and the next save use the window's root.
    viewController_ = root;
    window_->setRootViewController(root);
    if (presented)
        root->presentViewController(presented, false);
    // A root that is not a navigation controller counts as one screen; a stack of three logs 3.
    platform::Log::info(kAppDelegateLog, "restored " + std::to_string(navigation ? navigation->viewControllers().size() : 1)
            + " saved screens");
}
