/*
 * Runs a reachability handle through a replaceable table of operations and reports status changes
 * to a weakly held delegate. Starting creates the handle, installs a callback and schedules it on
 * the main run loop; only when all three succeed does the checker count as active. Flags then come
 * back through that callback, are reduced to a status and compared with the last one, so repeats
 * go no further. Stopping undoes the scheduling and forgets the status.
 */
#include "services/core/ZVRReachabilityChecker.h"

#include "platform/core/RunLoop.h"

namespace zvr {

ZVRReachabilityApi ZVRReachabilityApi::platformApi()
{
    ZVRReachabilityApi api;
    api.createWithName = [](const std::string& host) { return platform::Reachability::withHostName(host); };
    api.setCallback = [](const Handle& handle, platform::Reachability::Callback callback) {
        handle->setCallback(std::move(callback));
        return true;
    };
    api.scheduleWithRunLoop = [](const Handle& handle, std::shared_ptr<platform::RunLoop> loop) {
        return handle->scheduleWithRunLoop(std::move(loop));
    };
    api.unscheduleFromRunLoop = [](const Handle& handle) { handle->unscheduleFromRunLoop(); };
    api.release = [](Handle& handle) { handle.reset(); };
    return api;
}

ZVRReachabilityApi ZVRReachabilityApi::fixed(platform::ReachabilityFlags flags)
{
    // The two lambdas below share this slot, and so do copies of the table: the callback set last
    // is the one that scheduling calls.
    auto callback = std::make_shared<platform::Reachability::Callback>();
    ZVRReachabilityApi api;
    api.createWithName = [](const std::string&) { return platform::Reachability::withAddress("127.0.0.1"); };
    api.setCallback = [callback](const Handle&, platform::Reachability::Callback cb) {
        *callback = std::move(cb);
        return true;
    };
    // Reports synchronously, so the checker gets its status inside start(), while isActive() is
    // still false.
    api.scheduleWithRunLoop = [callback, flags](const Handle&, std::shared_ptr<platform::RunLoop>) {
        (*callback)(flags);
        return true;
    };
    api.unscheduleFromRunLoop = [](const Handle&) {};
    api.release = [](Handle& handle) { handle.reset(); };
    return api;
}

std::shared_ptr<ZVRReachabilityChecker> ZVRReachabilityChecker::make(std::weak_ptr<ZVRReachabilityDelegate> reachabilityDelegate,
    std::weak_ptr<ZVRNetworkLoggerDelegate> loggerDelegate, const std::string& host)
{
    std::shared_ptr<ZVRReachabilityChecker> checker(new ZVRReachabilityChecker(host));
    // Set before the host check, so that the error for an empty host has a logger to go to.
    checker->loggerDelegate_ = std::move(loggerDelegate);
    if (host.empty()) {
        checker->log(ZVRNetworkLogLevel::Error, "Invalid host specified");
        return nullptr;
    }
    checker->reachabilityDelegate_ = std::move(reachabilityDelegate);
    return checker;
}

ZVRReachabilityChecker::~ZVRReachabilityChecker()
{
    reachabilityDelegate_.reset();
    loggerDelegate_.reset();
    stop();
}

void ZVRReachabilityChecker::log(ZVRNetworkLogLevel level, std::string_view message, std::vector<std::string> contexts) const
{
    if (auto logger = loggerDelegate_.lock())
        logger->zvrNetwork_logWithLevel(level, message, contexts);
}

bool ZVRReachabilityChecker::start()
{
    if (handle_)
        return true;
    ZVRReachabilityApi::Handle handle = api_.createWithName ? api_.createWithName(host_) : nullptr;
    if (!handle)
        return false;
    // A strong pointer here would form a cycle, since the checker owns what holds the callback,
    // and the destructor would never run.
    std::weak_ptr<ZVRReachabilityChecker> weak = weak_from_this();
    bool callbackSet = api_.setCallback(handle, [weak](platform::ReachabilityFlags flags) {
        if (auto self = weak.lock())
            self->reachabilityFlagsChanged(flags);
    });
    // The handle stays local until both steps succeed, so a failure leaves the checker stopped and
    // start() can be tried again.
    if (!callbackSet || !api_.scheduleWithRunLoop(handle, platform::RunLoop::mainShared())) {
        api_.release(handle);
        log(ZVRNetworkLogLevel::Error, "Failed to start reachability handle");
        return false;
    }
    handle_ = std::move(handle);
    log(ZVRNetworkLogLevel::Debug, "Monitoring the network status");
    return true;
}

void ZVRReachabilityChecker::stop()
{
    if (!handle_)
        return;
    // Back to unknown, so the first known status after a restart counts as a change even if it
    // equals the old one.
    status_ = kZVRReachabilityUnknown;
    api_.unscheduleFromRunLoop(handle_);
    api_.release(handle_);
    handle_.reset();
}

void ZVRReachabilityChecker::setReachabilityApi(ZVRReachabilityApi api)
{
    // A running handle must be unscheduled and released by the same table that created it.
    if (handle_) {
        log(ZVRNetworkLogLevel::Error, "Cannot change reachability API while reachability is running. Call stop first.");
        return;
    }
    api_ = std::move(api);
}

ZVRReachabilityStatus ZVRReachabilityChecker::statusForFlags(platform::ReachabilityFlags flags)
{
    // The cellular bit counts only once the host is reachable: that bit alone gives NotReachable.
    if (platform::isReachableWithoutIntervention(flags))
        return (flags & platform::kReachabilityFlagIsWWAN) ? kZVRReachabilityViaCellular : kZVRReachabilityViaWifi;
    return kZVRReachabilityNotReachable;
}

std::string_view ZVRReachabilityChecker::statusName(ZVRReachabilityStatus status)
{
    switch (status) {
    case kZVRReachabilityUnknown: return "Unknown";
    case kZVRReachabilityNotReachable: return "Disconnected";
    default: return "Connected";
    }
}

void ZVRReachabilityChecker::reachabilityFlagsChanged(platform::ReachabilityFlags flags)
{
    ZVRReachabilityStatus status = statusForFlags(flags);
    if (status == status_)
        return;
    log(ZVRNetworkLogLevel::Debug, "Network status has changed. Code, status",
        {std::to_string(status), std::string(statusName(status))});
    // Stored before the delegate runs, so reachabilityStatus() already agrees with the status
    // passed. Going from Wi-Fi (2) to cellular (3) notifies too, though both are named
    // "Connected".
    status_ = status;
    if (auto delegate = reachabilityDelegate_.lock())
        delegate->reachabilityStatusChanged(*this, status);
}

} // namespace zvr
