#pragma once
// Application: the running program's object. It owns the delegate's view of the life cycle and
// walks it through the platform's sequence:
//
//   launch()            willFinishLaunching, didFinishLaunching, openURL (when the options carry
//                       kApplicationLaunchOptionsURLKey and both launch calls said yes), didBecomeActive
//   resignActive()      willResignActive (an interruption: the application stays in front)
//   becomeActive()      didBecomeActive (the interruption is over)
//   enterBackground()   willResignActive (when active), didEnterBackground
//   enterForeground()   willEnterForeground, didBecomeActive
//   terminate()         willResignActive and didEnterBackground as needed, then willTerminate
//   receiveOpenURL(url) openURL, answered by the delegate (the application is opened by a link)
//   continueUserActivity(activity)  continueUserActivity (a web link handed over), answered
//   handleEventsForBackgroundURLSession(identifier, completion)  the same name
//   receiveMemoryWarning()  didReceiveMemoryWarning
//   registerForRemoteNotifications()  later, on the main run loop: didFailToRegisterForRemote-
//                       Notifications (there is no push service here); tests and the driver hand a
//                       device token in with deliverRemoteNotificationsDeviceToken
//
// After the delegate has seen a step, the application posts the platform's notification for it on
// the default notification centre (kApplicationDidBecomeActiveNotification and its siblings, with no
// sender), so that services which only observe notifications follow the life cycle too.
//
// State restoration (StateRestoration.h) runs inside that sequence: launch restores the saved
// interface state between willFinishLaunching and didFinishLaunching, and entering the background
// saves it after didEnterBackground, each only when the delegate agrees. Its delegate calls do not
// pass through the interceptors.
//
// Interceptors stand in for run-time method swapping: a service library installs one to see each
// delegate call first; it must call `forward` to pass the call on (to the interceptor installed
// before it, and finally to the delegate). The one installed last runs first, as the last swap does.
//
// Thread: main thread.

#include "platform/core/Error.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Value.h"
#include "platform/ui/application/Orientation.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Application;
class KeyedArchiver;
class KeyedUnarchiver;
class ViewController;

enum class ApplicationState { Inactive, Active, Background };

// Launch option: the URL (a string) the application was opened with.
inline constexpr const char* kApplicationLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";

inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

// Error of registerForRemoteNotifications where no push service exists (the platform's code for a
// device without one).
inline constexpr const char* kRemoteNotificationsErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::int64_t kRemoteNotificationsUnsupported = 3010;

// Work the user began elsewhere and continues here: a web link (universal link) opened by the app.
struct UserActivity {
    std::string activityType; // "NSUserActivityTypeBrowsingWeb" for web links
    std::string webpageURL;
};
inline constexpr const char* kUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool willFinishLaunching(Application& /*app*/, const Dictionary& /*options*/) { return true; }
    virtual bool didFinishLaunching(Application& /*app*/, const Dictionary& /*options*/) { return true; }
    virtual void didBecomeActive(Application& /*app*/) {}
    virtual void willResignActive(Application& /*app*/) {}
    virtual void didEnterBackground(Application& /*app*/) {}
    virtual void willEnterForeground(Application& /*app*/) {}
    virtual void willTerminate(Application& /*app*/) {}
    virtual void didReceiveMemoryWarning(Application& /*app*/) {}
    virtual bool openURL(Application& /*app*/, const std::string& /*url*/, const Dictionary& /*options*/) { return false; }
    virtual bool continueUserActivity(Application& /*app*/, const UserActivity& /*activity*/) { return false; }
    // The delegate calls `completionHandler` once it has handled the session's events (the default
    // calls it at once).
    virtual void handleEventsForBackgroundURLSession(Application& /*app*/, const std::string& /*identifier*/,
                                                     const std::function<void()>& completionHandler)
    {
        if (completionHandler)
            completionHandler();
    }
    virtual void didRegisterForRemoteNotificationsWithDeviceToken(Application& /*app*/, const Data& /*token*/) {}
    virtual void didFailToRegisterForRemoteNotificationsWithError(Application& /*app*/, const Error& /*error*/) {}

    // State restoration: both default to no, so an application opts in.
    virtual bool shouldSaveApplicationState(Application& /*app*/, KeyedArchiver& /*coder*/) { return false; }
    virtual bool shouldRestoreApplicationState(Application& /*app*/, KeyedUnarchiver& /*coder*/) { return false; }
    virtual void willEncodeRestorableState(Application& /*app*/, KeyedArchiver& /*coder*/) {}
    virtual void didDecodeRestorableState(Application& /*app*/, KeyedUnarchiver& /*coder*/) {}
    // Makes the controller of a saved record that names no restoration class; `identifierPath` is
    // its restoration identifier and its ancestors', outermost first. Null leaves it out.
    virtual std::shared_ptr<ViewController> viewControllerWithRestorationIdentifierPath(
        Application& /*app*/, const std::vector<std::string>& /*identifierPath*/, KeyedUnarchiver& /*coder*/)
    {
        return nullptr;
    }
};

