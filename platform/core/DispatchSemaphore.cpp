#include "platform/core/DispatchSemaphore.h"
#include "platform/core/DispatchWorkers.h"

#include <cassert>
#include <chrono>

namespace platform {

DispatchSemaphore::DispatchSemaphore(long value) : value_(value) { assert(value >= 0); }

bool DispatchSemaphore::signal()
{
    // Notified under the lock: a waiter that wakes may destroy the semaphore as soon as it can lock.
    std::lock_guard lock(mutex_);
    ++value_;
    available_.notify_one();
    return waiters_ > 0;
}

bool DispatchSemaphore::wait(double timeoutSeconds)
{
    DispatchWorkerPool::BlockedScope blocked;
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
