/*
 * Moves one program object through launch, foreground, background and termination, turning each
 * step into an event. An event travels through the interceptors to the delegate; life-cycle steps
 * go by way of announce, which then posts a notification as well. The steps are guarded by the
 * launched and terminated flags and the current state, so a call out of turn does nothing.
 * Background tasks sit in a map under a mutex, because other threads may begin and end them while
 * the main thread expires them. The shared pointer, the exception handler and the previous
 * terminate handler are process-wide and belong to no instance.
 */
#include "platform/ui/application/Application.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/TypeName.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/net/NetworkActivityIndicator.h"
#include "platform/ui/application/StateRestoration.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/view/Window.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace platform {
namespace {
// Held in a function so that the pointer has one home: the constructor fills it, the destructor
// clears it, and shared() reads it.
Application*& sharedRef()
{
    static Application* shared = nullptr;
    return shared;
}

// Built on first use, so a handler can be set during static initialisation of another source file
// without meeting an unconstructed object.
Application::UncaughtExceptionHandler& handlerRef()
{
    static Application::UncaughtExceptionHandler handler;
    return handler;
}

// Null until the first setUncaughtExceptionHandler call, which stores here whatever handler
// std::set_terminate replaced.
std::terminate_handler previousTerminateHandler = nullptr;

// Hands an exception that nobody caught to the handler chain, then ends the process as the
// standard library would have.
[[noreturn]] void terminateWithUncaughtException()
{
    static bool reporting = false;
    // std::terminate can also be reached with no exception in flight; current_exception is then
    // null and nothing is reported.
    if (std::exception_ptr exception = std::current_exception(); exception && !reporting) {
        reporting = true; // a handler that throws again must not loop back here
        try {
            // Rethrowing is the way to get from an exception_ptr back to an object whose dynamic
            // type and what() can be read.
            std::rethrow_exception(exception);
        } catch (const std::exception& e) {
            Application::reportUncaughtException(strCat(qualifiedTypeName(typeid(e)), ": ", e.what()));
        } catch (...) {
            Application::reportUncaughtException("an exception of unknown type");
        }
    }
    // Runs on the re-entered path too, so the process still ends when reporting failed. The abort
    // below covers a previous handler that returns.
    if (previousTerminateHandler)
        previousTerminateHandler();
    std::abort();
}

// Null means the event has no notification, and announce then posts nothing.
const char* notificationName(ApplicationEvent::Kind kind)
{
    switch (kind) {
    case ApplicationEvent::Kind::DidBecomeActive: return kApplicationDidBecomeActiveNotification;
    case ApplicationEvent::Kind::WillResignActive: return kApplicationWillResignActiveNotification;
    case ApplicationEvent::Kind::DidEnterBackground: return kApplicationDidEnterBackgroundNotification;
    case ApplicationEvent::Kind::WillEnterForeground: return kApplicationWillEnterForegroundNotification;
    case ApplicationEvent::Kind::WillTerminate: return kApplicationWillTerminateNotification;
    case ApplicationEvent::Kind::DidReceiveMemoryWarning: return kApplicationDidReceiveMemoryWarningNotification;
    default: return nullptr;
    }
}
} // namespace

const char* toString(ApplicationEvent::Kind kind)
{
    // There is no default case, so compilers that check enum switches can point out a new kind
    // without a name. The "?" is reached only by a value outside the enumeration.
    switch (kind) {
    case ApplicationEvent::Kind::WillFinishLaunching: return "willFinishLaunching";
    case ApplicationEvent::Kind::DidFinishLaunching: return "didFinishLaunching";
    case ApplicationEvent::Kind::DidBecomeActive: return "didBecomeActive";
    case ApplicationEvent::Kind::WillResignActive: return "willResignActive";
    case ApplicationEvent::Kind::DidEnterBackground: return "didEnterBackground";
    case ApplicationEvent::Kind::WillEnterForeground: return "willEnterForeground";
    case ApplicationEvent::Kind::WillTerminate: return "willTerminate";
    case ApplicationEvent::Kind::OpenURL: return "openURL";
    case ApplicationEvent::Kind::DidReceiveMemoryWarning: return "didReceiveMemoryWarning";
    case ApplicationEvent::Kind::ContinueUserActivity: return "continueUserActivity";
    case ApplicationEvent::Kind::HandleEventsForBackgroundURLSession: return "handleEventsForBackgroundURLSession";
    case ApplicationEvent::Kind::DidRegisterForRemoteNotifications: return "didRegisterForRemoteNotifications";
    case ApplicationEvent::Kind::DidFailToRegisterForRemoteNotifications: return "didFailToRegisterForRemoteNotifications";
    }
    return "?";
}

