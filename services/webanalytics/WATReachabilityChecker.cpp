/*
 * Turns the platform's reachability flags into one of four statuses and passes each change of
 * status to a weakly held delegate. start() makes the platform object through the replaceable
 * factory, gives it a callback and schedules it on the main run loop; the callback leads to
 * reachabilityFlagsChanged(), which compares with the stored status. Holding the platform object
 * is what counts as running.
 */
#include "services/webanalytics/WATReachabilityChecker.h"

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATLogger.h"

#include "platform/core/RunLoop.h"

#include <cstdio>

std::shared_ptr<WATReachabilityChecker> WATReachabilityChecker::checkerWithDelegate(std::weak_ptr<WATReachabilityDelegate> delegate,
    std::string host)
{
    if (host.empty()) {
        WAT_LOG(error, "Invalid host specified.");
        return nullptr;
    }
    return std::make_shared<WATReachabilityChecker>(std::move(delegate), std::move(host));
}

WATReachabilityChecker::WATReachabilityChecker(std::weak_ptr<WATReachabilityDelegate> delegate, std::string host)
    : host_(std::move(host)), delegate_(std::move(delegate))
{
}

WATReachabilityChecker::~WATReachabilityChecker()
{
    delegate_.reset();
    stop();
}

std::uint32_t WATReachabilityChecker::statusForFlags(platform::ReachabilityFlags flags)
{
    if (!platform::isReachableWithoutIntervention(flags))
        return NotReachable;
    return (flags & platform::kReachabilityFlagIsWWAN) ? ReachableViaWWAN : Reachable;
}

WATReachabilityChecker::ReachabilityApi WATReachabilityChecker::defaultReachabilityApi()
{
    return [](const std::string& host) { return platform::Reachability::withHostName(host); };
}

void WATReachabilityChecker::setReachabilityApi(ReachabilityApi api)
{
    if (reachability_) {
        WAT_LOG(error, "Cannot change reachability API while reachability running; call stop first.");
        return;
    }
    // An empty function brings the default back, so start() has a factory to call.
    reachabilityApi_ = api ? std::move(api) : defaultReachabilityApi();
}

bool WATReachabilityChecker::start()
{
    if (reachability_)
        return true;
    std::shared_ptr<platform::Reachability> reachability = reachabilityApi_(host_);
    if (!reachability)
        return false;
    // This object owns the reachability object, which keeps the callback: a shared pointer here
    // would form a cycle. The checker must itself be owned by a shared_ptr, or the weak pointer is
    // empty and flags go nowhere.
    std::weak_ptr<WATReachabilityChecker> weak = weak_from_this();
    reachability->setCallback([weak](platform::ReachabilityFlags flags) {
        if (auto self = weak.lock())
            self->reachabilityFlagsChanged(flags);
    });
    if (!reachability->scheduleWithRunLoop(platform::RunLoop::mainShared()))
        return false;
    // Stored only once scheduling has worked, so a failed start leaves the checker inactive and
    // start() can be tried again.
    reachability_ = std::move(reachability);
    return true;
}

void WATReachabilityChecker::stop()
{
    if (!reachability_)
        return;
    // Back to Unknown without telling the delegate; after a restart the first status is reported
    // even if it equals the one before the stop.
    reachabilityStatus_ = Unknown;
    reachability_->unscheduleFromRunLoop();
    reachability_.reset();
}

void WATReachabilityChecker::reachabilityFlagsChanged(platform::ReachabilityFlags flags)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%#08X", flags);
    WAT_LOG(info, std::string("Reachability flags update: ") + hex);
    const std::uint32_t status = statusForFlags(flags);
    if (status == reachabilityStatus_)
        return;
    // Stored before the call, so a delegate that asks reachabilityStatus() gets the new value.
    reachabilityStatus_ = status;
    if (auto delegate = delegate_.lock())
        delegate->reachabilityStatusChanged(*this, status);
}
