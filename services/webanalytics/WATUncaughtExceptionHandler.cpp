/*
 * Keeps one handler on the platform's uncaught-exception chain and turns the first exception it
 * hears into a fatal hit. Installing saves the displaced handler, restoring puts it back, and both
 * work under one mutex together with the check of who is installed now. When an exception comes,
 * the handler splits the description, has it reported, and calls the saved handler only if the
 * report was made.
 */
#include "services/webanalytics/WATUncaughtExceptionHandler.h"

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATDictionaryBuilder.h"
#include "services/webanalytics/WATLogger.h"
#include "services/webanalytics/WATTrackerImpl.h"

#include "platform/core/RunLoop.h"
#include "platform/core/SharedDefault.h"
#include "platform/core/SharedState.h"
#include "platform/ui/application/Application.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace {

constexpr std::size_t kMaxDescriptionLength = 150;
constexpr double kSendWindowSeconds = 5.0;

using Handler = platform::Application::UncaughtExceptionHandler;
using HandlerFunction = void (*)(const std::string&);

// Covers the saved handler and each check-then-set on the chain. Without it two installs at once
// could both find a foreign handler, and the second would save our own handler over the real
// previous one.
std::mutex chainMutex;
Handler& previousHandler()
{
    // Never deleted, so a handler that runs during static destruction still finds it.
    static Handler* handler = new Handler();
    return *handler;
}
// Whether this process reported an uncaught exception already; put back by
// SharedInstances::resetAll() as a fresh process has it. Never destroyed: an exception may come
// while the process exits.
platform::SharedState<bool>& reportedOnce()
{
    static platform::NeverDestroyed<platform::SharedState<bool>> reported;
    return *reported;
}

bool isOurs(const Handler& handler)
{
    // target() answers only when the stored callable is a plain function pointer of this type, so
    // a lambda that wraps our handler does not count as ours.
    const HandlerFunction* function = handler.target<HandlerFunction>();
    return function && *function == &WATUncaughtExceptionHandler;
}

} // namespace

void WATInstallUncaughtExceptionHandler()
{
    std::lock_guard lock(chainMutex);
    if (isOurs(platform::Application::uncaughtExceptionHandler()))
        return;
    previousHandler() = platform::Application::setUncaughtExceptionHandler(&WATUncaughtExceptionHandler);
}

void WATRestoreUncaughtExceptionHandler()
{
    std::lock_guard lock(chainMutex);
    // If someone installed a handler on top of ours, the chain stays as it is: putting the saved
    // one back would drop theirs.
    if (isOurs(platform::Application::uncaughtExceptionHandler()))
        platform::Application::setUncaughtExceptionHandler(previousHandler());
}

bool WATUncaughtExceptionHandlerIsInstalled()
{
    std::lock_guard lock(chainMutex);
    return isOurs(platform::Application::uncaughtExceptionHandler());
}

void WATUncaughtExceptionHandler(const std::string& description)
{
    WATException exception;
    // The first ": " is the border: "std::runtime_error: disk: full" gives the name
    // "std::runtime_error" and the reason "disk: full". With no border, substr(0, npos) makes the
    // whole text the name.
    const std::size_t colon = description.find(": ");
    exception.name = description.substr(0, colon);
    exception.reason = colon == std::string::npos ? "" : description.substr(colon + 2);
    exception.callStackSymbols = WATExceptionParser::callStackSymbols();
    if (!WATReportUncaughtException(exception))
        return;
    // Copied under the lock but called outside it, so the previous handler may itself install or
    // restore without deadlocking on chainMutex.
    Handler previous;
    {
        std::lock_guard lock(chainMutex);
        previous = previousHandler();
    }
    if (previous)
        previous(description);
}

bool WATReportUncaughtException(const WATException& exception)
{
    // The test and the set are one step under the state's lock, so of two threads raising at once
    // just one reports.
    if (reportedOnce().with([](bool& reported) { return std::exchange(reported, true); })) {
        WAT_LOG(warning, "Bailing on multiple uncaught exceptions: " + exception.name);
        return false;
    }
    WAT_LOG(warning, "Uncaught exception: " + exception.name);
    const std::string text = WATExceptionParser::exceptionDescription(exception, kMaxDescriptionLength);
    std::shared_ptr<WAT> wat = WAT::sharedInstance();
    std::shared_ptr<WATTracker> tracker = wat->defaultTracker();
    if (tracker) {
        const WATParameters hit = WATDictionaryBuilder::wat_exceptionWithDescription(text, platform::Value(true))->build();
        if (auto impl = std::dynamic_pointer_cast<WATTrackerImpl>(tracker))
            impl->wat_send(hit);
        else
            tracker->send(hit);
    }
    // The hit is stored and sent on WATThread; the completion arrives there too. This thread's loop
    // keeps turning so that work it owes (when it is WATThread or the main thread) still runs.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared, not a local captured by reference, because the completion may come after
    // the wait below has given up and this frame is gone.
    wat->dispatchWithCompletionHandler([answered](int) { *answered = true; });
    platform::RunLoop::current().runUntil([&] { return answered->load(); }, kSendWindowSeconds);
    // True even when the wait timed out or there was no tracker, so the previous handler still
    // gets its turn.
    return true;
}
