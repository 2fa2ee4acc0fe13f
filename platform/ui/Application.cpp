/*
 * Tracks an application's life cycle and carries its events through a chain of interceptors to a
 * delegate. Methods such as launch and enterBackground check launched_, terminated_ and state_,
 * then hand an event to dispatch, which ends in deliver unless an interceptor stops it. Background
 * tasks and the network activity count are kept per object. The shared application pointer and the
 * uncaught exception handler are process-wide.
 */
#include "platform/ui/Application.h"

#include "platform/core/Log.h"

#include <algorithm>

namespace platform {
namespace {
Application*& sharedRef()
{
    // A function-local static is initialised on first use, so it works even when called while
    // other static objects are being constructed.
    static Application* shared = nullptr;
    return shared;
}

Application::UncaughtExceptionHandler& handlerRef()
{
    static Application::UncaughtExceptionHandler handler;
    return handler;
}
} // namespace

const char* toString(ApplicationEvent::Kind kind)
{
    switch (kind) {
    case ApplicationEvent::Kind::WillFinishLaunching: return "willFinishLaunching";
    case ApplicationEvent::Kind::DidFinishLaunching: return "didFinishLaunching";
    case ApplicationEvent::Kind::DidBecomeActive: return "didBecomeActive";
    case ApplicationEvent::Kind::WillResignActive: return "willResignActive";
    case ApplicationEvent::Kind::DidEnterBackground: return "didEnterBackground";
    case ApplicationEvent::Kind::WillEnterForeground: return "willEnterForeground";
    case ApplicationEvent::Kind::WillTerminate: return "willTerminate";
    case ApplicationEvent::Kind::OpenURL: return "openURL";
    }
    return "?";
}

Application::Application(std::shared_ptr<ApplicationDelegate> delegate) : delegate_(std::move(delegate))
{
    if (sharedRef())
        Log::error("Application", "A second application object was made; the first stays the shared one");
    else
        sharedRef() = this;
}

Application::~Application()
{
    // A second application never became the shared one, so its end must leave the pointer to the
    // first in place.
    if (sharedRef() == this)
        sharedRef() = nullptr;
}

Application* Application::shared() { return sharedRef(); }

bool Application::deliver(const ApplicationEvent& event)
{
    // With no delegate an event counts as accepted, except a URL, which nobody has opened.
    if (!delegate_)
        return event.kind != ApplicationEvent::Kind::OpenURL;
    switch (event.kind) {
    case ApplicationEvent::Kind::WillFinishLaunching: return delegate_->willFinishLaunching(*this, event.options);
    case ApplicationEvent::Kind::DidFinishLaunching: return delegate_->didFinishLaunching(*this, event.options);
    case ApplicationEvent::Kind::DidBecomeActive: delegate_->didBecomeActive(*this); return true;
    case ApplicationEvent::Kind::WillResignActive: delegate_->willResignActive(*this); return true;
    case ApplicationEvent::Kind::DidEnterBackground: delegate_->didEnterBackground(*this); return true;
    case ApplicationEvent::Kind::WillEnterForeground: delegate_->willEnterForeground(*this); return true;
    case ApplicationEvent::Kind::WillTerminate: delegate_->willTerminate(*this); return true;
    case ApplicationEvent::Kind::OpenURL: return delegate_->openURL(*this, event.url, event.options);
    }
    return true;
}

// Runs the interceptors from the last added to the first, then the delegate. With two of them,
// step(2) calls chain[1], whose continuation calls step(1) for chain[0], whose continuation calls
// step(0) to deliver. An interceptor that does not call its continuation stops the event, and its
// own return value becomes the result.
bool Application::dispatch(const ApplicationEvent& event)
{
    // A copy: an interceptor may add or remove interceptors while the call travels.
    const std::vector<std::pair<int, Interceptor>> chain = interceptors_;
    std::function<bool(size_t)> step = [&](size_t index) -> bool {
        if (index == 0)
            return deliver(event);
        // The continuation refers to step, a local of dispatch, so an interceptor must not keep it
        // for use after dispatch returns.
        return chain[index - 1].second(*this, event, [&step, index] { return step(index - 1); });
    };
    return step(chain.size());
}

int Application::addInterceptor(Interceptor interceptor)
{
    // The counter only goes up, so removing an interceptor does not free its id for a later one.
    const int id = nextInterceptorId_++;
    interceptors_.emplace_back(id, std::move(interceptor));
    return id;
}

void Application::removeInterceptor(int id)
{
    std::erase_if(interceptors_, [id](const auto& entry) { return entry.first == id; });
}

bool Application::launch(const Dictionary& options)
{
    if (launched_)
        return false;
    // Set before any event goes out, so a nested launch returns false. It stays set when the
    // launch is refused below, so launching cannot be tried again.
    launched_ = true;
    // A false answer here ends the launch: didFinishLaunching is not sent and the state does not
    // become Active.
    if (!dispatch({ApplicationEvent::Kind::WillFinishLaunching, options, {}}))
        return false;
    // This answer is handed back to the caller but does not hold up activation.
    const bool finished = dispatch({ApplicationEvent::Kind::DidFinishLaunching, options, {}});
    state_ = ApplicationState::Active;
    dispatch({ApplicationEvent::Kind::DidBecomeActive, {}, {}});
    return finished;
}

void Application::resignIfActive()
{
    if (state_ != ApplicationState::Active)
        return;
    // The event goes out while state_ is still Active; activation does the reverse and sets the
    // state before its event.
    dispatch({ApplicationEvent::Kind::WillResignActive, {}, {}});
    state_ = ApplicationState::Inactive;
}

void Application::enterBackground()
{
    if (!launched_ || terminated_ || state_ == ApplicationState::Background)
        return;
    // Makes an active application send willResignActive before didEnterBackground; an inactive one
    // goes straight on.
    resignIfActive();
    state_ = ApplicationState::Background;
    dispatch({ApplicationEvent::Kind::DidEnterBackground, {}, {}});
}

void Application::enterForeground()
{
    if (terminated_ || state_ != ApplicationState::Background)
        return;
    dispatch({ApplicationEvent::Kind::WillEnterForeground, {}, {}});
    state_ = ApplicationState::Active;
    dispatch({ApplicationEvent::Kind::DidBecomeActive, {}, {}});
}

void Application::terminate()
{
    if (!launched_ || terminated_)
        return;
    // Must come before terminated_ is set, as enterBackground returns at once on a terminated
    // application. From Active the delegate hears willResignActive, didEnterBackground, then
    // willTerminate.
    enterBackground();
    terminated_ = true;
    dispatch({ApplicationEvent::Kind::WillTerminate, {}, {}});
}

bool Application::openURL(const std::string& url, const Dictionary& options)
{
    // There is no check of launched_, so a URL is also dispatched before launch.
    if (terminated_)
        return false;
    return dispatch({ApplicationEvent::Kind::OpenURL, options, url});
}

Application::BackgroundTaskId Application::beginBackgroundTask(std::string name, std::function<void()> expirationHandler)
{
    const BackgroundTaskId id = nextTaskId_++;
    backgroundTasks_[id] = {std::move(name), std::move(expirationHandler)};
    return id;
}

void Application::endBackgroundTask(BackgroundTaskId id)
{
    // Nothing is erased for an id that was never given out or has already ended; that is logged
    // and otherwise harmless.
    if (backgroundTasks_.erase(id) == 0)
        Log::warning("Application", strCat("Ending background task ", id, ", which is not running"));
}

void Application::expireBackgroundTasks()
{
    // Handlers usually end their own task; take a copy of what is open now.
    const auto open = backgroundTasks_;
    for (const auto& [id, task] : open) {
        // An earlier handler may have ended this task too, in which case it is skipped. Running
        // the copied handler also lets it erase its own entry without destroying the function
        // being run.
        if (backgroundTasks_.contains(id) && task.second)
            task.second();
    }
}

void Application::setNetworkActivityIndicatorVisible(bool visible)
{
    // Shows are counted, so two shows need two hides. The floor of 0 keeps a surplus hide from
    // cancelling out a later show.
    networkActivity_ = std::max(0, networkActivity_ + (visible ? 1 : -1));
}

Application::UncaughtExceptionHandler Application::setUncaughtExceptionHandler(UncaughtExceptionHandler handler)
{
    // Hands back the previous handler, so the caller can chain to it or restore it later.
    return std::exchange(handlerRef(), std::move(handler));
}

const Application::UncaughtExceptionHandler& Application::uncaughtExceptionHandler() { return handlerRef(); }

void Application::reportUncaughtException(const std::string& description)
{
    Log::error("Application", "Uncaught exception: " + description);
    if (const UncaughtExceptionHandler& handler = handlerRef())
        handler(description);
}

} // namespace platform
