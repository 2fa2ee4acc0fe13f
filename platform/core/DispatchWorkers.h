#pragma once
// The threads behind the dispatch queues (internal to the dispatch classes):
//   - DispatchWorkerPool: worker threads for pool queues. It keeps a few threads and adds more, up to
//     a modest limit, while every thread is busy and work waits, so tasks that block (a semaphore, a
//     group wait) do not starve the rest; extra threads leave after a while without work.
//   - dispatchTimerLoop(): one thread whose run loop counts the delays of after() and timer sources
//     on the clock, then hands the work to its queue.
// Both live until the process exits.
//
// Thread: any.

#include "platform/core/ThreadAnnotations.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class RunLoop;

class DispatchWorkerPool {
public:
    static constexpr int kKeptThreads = 4;
    static constexpr int kMaxThreads = 16;
    static constexpr double kIdleExitSeconds = 10.0;

    static DispatchWorkerPool& shared();

    // Runs `task` on a worker thread.
    void submit(std::function<void()> task);

private:
    DispatchWorkerPool() = default;
    void workerMain();

    std::mutex mutex_;
    std::condition_variable wake_;
    // State below is protected by mutex_.
    std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
    int threads_ GUARDED_BY(mutex_) = 0;
    int idle_ GUARDED_BY(mutex_) = 0;
};

std::shared_ptr<RunLoop> dispatchTimerLoop();

} // namespace platform
