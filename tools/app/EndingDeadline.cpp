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
    timer_->runLoop()->postDelayed(seconds_, [state = state_] { state->expire(); });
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
    onExpiry();
}

} // namespace weather
