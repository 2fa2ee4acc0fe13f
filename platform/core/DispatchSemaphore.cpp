#include "platform/core/DispatchSemaphore.h"

#include <cassert>
#include <chrono>

namespace platform {

DispatchSemaphore::DispatchSemaphore(long value) : value_(value) { assert(value >= 0); }

bool DispatchSemaphore::signal()
{
    bool hadWaiter;
    {
        std::lock_guard lock(mutex_);
        ++value_;
        hadWaiter = waiters_ > 0;
    }
    available_.notify_one();
    return hadWaiter;
}

bool DispatchSemaphore::wait(double timeoutSeconds)
{
    std::unique_lock lock(mutex_);
    auto positive = [this] { return value_ > 0; };
    ++waiters_;
    bool got = true;
    if (timeoutSeconds < 0)
        available_.wait(lock, positive);
    else
        got = available_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), positive);
    --waiters_;
    if (got)
        --value_;
    return got;
}

} // namespace platform