// One delegate call on its way through the interceptors.
struct ApplicationEvent {
    enum class Kind { WillFinishLaunching, DidFinishLaunching, DidBecomeActive, WillResignActive,
                      DidEnterBackground, WillEnterForeground, WillTerminate, OpenURL, DidReceiveMemoryWarning,
                      ContinueUserActivity, HandleEventsForBackgroundURLSession,
                      DidRegisterForRemoteNotifications, DidFailToRegisterForRemoteNotifications };
    explicit ApplicationEvent(Kind k, Dictionary o = {}, std::string u = {})
        : kind(k), options(std::move(o)), url(std::move(u))
    {
    }
    Kind kind;
    Dictionary options;
    std::string url;                       // OpenURL
    UserActivity activity;                 // ContinueUserActivity
    std::string sessionIdentifier;         // HandleEventsForBackgroundURLSession
    std::function<void()> completionHandler; // HandleEventsForBackgroundURLSession
    Data deviceToken;                      // DidRegisterForRemoteNotifications
    std::optional<Error> error;            // DidFailToRegisterForRemoteNotifications
};
const char* toString(ApplicationEvent::Kind kind);

class Application {
public:
    // `forward` passes the call on and returns the answer of those after (true for calls that have
    // no answer); the interceptor returns the answer it wants the caller to see.
    using Interceptor = std::function<bool(Application&, const ApplicationEvent&, const std::function<bool()>& forward)>;
    using UncaughtExceptionHandler = std::function<void(const std::string& description)>;

    explicit Application(std::shared_ptr<ApplicationDelegate> delegate);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The live application; null when none.
    static Application* shared();

