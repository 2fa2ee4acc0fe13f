#pragma once
// The threads behind the dispatch queues (internal to the dispatch classes, but for the pool's fork
// support, which a program that forks while the pool runs calls around fork()):
//   - DispatchWorkerPool: worker threads for pool queues. It keeps a few threads and adds more, up to
//     a modest limit of running threads, while every thread is busy and work waits; extra threads
//     leave after a while without work. A worker waiting in a semaphore, group, queue or sync wait
//     (BlockedScope) does not count against that limit: the pool starts another thread if work is
//     waiting, so tasks that wait for other pool work (a synchronous request whose completion runs
//     on a pool queue) cannot take every thread and deadlock the process.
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
    // Threads running work (blocked ones not counted).
    static constexpr int kMaxThreads = 16;
    // Every thread, blocked ones included: a bound on runaway waits.
    static constexpr int kThreadLimit = 512;
    static constexpr double kIdleExitSeconds = 10.0;

    static DispatchWorkerPool& shared();

    // Runs `task` on a worker thread.
    void submit(std::function<void()> task);

    // Marks the calling thread, when it is a worker, as blocked in a wait for the scope's lifetime.
    // Place one around every wait that may depend on other pool work.
    class BlockedScope {
    public:
        BlockedScope();
        ~BlockedScope();
        BlockedScope(const BlockedScope&) = delete;
        BlockedScope& operator=(const BlockedScope&) = delete;

    private:
        bool worker_;
    };

    // Around a fork() from a thread that is not a worker. A worker inside a task when the process
    // forks may hold a lock (the memory allocator's, a queue's) that the child, which has none of
    // the workers, would then wait on for ever.
    //   prepareFork: waits up to `seconds` until no worker runs a task and none is queued, then
    //     keeps every worker from taking one until the fork is over.
    //   parentAfterFork: in the parent, lets the workers go on.
    //   childAfterFork: in the child, first thing: its pool starts over with no threads, and work
    //     submitted there gets threads of its own.
    void prepareFork(double seconds) ACQUIRE(mutex_);
    void parentAfterFork() RELEASE(mutex_);
    void childAfterFork() RELEASE(mutex_);

private:
    DispatchWorkerPool() = default;
    void workerMain();
    // Starts a thread when work waits for one and the limits allow it.
    void growIfNeeded() REQUIRES(mutex_);

    std::mutex mutex_;
    std::condition_variable wake_;
    // Told when a worker stops running a task: it waits for one, or blocks in a wait.
    std::condition_variable quiet_;
    // State below is protected by mutex_.
    std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
    int threads_ GUARDED_BY(mutex_) = 0;
    int idle_ GUARDED_BY(mutex_) = 0;
    int blocked_ GUARDED_BY(mutex_) = 0;
};

std::shared_ptr<RunLoop> dispatchTimerLoop();

} // namespace platform