Application::Application(std::shared_ptr<ApplicationDelegate> delegate) : delegate_(std::move(delegate))
{
    // A second object still works for those who hold it, but shared() and the network indicator
    // stay with the first.
    if (sharedRef())
        Log::error("Application", "A second application object was made; the first stays the shared one");
    else {
        sharedRef() = this;
        // Downloads switch the indicator without knowing of the application; it is shown here.
        NetworkActivityIndicator::setDisplay([this](bool visible) { setNetworkActivityIndicatorVisible(visible); });
    }
}

Application::~Application()
{
    // Only the shared object undoes the registration, so destroying a second one leaves the first
    // in place. The display callback captured this object and has to go before the object does.
    if (sharedRef() == this) {
        NetworkActivityIndicator::setDisplay({});
        sharedRef() = nullptr;
    }
}

Application* Application::shared() { return sharedRef(); }

// The end of the interceptor chain. Delegate calls without an answer of their own report true,
// which is what the innermost `forward` then returns.
bool Application::deliver(const ApplicationEvent& event)
{
    if (!delegate_) {
        // With no delegate to take over the completion handler, it is called here, so whoever
        // waits for it is not left hanging.
        if (event.kind == ApplicationEvent::Kind::HandleEventsForBackgroundURLSession && event.completionHandler)
            event.completionHandler();
        // Without a delegate a launch is accepted, but a link or an activity counts as not
        // handled.
        return event.kind != ApplicationEvent::Kind::OpenURL && event.kind != ApplicationEvent::Kind::ContinueUserActivity;
    }
    switch (event.kind) {
    case ApplicationEvent::Kind::WillFinishLaunching: return delegate_->willFinishLaunching(*this, event.options);
    case ApplicationEvent::Kind::DidFinishLaunching: return delegate_->didFinishLaunching(*this, event.options);
    case ApplicationEvent::Kind::DidBecomeActive: delegate_->didBecomeActive(*this); return true;
    case ApplicationEvent::Kind::WillResignActive: delegate_->willResignActive(*this); return true;
    case ApplicationEvent::Kind::DidEnterBackground: delegate_->didEnterBackground(*this); return true;
    case ApplicationEvent::Kind::WillEnterForeground: delegate_->willEnterForeground(*this); return true;
    case ApplicationEvent::Kind::WillTerminate: delegate_->willTerminate(*this); return true;
    case ApplicationEvent::Kind::OpenURL: return delegate_->openURL(*this, event.url, event.options);
    case ApplicationEvent::Kind::DidReceiveMemoryWarning: delegate_->didReceiveMemoryWarning(*this); return true;
    case ApplicationEvent::Kind::ContinueUserActivity: return delegate_->continueUserActivity(*this, event.activity);
    case ApplicationEvent::Kind::HandleEventsForBackgroundURLSession:
        delegate_->handleEventsForBackgroundURLSession(*this, event.sessionIdentifier, event.completionHandler);
        return true;
    case ApplicationEvent::Kind::DidRegisterForRemoteNotifications:
        delegate_->didRegisterForRemoteNotificationsWithDeviceToken(*this, event.deviceToken);
        return true;
    case ApplicationEvent::Kind::DidFailToRegisterForRemoteNotifications:
        delegate_->didFailToRegisterForRemoteNotificationsWithError(*this, event.error.value_or(Error()));
        return true;
    }
    return true;
}

bool Application::dispatch(const ApplicationEvent& event)
{
    // A copy: an interceptor may add or remove interceptors while the call travels.
    const std::vector<std::pair<int, Interceptor>> chain = interceptors_;
    // `index` counts the interceptors still to run. With two installed, step(2) calls the newer,
    // its `forward` is step(1) and calls the older, and that one's `forward` is step(0), the
    // delegate. An interceptor that doesn't forward ends the journey there. `forward` refers to
    // this local function, so it must not be kept and called after dispatch returns.
    std::function<bool(size_t)> step = [&](size_t index) -> bool {
        if (index == 0)
            return deliver(event);
        return chain[index - 1].second(*this, event, [&step, index] { return step(index - 1); });
    };
    return step(chain.size());
}

int Application::addInterceptor(Interceptor interceptor)
{
    // Ids start at 1 and are not reused after a removal, so an old id cannot remove a later
    // interceptor.
    const int id = nextInterceptorId_++;
    interceptors_.emplace_back(id, std::move(interceptor));
    return id;
}