    const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }
    ApplicationState applicationState() const { return state_; }

    // Returns what didFinishLaunching answered (false when willFinishLaunching said no).
    bool launch(const Dictionary& options = {});
    // Each step does nothing when the application is not in the state the step starts from.
    void resignActive();
    void becomeActive();
    void enterBackground();
    void enterForeground();
    void terminate();
    bool isTerminated() const { return terminated_; }
    bool receiveOpenURL(const std::string& url, const Dictionary& options = {});
    bool continueUserActivity(const UserActivity& activity);
    void handleEventsForBackgroundURLSession(const std::string& identifier, std::function<void()> completionHandler);
    void receiveMemoryWarning();

    // Remote notifications. No push service exists here: registering fails (asynchronously, as the
    // platform answers) with kRemoteNotificationsUnsupported. A test or the driver stands in for
    // the service with the deliver/fail calls, which reach the delegate through the interceptors.
    void registerForRemoteNotifications();
    void deliverRemoteNotificationsDeviceToken(const Data& token);
    void failToRegisterForRemoteNotifications(const Error& error);

    // Opening a link elsewhere (a web site in the browser): Linux gives this application no
    // other application to hand it to, so links go to the URL opener a program or test installs;
    // without one nothing can be opened (as in an extension) and both answer false.
    using URLOpener = std::function<bool(const std::string& url)>;
    // `canOpen` answers canOpenURL; `open` opens and answers whether it did.
    void setURLOpener(std::function<bool(const std::string&)> canOpen, URLOpener open);
    bool canOpenURL(const std::string& url) const;
    bool openURL(const std::string& url);

    // Called once, after willTerminate, where the platform would end the process. The driver stops
    // the main run loop here; without a handler terminate() only walks the sequence.
    void setTerminationHandler(std::function<void()> handler) { terminationHandler_ = std::move(handler); }

    // Returns an id for removeInterceptor.
    int addInterceptor(Interceptor interceptor);
    void removeInterceptor(int id);

    // Background tasks: the work the application finishes after going to the background. Entering
    // the background starts kBackgroundTimeAllowance seconds on the clock; when they run out, the
    // expiration handlers of the tasks still open are called on the main thread (each should end
    // its task), and tasks left open after that are ended with an error line, as the platform would
    // end the process. Coming back to the front stops the count.
    // beginBackgroundTask, endBackgroundTask and backgroundTaskCount may be called from any thread:
    // services end their tasks from their own queues.
    using BackgroundTaskId = std::uint64_t;
    static constexpr BackgroundTaskId kBackgroundTaskInvalid = 0;
    static constexpr double kBackgroundTimeAllowance = 180.0;
    // Returns a token for endBackgroundTask; kBackgroundTaskInvalid once the background time has
    // run out (the handler is then never called).
    BackgroundTaskId beginBackgroundTask(std::string name, std::function<void()> expirationHandler = {});
    // Ending an unknown or already ended task logs a warning and does nothing else.
    void endBackgroundTask(BackgroundTaskId id);
    size_t backgroundTaskCount() const;
    // The names the open tasks were begun with, in the order they began.
    std::vector<std::string> backgroundTaskNames() const;
    // Seconds left before the background tasks expire; the largest double while in front.
    double backgroundTimeRemaining() const;
    // Runs out the background time now, as the system does when it needs the time back.
    void expireBackgroundTasks();

    // One switch for the whole system, not a counter: with two downloads at once, the first to
    // switch it off switches it off for both, as on the platform.
    void setNetworkActivityIndicatorVisible(bool visible) { networkActivityIndicatorVisible_ = visible; }
    bool isNetworkActivityIndicatorVisible() const { return networkActivityIndicatorVisible_; }
    // The status bar follows the controller in charge of the key window (its preferredStatusBarStyle
    // and prefersStatusBarHidden), as with controller-based status bar appearance; without a key
    // window with a root controller, the style set here and shown.
    StatusBarStyle statusBarStyle() const;
    void setStatusBarStyle(StatusBarStyle style) { statusBarStyle_ = style; }
    bool isStatusBarHidden() const;
    // The way the interface is drawn: the key window's orientation (portrait without one).
    InterfaceOrientation statusBarOrientation() const;

    // The uncaught-exception handler chain: setting returns the previous handler so the new one can
    // call it on. Setting the first handler also routes exceptions that escape to std::terminate
    // through reportUncaughtException (with the exception's what()), before the process aborts.
    static UncaughtExceptionHandler setUncaughtExceptionHandler(UncaughtExceptionHandler handler);
    static const UncaughtExceptionHandler& uncaughtExceptionHandler();
    // Hands `description` to the handler (what the terminate path does with an uncaught exception).
    static void reportUncaughtException(const std::string& description);

private:
    bool dispatch(const ApplicationEvent& event);
    bool deliver(const ApplicationEvent& event);
    // Dispatches a call that has no answer, then posts its notification.
    void announce(ApplicationEvent::Kind kind);
    void backgroundTimeRanOut();

    std::shared_ptr<ApplicationDelegate> delegate_;
    ApplicationState state_ = ApplicationState::Inactive;
    bool launched_ = false;
    bool terminated_ = false;
    std::vector<std::pair<int, Interceptor>> interceptors_;
    int nextInterceptorId_ = 1;
    // State below is protected by backgroundMutex_.
    mutable std::mutex backgroundMutex_;
    std::map<BackgroundTaskId, std::pair<std::string, std::function<void()>>> backgroundTasks_;
    BackgroundTaskId nextTaskId_ = 1;
    bool backgroundTimeExpired_ = false;
    // End of state protected by backgroundMutex_.
    bool networkActivityIndicatorVisible_ = false;
    StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
    std::function<void()> terminationHandler_;
    std::function<bool(const std::string&)> canOpenURL_;
    URLOpener openURL_;
    double backgroundDeadline_ = std::numeric_limits<double>::max(); // clock's monotonic seconds
    Timer backgroundTimer_;
};

} // namespace platform
