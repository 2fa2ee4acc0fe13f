#include "platform/core/DispatchOnce.h"

#include <cassert>

namespace platform {

bool DispatchOnce::call(const std::function<void()>& block)
{
    if (state_.load(std::memory_order_acquire) == State::Done)
        return false;
    {
        std::unique_lock lock(mutex_);
        if (state_ != State::NotStarted) {
            done_.wait(lock, [this] { return state_ != State::Running; });
            // A block that threw left the once unstarted; the waiter does not retry it on its own.
            return false;
        }
        state_ = State::Running;
    }
    try {
        block();
    } catch (...) {
        std::lock_guard lock(mutex_);
        state_ = State::NotStarted;
        done_.notify_all();
        throw;
    }
    std::lock_guard lock(mutex_);
    state_.store(State::Done, std::memory_order_release);
    done_.notify_all();
    return true;
}

void DispatchOnce::reset()
{
    std::lock_guard lock(mutex_);
    assert(state_ != State::Running);
    state_ = State::NotStarted;
}

} // namespace platform