void Application::removeInterceptor(int id)
{
    // The others keep their order, and with it their place in the chain; an unknown id changes
    // nothing.
    std::erase_if(interceptors_, [id](const auto& entry) { return entry.first == id; });
}

// The answer of the chain is ignored: the notification goes out even when an interceptor kept the
// call from the delegate.
void Application::announce(ApplicationEvent::Kind kind)
{
    dispatch(ApplicationEvent(kind));
    if (const char* name = notificationName(kind))
        NotificationCenter::defaultCenter().post(name);
}

bool Application::launch(const Dictionary& options)
{
    if (launched_)
        return false;
    // Set before the first delegate call and kept when the launch is refused, so launch runs at
    // most once per object.
    launched_ = true;
    // The system empties a phone application's tmp folder while it does not run; here, a launch
    // removes what writers killed mid-way left there (a download's file, say), and only that: files
    // of running processes and of other names stay.
    TemporaryFile::removeStaleFiles(Container::temporaryPath());
    // A refusal stops everything that follows: no restoration, no didFinishLaunching, and the
    // state stays Inactive.
    if (!dispatch(ApplicationEvent(ApplicationEvent::Kind::WillFinishLaunching, options)))
        return false;
    // A failed restoration is only logged; the launch goes on with the interface the delegate
    // builds.
    if (Result<bool> restored = StateRestoration::restoreApplicationState(*this); !restored)
        Log::error("Application", strCat("Could not restore the saved state: ", restored.error().localizedDescription()));
    const bool finished = dispatch(ApplicationEvent(ApplicationEvent::Kind::DidFinishLaunching, options));
    // Opened by a link: the link follows the launch, before the application is active.
    if (const Value* url = options.find(kApplicationLaunchOptionsURLKey); finished && url && url->asString())
        dispatch(ApplicationEvent(ApplicationEvent::Kind::OpenURL, options, *url->asString()));
    // Reached even when didFinishLaunching answered false; that answer only holds back the link
    // and becomes the return value.
    becomeActive();
    return finished;
}

void Application::resignActive()
{
    if (state_ != ApplicationState::Active)
        return;
    // Announced before the state changes, so the delegate and observers still read Active here.
    // becomeActive does the reverse and changes the state first.
    announce(ApplicationEvent::Kind::WillResignActive);
    state_ = ApplicationState::Inactive;
}

void Application::becomeActive()
{
    // Active is entered from Inactive alone, so a call from the background has no effect;
    // enterForeground has to pass through Inactive first.
    if (!launched_ || terminated_ || state_ != ApplicationState::Inactive)
        return;
    state_ = ApplicationState::Active;
    announce(ApplicationEvent::Kind::DidBecomeActive);
}

void Application::enterBackground()
{
    if (!launched_ || terminated_ || state_ == ApplicationState::Background)
        return;
    // Does nothing when already Inactive, so willResignActive is not sent twice after an
    // interruption.
    resignActive();
    state_ = ApplicationState::Background;
    // The deadline and timer are set before the announcement, so a delegate that asks for the
    // remaining time in didEnterBackground gets a real figure. Entered at 1000 seconds, the
    // deadline is 1180, and at 1060 there are 120 left.
    backgroundDeadline_ = Clock::current().monotonicSeconds() + kBackgroundTimeAllowance;
    backgroundTimer_.start(kBackgroundTimeAllowance, Timer::Repeats::No, [this] { backgroundTimeRanOut(); });
    announce(ApplicationEvent::Kind::DidEnterBackground);
    // Saved last, so that changes the delegate makes in didEnterBackground are part of the saved
    // state.
    if (Result<bool> saved = StateRestoration::saveApplicationState(*this); !saved)
        Log::error("Application", strCat("Could not save the state: ", saved.error().localizedDescription()));
}

void Application::enterForeground()
{
    // No check for launched_ is needed: Background is set only by enterBackground, which requires
    // a launch.
    if (terminated_ || state_ != ApplicationState::Background)
        return;
    // Stopped first, so the allowance cannot run out and end tasks once the application is on its
    // way to the front.
    backgroundTimer_.invalidate();
    backgroundDeadline_ = std::numeric_limits<double>::max();
    {
        std::lock_guard lock(backgroundMutex_);
        // From here beginBackgroundTask accepts work again, even if the last stay in the
        // background used up its time.
        backgroundTimeExpired_ = false;
    }
    announce(ApplicationEvent::Kind::WillEnterForeground);
    state_ = ApplicationState::Inactive;
    becomeActive();
}

