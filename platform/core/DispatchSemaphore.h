#pragma once
// DispatchSemaphore: a counting semaphore. signal() adds one; wait() takes one, blocking while the
// count is zero. Starting at zero it makes one thread wait for another's signal; starting at N it
// lets N holders in at once.
//
// Thread: any.

#include "platform/core/ThreadAnnotations.h"

#include <condition_variable>
#include <mutex>

namespace platform {

class DispatchSemaphore {
public:
    // Requires: value >= 0.
    explicit DispatchSemaphore(long value = 0);
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    // Adds one, waking one waiter. Returns whether a thread was waiting.
    bool signal();
    // Takes one, waiting at most `timeoutSeconds` of real time (negative: no limit). Returns whether
    // it took one; on a time-out the count is unchanged.
    bool wait(double timeoutSeconds = -1);

private:
    std::mutex mutex_;
    std::condition_variable available_;
    // State below is protected by mutex_.
    long value_ GUARDED_BY(mutex_);
    int waiters_ GUARDED_BY(mutex_) = 0;
};

} // namespace platform
