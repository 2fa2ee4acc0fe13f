/*
 * Runs a handler on a dispatch queue after a delay, and again at an interval if one is set. The
 * delay runs on the shared timer loop: arm() posts to it, and fired() re-arms and passes the event
 * on to queue_. A schedule() before resume() only stores the times. Both schedule() and cancel()
 * raise a generation number, which makes events already under way drop out.
 */
#include "platform/core/DispatchTimerSource.h"

#include "platform/core/DispatchWorkers.h"
#include "platform/core/RunLoop.h"

#include <cassert>

namespace platform {

DispatchTimerSource::DispatchTimerSource(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

DispatchTimerSource::~DispatchTimerSource() { disarm(); }

std::shared_ptr<DispatchTimerSource> DispatchTimerSource::create(std::shared_ptr<DispatchQueue> queue)
{
    return std::shared_ptr<DispatchTimerSource>(new DispatchTimerSource(std::move(queue)));
}

void DispatchTimerSource::setEventHandler(DispatchQueue::Task handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::make_shared<DispatchQueue::Task>(std::move(handler));
}

void DispatchTimerSource::schedule(double startSeconds, double intervalSeconds, double leewaySeconds)
{
    assert(startSeconds >= 0 && intervalSeconds >= 0);
    disarm();
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return;
    start_ = startSeconds;
    interval_ = intervalSeconds;
    leeway_ = leewaySeconds;
    ++generation_;
    if (resumed_)
        arm(start_);
}

void DispatchTimerSource::resume()
{
    std::lock_guard lock(mutex_);
    if (resumed_ || cancelled_)
        return;
    resumed_ = true;
    if (start_ >= 0)
        arm(start_);
}

void DispatchTimerSource::cancel()
{
    disarm();
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    ++generation_;
}

bool DispatchTimerSource::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

double DispatchTimerSource::leeway() const
{
    std::lock_guard lock(mutex_);
    return leeway_;
}

void DispatchTimerSource::arm(double delaySeconds)
{
    // Requires mutex_ held. The weak reference keeps a pending delay from holding the timer alive.
    std::weak_ptr<DispatchTimerSource> weak = weak_from_this();
    std::uint64_t generation = generation_;
    armedToken_ = dispatchTimerLoop()->postDelayed(delaySeconds, [weak, generation] {
        if (auto self = weak.lock())
            self->fired(generation);
    });
}

void DispatchTimerSource::disarm()
{
    std::uint64_t token;
    {
        std::lock_guard lock(mutex_);
        token = std::exchange(armedToken_, 0);
    }
    if (token)
        dispatchTimerLoop()->cancel(token);
}

void DispatchTimerSource::fired(std::uint64_t generation)
{
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || cancelled_)
            return;
        armedToken_ = 0;
        // The interval counts from this firing, so start 2 and interval 5 give about 2, 7, 12, and
        // any lateness carries over. An interval of 0 fires once.
        if (interval_ > 0)
            arm(interval_);
    }
    queue_->async([weak = weak_from_this(), generation] {
        std::shared_ptr<DispatchTimerSource> self = weak.lock();
        if (!self)
            return;
        std::shared_ptr<DispatchQueue::Task> handler;
        {
            std::lock_guard lock(self->mutex_);
            // Checked again, since schedule() or cancel() may have come while this block waited in
            // the queue.
            if (generation != self->generation_ || self->cancelled_)
                return;
            // Copied out so the handler runs without mutex_ and may itself call schedule() or
            // cancel(); the copy outlives a replacement by setEventHandler().
            handler = self->handler_;
        }
        if (handler && *handler)
            (*handler)();
    });
}

} // namespace platform
