/*
 * Provides the process-wide analytics object, which keeps trackers by name, one dispatcher, the
 * logger, and the opt-out, dry-run and exception flags. Making the instance makes the dispatcher
 * at once, and new trackers are given that dispatcher. mutex_ guards the fields; creationMutex_ is
 * held around making the dispatcher and is taken before mutex_, not while holding it. Forwarding
 * methods copy the dispatcher out under mutex_ and call it after releasing the lock.
 * performOnThread carries work to WATThread.
 */
#include "services/webanalytics/WAT.h"

#include "services/webanalytics/WATBatchingDispatcher.h"
#include "services/webanalytics/WATDispatchSender.h"
#include "services/webanalytics/WATUncaughtExceptionHandler.h"
#include "services/webanalytics/WATLogger.h"
#include "services/webanalytics/WATStringUtil.h"
#include "services/webanalytics/WATTrackerImpl.h"
#include "services/webanalytics/WATUsageTracker.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SharedDefault.h"
#include "platform/core/Thread.h"
#include "platform/foundation/UserDefaults.h"

#include <atomic>
#include <future>

namespace {
// The shared instance once it is made. Until then log lines go to a fallback logger: logging must
// never make the instance, since making it makes the dispatcher, which may wait for WATThread, which
// may be the thread logging.
std::atomic<WAT*> madeSharedInstance{nullptr};
} // namespace

std::shared_ptr<WAT> WAT::sharedInstance()
{
    // Never destroyed: trackers, WATThread and late log calls may use it until the process ends.
    static platform::NeverDestroyed<std::shared_ptr<WAT>> instance([] {
        // A class already registered under this name is kept, so another dispatcher can be put in
        // place beforehand. This must come before make_shared, as the constructor creates the
        // dispatcher from the registry.
        if (!platform::ClassRegistry::shared().isRegistered(WATBatchingDispatcher::kClassName))
            WATBatchingDispatcher::registerClass();
        auto made = std::make_shared<WAT>();
        // Published only after the constructor returns, so logging during construction goes to the
        // fallback. Nothing the constructor calls may come back to sharedInstance(): entering a
        // static's initialiser again on the same thread is undefined.
        madeSharedInstance = made.get();
        return made;
    }());
    return *instance;
}

std::shared_ptr<WATLogger> WAT::sharedLogger()
{
    static platform::NeverDestroyed<std::shared_ptr<WATLogger>> fallback(std::make_shared<WATDefaultLogger>());
    WAT* shared = madeSharedInstance.load();
    std::shared_ptr<WATLogger> logger = shared ? shared->logger() : nullptr;
    // The instance's logger is null after setLogger(nullptr); the fallback then keeps the result
    // non-null.
    return logger ? logger : *fallback;
}

std::shared_ptr<platform::Thread> WAT::thread()
{
    static platform::NeverDestroyed<std::shared_ptr<platform::Thread>> thread(platform::Thread::startWithRunLoop("WATThread"));
    return *thread;
}

// Reads the published pointer instead of calling sharedInstance(), so stopping does not first
// create an instance. Only a WATBatchingDispatcher is stopped, and it stays in dispatcher_
// afterwards.
void WAT::shutdown()
{
    WAT* shared = madeSharedInstance.load();
    if (!shared)
        return;
    std::shared_ptr<WATDispatchSender> sender;
    {
        std::lock_guard lock(shared->mutex_);
        sender = shared->dispatcher_;
    }
    if (auto dispatcher = std::dynamic_pointer_cast<WATBatchingDispatcher>(sender))
        dispatcher->stop();
}

platform::RunLoop& WAT::threadRunLoop()
{
    return *thread()->runLoop();
}

