/*
 * Keeps the last known reachability flags of one target and announces their changes. Flags come in
 * by two paths: the change callback on the main run loop, which stores and posts, and a background
 * reading for each start request carried out, which hops to the main queue and stores without
 * posting. A callback outranks a reading, and hasPostedNotification_ records that one has come. No
 * lock guards the fields, since both paths end on the main thread.
 */
#include "services/toolbox/network/SVCReachability.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/RunLoop.h"
#include "services/toolbox/logging/SVC_TBXLogger.h"

#include <stdexcept>

using platform::ReachabilityFlags;

std::shared_ptr<SVCReachability> SVCReachability::reachability()
{
    return reachabilityWithReachability(platform::Reachability::withAddress("0.0.0.0"));
}

std::shared_ptr<SVCReachability> SVCReachability::reachabilityWithHostName(const std::optional<std::string>& hostName)
{
    if (!hostName)
        return reachability();
    return reachabilityWithReachability(platform::Reachability::withHostName(*hostName), hostName);
}

std::shared_ptr<SVCReachability> SVCReachability::reachabilityWithReachability(
    std::shared_ptr<platform::Reachability> reachability, std::optional<std::string> hostName)
{
    // Checked before construction, as monitoring and the background reading call through this
    // pointer untested.
    if (!reachability)
        throw std::logic_error("Nil reachability ref.");
    return std::make_shared<SVCReachability>(PassKey{}, std::move(reachability), std::move(hostName));
}

SVCReachability::SVCReachability(PassKey, std::shared_ptr<platform::Reachability> reachability,
    std::optional<std::string> hostName)
    : reachability_(std::move(reachability)), hostName_(std::move(hostName))
{
}

SVCReachability::~SVCReachability()
{
    // The callback may stay set here, as its weak pointer no longer locks once the monitor is
    // being destroyed.
    if (monitoring_)
        reachability_->unscheduleFromRunLoop();
}

void SVCReachability::assertMainThread()
{
    if (!platform::RunLoop::isMainThread())
        throw std::logic_error("SVCReachability should be used from the main thread");
}

void SVCReachability::start()
{
    assertMainThread();
    if (monitoring_)
        return;
    // No reading here: for a host name it waits on name resolution, which must not hold up the
    // main thread. The first reading arrives from the global queue (and the first callback).
    startWithCompletionHandler(nullptr);
}

void SVCReachability::startWithCompletionHandler(std::function<void()> handler)
{
    assertMainThread();
    if (!monitoring_) {
        // Set before scheduling, so that no change arrives without a handler. The weak capture
        // avoids a cycle, as this object already owns reachability_.
        reachability_->setCallback([weakSelf = weak_from_this()](ReachabilityFlags flags) {
            if (auto self = weakSelf.lock())
                self->callbackWithFlags(flags);
        });
        if (reachability_->scheduleWithRunLoop(platform::RunLoop::mainShared())) {
            monitoring_ = true;
        } else {
            reachability_->setCallback(nullptr);
            SVC_TBXLogger::sharedLogger()->logFuncError(__func__, "Unable to schedule reachability in runloop");
        }
    }
    // Reached even when already monitoring or when scheduling failed, so the handler still gets
    // its call, also if the monitor is gone by then. The strong reachability capture keeps flags()
    // callable without keeping the monitor alive.
    platform::DispatchQueue::global()->async(
        [weakSelf = weak_from_this(), reachability = reachability_, handler = std::move(handler)]() mutable {
            const ReachabilityFlags flags = reachability->flags();
            platform::DispatchQueue::main()->async([weakSelf, flags, handler = std::move(handler)] {
                // A change callback that came first is newer than this reading.
                if (auto self = weakSelf.lock(); self && !self->hasPostedNotification_)
                    self->flags_ = flags;
                if (handler)
                    handler();
            });
        });
}

void SVCReachability::stop()
{
    assertMainThread();
    if (!monitoring_)
        return;
    reachability_->unscheduleFromRunLoop();
    reachability_->setCallback(nullptr);
    monitoring_ = false;
    // Lets the next start store a fresh reading and post its first callback. flags_ stays, so the
    // queries go on answering from the last known flags.
    hasPostedNotification_ = false;
}

void SVCReachability::callbackWithFlags(ReachabilityFlags flags)
{
    if (flags == flags_ && hasPostedNotification_)
        return;
    // Saved before the overwrite, and the new flags are stored before posting, so an observer that
    // queries the monitor sees them. From stored flags 0, a first callback with 2 posts previous
    // 0; a second 2 is dropped.
    const ReachabilityFlags previous = flags_;
    flags_ = flags;
    hasPostedNotification_ = true;
    platform::NotificationCenter::defaultCenter().post(kSVCReachabilityChangedNotification, shared_from_this(),
        platform::Dictionary{{kSVCReachabilityPreviousValueKey, static_cast<std::int64_t>(previous)}});
}

bool SVCReachability::isFlagEnabled(ReachabilityFlags mask) const
{
    assertMainThread();
    return (flags_ & mask) != 0;
}

bool SVCReachability::wasPreviouslyReachable(const platform::Notification& notification)
{
    const platform::Value* previous = notification.userInfo().find(kSVCReachabilityPreviousValueKey);
    // A missing or non-integer entry counts as not reachable.
    const std::optional<std::int64_t> flags = previous ? previous->asInteger() : std::nullopt;
    return flags && (*flags & platform::kReachabilityFlagReachable);
}
