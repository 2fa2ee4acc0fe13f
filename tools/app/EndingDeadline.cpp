/*
 * Runs a callback once, when a time limit passes or a stop signal cuts it short. A task on a
 * thread of its own wakes when the limit was first due, compares the clock with the deadline and
 * either posts itself again for the rest or expires. Both ways end in State::expire(), whose flag,
 * set under the mutex, lets one caller through.
 */
#include "tools/app/EndingDeadline.h"

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"

#include <algorithm>

namespace weather {

EndingDeadline::EndingDeadline(double seconds, std::function<void()> onExpiry)
    : seconds_(seconds), state_(std::make_shared<State>())
{
    state_->onExpiry = std::move(onExpiry);
}

EndingDeadline::~EndingDeadline() = default;

void EndingDeadline::begin()
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->deadline || state_->expired)
            return;
        state_->deadline = platform::Clock::current().monotonicSeconds() + seconds_;
    }
    timer_ = platform::Thread::startWithRunLoop("ze-weather-ending");
    const std::shared_ptr<platform::RunLoop> loop = timer_->runLoop();
    // The task owns the state, which may thus outlive this object, but holds the loop weakly: a
    // loop that owned itself through its own queue would not be freed.
    loop->postDelayed(seconds_, [state = state_, weakLoop = std::weak_ptr<platform::RunLoop>(loop)] {
        if (const std::shared_ptr<platform::RunLoop> loop = weakLoop.lock())
            State::expireWhenDue(state, loop);
    });
}

void EndingDeadline::State::expireWhenDue(const std::shared_ptr<State>& state, const std::shared_ptr<platform::RunLoop>& loop)
{
    double left = 0;
    {
        std::lock_guard lock(state->mutex);
        if (state->expired || !state->deadline)
            return;
        // With a limit of 10 begun at 100, the task wakes at 110. If holdFor(5) came at 108, the
        // deadline is 113, so 3 seconds are left and it waits again.
        left = *state->deadline - platform::Clock::current().monotonicSeconds();
    }
    if (left > 0) {
        loop->postDelayed(left, [state, weakLoop = std::weak_ptr<platform::RunLoop>(loop)] {
            if (const std::shared_ptr<platform::RunLoop> loop = weakLoop.lock())
                expireWhenDue(state, loop);
        });
        return;
    }
    // Called with the lock released, since expire() takes the same mutex and a std::mutex cannot
    // be locked twice by one thread.
    state->expire();
}

bool EndingDeadline::holdFor(double seconds)
{
    std::lock_guard lock(state_->mutex);
    if (state_->expired)
        return false;
    if (state_->deadline)
        state_->deadline = std::max(*state_->deadline, platform::Clock::current().monotonicSeconds() + seconds);
    return true;
}

double EndingDeadline::remaining() const
{
    std::lock_guard lock(state_->mutex);
    if (state_->expired)
        return 0;
    if (!state_->deadline)
        return seconds_;
    return std::max(0.0, *state_->deadline - platform::Clock::current().monotonicSeconds());
}

bool EndingDeadline::expired() const
{
    std::lock_guard lock(state_->mutex);
    return state_->expired;
}

void EndingDeadline::interrupt()
{
    bool expireNow = false;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->interruptions;
        expireNow = state_->deadline || state_->interruptions >= 2;
    }
    if (expireNow)
        state_->expire();
}

void EndingDeadline::State::expire()
{
    {
        std::lock_guard lock(mutex);
        if (expired)
            return;
        expired = true;
    }
    // Outside the lock, so the callback may ask remaining() or expired() without blocking itself;
    // they already answer 0 and true.
    onExpiry();
}

} // namespace weather