void WAT::performOnThread(std::function<void()> work, bool waitUntilDone)
{
    std::shared_ptr<platform::Thread> worker = thread();
    // Work handed over on WATThread itself runs at once, even with waitUntilDone false: posting it
    // and then waiting would block the one thread that could run it.
    if (worker->isCurrent()) {
        work();
        return;
    }
    if (!waitUntilDone) {
        worker->runLoop()->post(std::move(work));
        return;
    }
    std::promise<void> done;
    // Capturing by reference works only because this call waits below, keeping work and done
    // alive. The caller must not hold a lock that the work needs.
    worker->runLoop()->post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

WAT::WAT() : logger_(std::make_shared<WATDefaultLogger>())
{
    // A failure is only logged; dispatcher_ stays null, so a later dispatcher() call tries again.
    if (!dispatcher())
        logger_->error(watLogPrefix(__func__, __FILE__, __LINE__) + "Dispatcher initialization failed: (null)");
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standardUserDefaults();
    if (defaults->objectForKey(WAT::kFirstInitTimeStampKey).isNull())
        defaults->setObject(platform::Value(platform::Clock::current().now()), WAT::kFirstInitTimeStampKey);
}

std::shared_ptr<WATDispatchSender> WAT::dispatcher()
{
    {
        std::lock_guard lock(mutex_);
        if (dispatcher_)
            return dispatcher_;
    }
    // Making the dispatcher hands work to WATThread and may wait for it (the registered class
    // decides); WATThread may log meanwhile, which takes mutex_. So it is made holding only
    // creationMutex_, which nothing on WATThread takes, and one caller at a time makes it.
    std::lock_guard creating(creationMutex_);
    {
        std::lock_guard lock(mutex_);
        if (dispatcher_)
            return dispatcher_;
    }
    std::shared_ptr<WATDispatchSender> made = platform::ClassRegistry::shared().create<WATDispatchSender>(WATBatchingDispatcher::kClassName);
    std::lock_guard lock(mutex_);
    if (!made) {
        // logger_ is used directly because logger() would lock mutex_, which is held here.
        if (logger_)
            logger_->error(watLogPrefix(__func__, __FILE__, __LINE__) + "Cannot initiate dispatcher: (null)");
        return nullptr;
    }
    // The stored flags are applied and the dispatcher published under one lock, so a concurrent
    // setOptOut or setDryRun either changed its flag before this or finds dispatcher_ set and
    // forwards the value.
    made->setDryRun(dryRun_);
    made->setOptOut(optOut_);
    dispatcher_ = std::move(made);
    return dispatcher_;
}

std::shared_ptr<WATTracker> WAT::trackerWithTrackingId(const std::string& trackingId)
{
    return trackerWithName(trackingId, trackingId);
}

std::shared_ptr<WATTracker> WAT::trackerWithName(const std::string& name, const std::string& trackingId)
{
    const std::string trimmed = WATStringUtil::trim(name);
    if (trimmed.empty()) {
        WAT_LOG(error, "Nil or empty name supplied. Cannot create tracker.");
        return nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        WATUsageTracker::trackAction("trackerWithName:trackingId:");
        // A known name returns its tracker with the id it already has; the trackingId passed now
        // is ignored.
        if (auto it = trackers_.find(trimmed); it != trackers_.end())
            return it->second;
    }
    // Outside the lock: making the dispatcher may wait for WATThread (see dispatcher()). Without one
    // there is no tracker and web analytics stays off.
    std::shared_ptr<WATDispatchSender> sender = dispatcher();
    std::lock_guard lock(mutex_);
    if (auto it = trackers_.find(trimmed); it != trackers_.end())
        return it->second; // another caller registered it meanwhile
    std::shared_ptr<WATTrackerImpl> tracker = WATTrackerImpl::trackerWithDispatcher(std::move(sender), trimmed);
    if (!tracker)
        return nullptr;
    // Set before the tracker is stored, so no other caller can get it without its id.
    tracker->wat_set(WATHitParameterNames::kTrackingId, trackingId);
    trackers_.emplace(trimmed, tracker);
    // A new tracker becomes the default whenever there is none, also after the default was removed
    // or set to null.
    if (!defaultTracker_)
        defaultTracker_ = tracker;
    return tracker;
}

std::shared_ptr<WATTracker> WAT::defaultTracker()
{
    std::lock_guard lock(mutex_);
    WATUsageTracker::trackAction("defaultTracker");
    return defaultTracker_;
}

void WAT::setDefaultTracker(std::shared_ptr<WATTracker> tracker)
{
    std::lock_guard lock(mutex_);
    WATUsageTracker::trackAction("setDefaultTracker:");
    defaultTracker_ = std::move(tracker);
}

void WAT::removeTrackerByName(const std::string& name)
{
    std::lock_guard lock(mutex_);
    WATUsageTracker::trackAction("removeTrackerByName:");
    auto it = trackers_.find(name);
    if (it == trackers_.end())
        return;
    // Otherwise defaultTracker() would go on returning the removed tracker.
    if (defaultTracker_ == it->second)
        defaultTracker_.reset();
    trackers_.erase(it);
}

// The result is a snapshot: the map is copied, the trackers in it are shared.
std::map<std::string, std::shared_ptr<WATTracker>> WAT::trackers() const
{
    std::lock_guard lock(mutex_);
    return trackers_;
}

// The forwarding operations record their use under the lock, then call the dispatcher outside it:
// the dispatcher may wait for WATThread, and work on WATThread may need this lock.

double WAT::dispatchInterval()
{
    std::shared_ptr<WATDispatchSender> sender = dispatcher();
    return sender ? sender->dispatchInterval() : 0.0;
}

void WAT::setDispatchInterval(double seconds)
{
    WATUsageTracker::trackAction("setDispatchInterval:");
    if (std::shared_ptr<WATDispatchSender> sender = dispatcher())
        sender->setDispatchInterval(seconds);
}

void WAT::dispatch()
{
    WATUsageTracker::trackAction("dispatch");
    if (std::shared_ptr<WATDispatchSender> sender = dispatcher())
        sender->dispatch();
}

// Without a dispatcher the handler is called with 2 before this returns, on the caller's thread;
// an empty handler is skipped.
void WAT::dispatchWithCompletionHandler(std::function<void(int result)> handler)
{
    if (std::shared_ptr<WATDispatchSender> sender = dispatcher())
        sender->dispatchWithCompletionHandler(std::move(handler));
    else if (handler)
        handler(2);
}

std::optional<std::string> WAT::clientId()
{
    std::shared_ptr<WATDispatchSender> sender = dispatcher();
    return sender ? sender->clientId() : std::nullopt;
}

bool WAT::trackUncaughtExceptions()
{
    std::lock_guard lock(mutex_);
    WATUsageTracker::trackAction("trackUncaughtExceptions");
    return trackUncaughtExceptions_;
}

void WAT::setTrackUncaughtExceptions(bool track)
{
    std::lock_guard lock(mutex_);
    WATUsageTracker::trackAction("setTrackUncaughtExceptions:");
    trackUncaughtExceptions_ = track;
    // The handler is switched with mutex_ still held, so two callers cannot leave the flag and the
    // handler disagreeing.
    if (track)
        WATInstallUncaughtExceptionHandler();
    else
        WATRestoreUncaughtExceptionHandler();
}

bool WAT::optOut()
{
    std::lock_guard lock(mutex_);
    WATUsageTracker::trackAction("optOut");
    return optOut_;
}

// Reads dispatcher_ instead of calling dispatcher(), so setting the flag does not create one; a
// dispatcher made later takes the stored value.
void WAT::setOptOut(bool optOut)
{
    std::shared_ptr<WATDispatchSender> sender;
    {
        std::lock_guard lock(mutex_);
        WATUsageTracker::trackAction("setOptOut:");
        optOut_ = optOut;
        sender = dispatcher_;
    }
    if (sender)
        sender->setOptOut(optOut);
}

bool WAT::dryRun()
{
    std::lock_guard lock(mutex_);
    WATUsageTracker::trackAction("dryRun");
    return dryRun_;
}

void WAT::setDryRun(bool dryRun)
{
    std::shared_ptr<WATDispatchSender> sender;
    {
        std::lock_guard lock(mutex_);
        WATUsageTracker::trackAction("setDryRun:");
        dryRun_ = dryRun;
        sender = dispatcher_;
    }
    if (sender)
        sender->setDryRun(dryRun);
}

std::shared_ptr<WATLogger> WAT::logger()
{
    std::lock_guard lock(mutex_);
    return logger_;
}

void WAT::setLogger(std::shared_ptr<WATLogger> logger)
{
    std::lock_guard lock(mutex_);
    // Setting the same logger again is not recorded as a use.
    if (logger == logger_)
        return;
    WATUsageTracker::trackAction("setLogger:");
    logger_ = std::move(logger);
}
