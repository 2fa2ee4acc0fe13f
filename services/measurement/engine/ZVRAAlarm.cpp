/*
 * Runs a block once after a delay, using a fresh timer source for each scheduling. The mutex
 * guards the timer and its due date, which are set and cleared together. A firing first checks
 * under the lock that its timer is still the current one, then clears the state and runs the
 * block.
 */
#include "services/measurement/engine/ZVRAAlarm.h"

#include "platform/core/Clock.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

std::shared_ptr<ZVRAAlarm> ZVRAAlarm::initWithDispatchQueue(std::shared_ptr<platform::DispatchQueue> queue)
{
    if (!queue)
        return nullptr;
    // The constructor is private, so std::make_shared cannot reach it. Shared ownership is
    // required, since runAfterDelay relies on weak_from_this.
    return std::shared_ptr<ZVRAAlarm>(new ZVRAAlarm(std::move(queue)));
}

ZVRAAlarm::~ZVRAAlarm()
{
    std::lock_guard lock(mutex_);
    cancelLocked(false);
}

void ZVRAAlarm::runAfterDelay(double delaySeconds, std::function<void()> block)
{
    if (!block) {
        ZVRAReport(1, "Tried to schedule an empty block");
        return;
    }
    double delay = delaySeconds > 0 ? delaySeconds : 0.0;
    std::shared_ptr<platform::DispatchTimerSource> timer = platform::DispatchTimerSource::create(queue_);
    // The timer keeps its handler, so a strong reference to the timer there would form a cycle.
    std::weak_ptr<ZVRAAlarm> weak = weak_from_this();
    std::weak_ptr<platform::DispatchTimerSource> weakTimer = timer;
    timer->setEventHandler([weak, weakTimer, block = std::move(block)] {
        std::shared_ptr<ZVRAAlarm> alarm = weak.lock();
        if (!alarm)
            return;
        {
            std::lock_guard lock(alarm->mutex_);
            // A firing that lost the race with a reschedule or a cancel belongs to a replaced timer.
            if (alarm->timer_ != weakTimer.lock())
                return;
            ZVRAReport(7, "Timer fired");
            alarm->cancelLocked(false);
        }
        // Runs outside the lock, so the block may schedule or cancel this same alarm.
        block();
    });
    timer->schedule(delay, 0);
    {
        std::lock_guard lock(mutex_);
        cancelLocked(false);
        timer_ = timer;
        scheduledTimestamp_ = platform::Clock::current().now().dateByAddingTimeInterval(delay);
    }
    ZVRAReport(7, "Timer scheduled to fire in approx. (s)", {platform::Value(delay)});
    // Started only after timer_ is set; an earlier firing would find another timer there and be
    // dropped.
    timer->resume();
}

void ZVRAAlarm::cancel()
{
    std::lock_guard lock(mutex_);
    cancelLocked(true);
}

void ZVRAAlarm::cancelLocked(bool log)
{
    if (!scheduledTimestamp_)
        return;
    if (log)
        ZVRAReport(7, "Canceling active timer");
    if (timer_)
        timer_->cancel();
    else if (log)
        ZVRAReport(4, "Alarm does not have an active timer");
    timer_.reset();
    scheduledTimestamp_.reset();
}

bool ZVRAAlarm::hasActiveTimer() const
{
    std::lock_guard lock(mutex_);
    return timer_ && !timer_->isCancelled();
}

std::optional<platform::Date> ZVRAAlarm::scheduledTimestamp() const
{
    std::lock_guard lock(mutex_);
    return scheduledTimestamp_;
}