void Application::terminate()
{
    if (!launched_ || terminated_)
        return;
    // Must come before terminated_ is set, since enterBackground returns at once on a terminated
    // application and the state would go unsaved.
    enterBackground();
    // enterBackground may just have started this timer, and nothing should expire after
    // termination.
    backgroundTimer_.invalidate();
    // Set before the announcement, so a life-cycle step called from willTerminate does nothing.
    terminated_ = true;
    announce(ApplicationEvent::Kind::WillTerminate);
    if (terminationHandler_) {
        // Moved out first: the handler may well destroy whoever owns this application.
        std::function<void()> handler = std::move(terminationHandler_);
        handler();
    }
}

void Application::receiveMemoryWarning()
{
    if (launched_ && !terminated_)
        announce(ApplicationEvent::Kind::DidReceiveMemoryWarning);
}

// Links coming in go to the delegate through here; openURL below sends links out through the
// installed opener.
bool Application::receiveOpenURL(const std::string& url, const Dictionary& options)
{
    if (terminated_)
        return false;
    return dispatch(ApplicationEvent(ApplicationEvent::Kind::OpenURL, options, url));
}

void Application::setURLOpener(std::function<bool(const std::string&)> canOpen, URLOpener open)
{
    canOpenURL_ = std::move(canOpen);
    openURL_ = std::move(open);
}

bool Application::canOpenURL(const std::string& url) const { return canOpenURL_ && canOpenURL_(url); }

bool Application::openURL(const std::string& url)
{
    // `canOpen` is asked every time, so an opener installed without one opens nothing.
    if (!openURL_ || !canOpenURL(url)) {
        Log::info("Application", "No application here opens this link");
        return false;
    }
    return openURL_(url);
}

bool Application::continueUserActivity(const UserActivity& activity)
{
    if (terminated_)
        return false;
    ApplicationEvent event(ApplicationEvent::Kind::ContinueUserActivity);
    event.activity = activity;
    return dispatch(event);
}

void Application::handleEventsForBackgroundURLSession(const std::string& identifier,
                                                      std::function<void()> completionHandler)
{
    if (terminated_)
        return;
    ApplicationEvent event(ApplicationEvent::Kind::HandleEventsForBackgroundURLSession);
    event.sessionIdentifier = identifier;
    event.completionHandler = std::move(completionHandler);
    dispatch(event);
}

void Application::registerForRemoteNotifications()
{
    // Answered on a later turn, as the platform answers after asking its push service.
    RunLoop::main().post([] {
        // Looked up when the turn comes instead of capturing this, because the application may
        // have been destroyed in between.
        if (Application* app = Application::shared())
            app->failToRegisterForRemoteNotifications(
                Error::make(kRemoteNotificationsErrorDomain, kRemoteNotificationsUnsupported,
                            "remote notifications are not supported on this system"));
    });
}

void Application::deliverRemoteNotificationsDeviceToken(const Data& token)
{
    ApplicationEvent event(ApplicationEvent::Kind::DidRegisterForRemoteNotifications);
    event.deviceToken = token;
    dispatch(event);
}

void Application::failToRegisterForRemoteNotifications(const Error& error)
{
    ApplicationEvent event(ApplicationEvent::Kind::DidFailToRegisterForRemoteNotifications);
    event.error = error;
    dispatch(event);
}

Application::BackgroundTaskId Application::beginBackgroundTask(std::string name, std::function<void()> expirationHandler)
{
    std::unique_lock lock(backgroundMutex_);
    // Set and read under the same mutex, so no task can slip in between the moment time runs out
    // and the copy of open tasks made there.
    if (backgroundTimeExpired_) {
        lock.unlock();
        Log::warning("Application", strCat("Background task \"", name, "\" not started: the background time has run out"));
        return kBackgroundTaskInvalid;
    }
    // Counting starts at 1, which keeps 0 free for kBackgroundTaskInvalid. Rising ids also keep
    // the map in the order the tasks began.
    const BackgroundTaskId id = nextTaskId_++;
    backgroundTasks_[id] = {std::move(name), std::move(expirationHandler)};
    return id;
}

void Application::endBackgroundTask(BackgroundTaskId id)
{
    // Taken out under the lock but released after it: the handler's captures may end tasks too.
    decltype(backgroundTasks_)::node_type ended;
    {
        std::lock_guard lock(backgroundMutex_);
        // extract hands over the whole map node, or an empty one for an unknown id, so nothing is
        // destroyed while the mutex is held.
        ended = backgroundTasks_.extract(id);
    }
    if (!ended) {
        Log::warning("Application", strCat("Ending background task ", id, ", which is not running"));
        return;
    }
    // Tasks end on any thread; the main loop may be waiting for the last of them to go.
    if (!RunLoop::isMainThread())
        RunLoop::main().post([] {});
}

