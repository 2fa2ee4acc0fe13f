#pragma once
// ZEAppDelegate: the application's delegate. It starts everything once, in a fixed order, keeps the
// places' forecasts fresh whenever the application comes to the front, saves the place store when it
// leaves, answers the widget's deep link, reports a paired watch and decides about state restoration.
//
// Common initialisation (the first of the two launch callbacks; never again in the process):
//   1. the uncaught-exception handler (it resets the place store; the web-analytics tracker, started
//      next, keeps it and calls it after its own report);
//   2. analytics: the fan-out, the crash-reporting kit through the kit host, the watch probe;
//   3. the global user agent;  4. the settings;  5. the bar appearance;
//   6. the remote-configuration listener;  7. the audience action "gauge.STARTED";
//   8. the root screen in the key window;  9. the first-run introduction unless it was shown.
//
// Life cycle: become active → fetch remote configuration, refresh stale forecasts; resign active →
// save the places; background → "gauge.BACKGROUND"; foreground → "gauge.FOREGROUND", refresh, and on
// a phone step back one screen when something was stale and state is not restored; terminate →
// stop the listener, "gauge.CLOSED", save.
//
// State restoration, under the remote switch: the window's root is saved on leaving; at the next
// launch a saved root takes the built one's place, unless its navigation stack came back empty.
//
// What the delegate starts is reached through Services, so a test can put recording stand-ins in
// place of the real services (live() wires the real ones).
//
// Thread: main. Remote-configuration notifications may arrive on another thread; the work they ask
// for is moved to the main thread first.

#include "platform/core/NotificationCenter.h"
#include "platform/core/Value.h"
#include "platform/ui/application/Application.h"
#include "platform/watch/WatchSession.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZEForecastPlace;

namespace platform {
class ViewController;
class Window;
} // namespace platform

// The query item of the widget's link that carries the shown place's forecast address (spelled so).
inline constexpr const char* kZEWidgetURLParameter = "wiget_url_parameter";
inline constexpr const char* kZERestorationRootKey = "RootVC";

class ZEAppDelegate : public platform::ApplicationDelegate,
                      public platform::WatchSessionDelegate,
                      public std::enable_shared_from_this<ZEAppDelegate> {
public:
    using Place = std::shared_ptr<ZEForecastPlace>;

    // Everything the delegate starts or asks, one entry per collaborator.
    struct Services {
        std::function<void(platform::Application::UncaughtExceptionHandler)> installUncaughtExceptionHandler;
        std::function<void()> startAnalytics;
        std::function<void()> startCrashReporting;
        std::function<void()> setGlobalUserAgent;
        std::function<void()> setupSettings;
        std::function<void()> setupAppearance;
        std::function<void(const std::string& action)> registerAction;
        std::function<void(const std::string& action, const std::string& name)> trackEvent;
        std::function<void()> fetchRemoteConfig;
        std::function<bool()> activateRemoteConfig;
        std::function<bool()> shouldRestoreState;
        std::function<bool()> hasShownIntro;
        // The first page of the introduction (the storyboard "Intro"'s initial controller).
        std::function<std::shared_ptr<platform::ViewController>()> makeIntro;
        // The favourite (when there is one) followed by the recently visited places.
        std::function<std::vector<Place>()> placesToRefresh;
        // Queues those of `places` that need a new forecast; whether any download is queued.
        std::function<bool(const std::vector<Place>& places)> startLoadingForecastsIfNeeded;
        std::function<void()> savePlaces;
        std::function<void()> resetPlaces;
        // The forecast address of the place that `screen` shows when it is exactly a place-detail
        // screen; nothing for any other screen.
        std::function<std::optional<std::string>(const std::shared_ptr<platform::ViewController>& screen)> placeAddressShownBy;
        // Asks the place list to open its first row (the favourite).
        std::function<void(const std::shared_ptr<platform::ViewController>& list)> openTopForecastPlaceFromDeepLink;
        std::function<bool()> isPad;
    };

    // The app-measurement engine as far as the application uses it; each member null when the
    // program has no engine.
    struct Measurement {
        std::function<void(const std::string& name, const std::optional<platform::Dictionary>& parameters)> logEvent;
        std::function<void(const std::optional<std::string>& value, const std::string& name)> setUserProperty;
    };

    // The real services, the screens' entries excepted (placeAddressShownBy and
    // openTopForecastPlaceFromDeepLink are set by whoever makes the screens).
    static Services live(Measurement measurement);

    static std::shared_ptr<ZEAppDelegate> make(Services services);
    explicit ZEAppDelegate(Services services);
    ~ZEAppDelegate() override;

    const std::shared_ptr<platform::Window>& window() const { return window_; }
    void setWindow(std::shared_ptr<platform::Window> window) { window_ = std::move(window); }
    const std::shared_ptr<platform::ViewController>& viewController() const { return viewController_; }
    void setViewController(std::shared_ptr<platform::ViewController> controller) { viewController_ = std::move(controller); }

    // --- Application delegate --------------------------------------------------------------------
    bool willFinishLaunching(platform::Application& app, const platform::Dictionary& options) override;
    bool didFinishLaunching(platform::Application& app, const platform::Dictionary& options) override;
    void didBecomeActive(platform::Application& app) override;
    void willResignActive(platform::Application& app) override;
    void didEnterBackground(platform::Application& app) override;
    void willEnterForeground(platform::Application& app) override;
    void willTerminate(platform::Application& app) override;
    bool openURL(platform::Application& app, const std::string& url, const platform::Dictionary& options) override;
    bool shouldSaveApplicationState(platform::Application& app, platform::KeyedArchiver& coder) override;
    bool shouldRestoreApplicationState(platform::Application& app, platform::KeyedUnarchiver& coder) override;
    void willEncodeRestorableState(platform::Application& app, platform::KeyedArchiver& coder) override;
    void didDecodeRestorableState(platform::Application& app, platform::KeyedUnarchiver& coder) override;

    // --- Watch session ---------------------------------------------------------------------------
    void activationDidCompleteWithState(platform::WatchSession& session, platform::WatchSessionActivationState state,
        const std::optional<platform::Error>& error) override;

    // --- Own operations --------------------------------------------------------------------------
    // Runs the common initialisation once per process (see above); later calls do nothing.
    void commonInitWithOptions(const platform::Dictionary& options);
    void setupAnalytics();
    void popNavigationControllerIfPhone();
    void popToRootIfPhone();
    void presentIntroViewControllerIfNotShown();
    // Whether a forecast download is queued afterwards.
    bool updateForecastsIfNeeded();
    void handleOpenedFromWidgetWithUrl(const std::string& url);
    bool isPlaceActiveForUrl(const std::string& value);
    void logEventIfWatchAppIsInstalled();
    void startRemoteConfigListener();
    void stopRemoteConfigListener();
    void remoteConfigFetched(const platform::Notification& notification);
    void remoteConfigActivated(const platform::Notification& notification);

    // Forgets that the common initialisation ran (a new process, as tests need it).
    static void resetCommonInitForTesting();

private:
    // The last screen of the window's root navigation stack, or null.
    std::shared_ptr<platform::ViewController> topOfRootNavigationStack() const;

    Services services_;
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<platform::ViewController> viewController_;
    std::shared_ptr<platform::NotificationCenter::Token> fetchedObserver_;
    std::shared_ptr<platform::NotificationCenter::Token> activatedObserver_;
};