size_t Application::backgroundTaskCount() const
{
    std::lock_guard lock(backgroundMutex_);
    return backgroundTasks_.size();
}

std::vector<std::string> Application::backgroundTaskNames() const
{
    std::lock_guard lock(backgroundMutex_);
    std::vector<std::string> names;
    names.reserve(backgroundTasks_.size());
    for (const auto& [id, task] : backgroundTasks_)
        names.push_back(task.first);
    return names;
}

double Application::backgroundTimeRemaining() const
{
    // The largest double marks that no countdown is running and is passed on as it is.
    if (backgroundDeadline_ == std::numeric_limits<double>::max())
        return backgroundDeadline_;
    return std::max(0.0, backgroundDeadline_ - Clock::current().monotonicSeconds());
}

// The timer is stopped first so that it doesn't fire later for a period already run out.
void Application::expireBackgroundTasks()
{
    backgroundTimer_.invalidate();
    backgroundTimeRanOut();
}

void Application::backgroundTimeRanOut()
{
    decltype(backgroundTasks_) open;
    {
        std::lock_guard lock(backgroundMutex_);
        if (state_ == ApplicationState::Background)
            backgroundTimeExpired_ = true;
        // Handlers usually end their own task, so they run on a copy of what is open now, unlocked.
        open = backgroundTasks_;
    }
    // Moves the deadline to now, so the remaining time reads 0 even when expiry was forced early,
    // say at 1060 with a deadline of 1180.
    if (state_ == ApplicationState::Background)
        backgroundDeadline_ = Clock::current().monotonicSeconds();
    for (const auto& [id, task] : open) {
        // Looked up again for each task, because an earlier handler may have ended it. If the
        // handler of task 1 also ends task 2, the handler of task 2 is skipped.
        bool stillOpen = false;
        {
            std::lock_guard lock(backgroundMutex_);
            stillOpen = backgroundTasks_.contains(id);
        }
        if (stillOpen && task.second)
            task.second();
    }
    decltype(backgroundTasks_) left;
    {
        std::lock_guard lock(backgroundMutex_);
        // Swapping empties the shared map in one short step; logging and releasing the handlers'
        // captures then happen without the lock, so those captures may call back into the task
        // methods.
        left.swap(backgroundTasks_);
    }
    for (const auto& [id, task] : left)
        Log::error("Application", strCat("Background task \"", task.first, "\" (", id,
                                         ") was still running when its time ran out; ending it"));
}

namespace {
std::shared_ptr<ViewController> controllerInChargeOfKeyWindow()
{
    std::shared_ptr<Window> window = Window::keyWindow();
    return window ? window->controllerInCharge() : nullptr;
}
} // namespace

StatusBarStyle Application::statusBarStyle() const
{
    std::shared_ptr<ViewController> controller = controllerInChargeOfKeyWindow();
    // The stored style counts only while no controller is in charge; otherwise the controller's
    // preference wins.
    return controller ? controller->preferredStatusBarStyle() : statusBarStyle_;
}

bool Application::isStatusBarHidden() const
{
    std::shared_ptr<ViewController> controller = controllerInChargeOfKeyWindow();
    // No stored value stands behind this one: without a controller the bar is shown.
    return controller && controller->prefersStatusBarHidden();
}

InterfaceOrientation Application::statusBarOrientation() const
{
    std::shared_ptr<Window> window = Window::keyWindow();
    return window ? window->interfaceOrientation() : InterfaceOrientation::Portrait;
}

Application::UncaughtExceptionHandler Application::setUncaughtExceptionHandler(UncaughtExceptionHandler handler)
{
    // A static initialiser runs once however often handlers are set. A second std::set_terminate
    // would return our own function as the previous one, and it would then call itself without
    // end.
    static const bool routed = [] {
        previousTerminateHandler = std::set_terminate(terminateWithUncaughtException);
        return true;
    }();
    (void)routed;
    // The first caller gets an empty function back, so it has to be tested before it is called on.
    return std::exchange(handlerRef(), std::move(handler));
}

const Application::UncaughtExceptionHandler& Application::uncaughtExceptionHandler() { return handlerRef(); }

void Application::reportUncaughtException(const std::string& description)
{
    // Logged before the handler runs, so the description is recorded even if the handler fails or
    // none is set.
    Log::error("Application", "Uncaught exception: " + description);
    if (const UncaughtExceptionHandler& handler = handlerRef())
        handler(description);
}

} // namespace platform
