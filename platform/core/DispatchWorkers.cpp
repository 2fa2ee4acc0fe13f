#include "platform/core/DispatchWorkers.h"

#include "platform/core/RunLoop.h"
#include "platform/core/SharedDefault.h"
#include "platform/core/Thread.h"

#include <chrono>
#include <new>
#include <thread>

namespace platform {

namespace {
thread_local bool tIsWorker = false;
}

DispatchWorkerPool& DispatchWorkerPool::shared()
{
    // Never destroyed: workers may still be running while the process exits.
    static auto* pool = new DispatchWorkerPool();
    return *pool;
}

void DispatchWorkerPool::submit(std::function<void()> task)
{
    std::unique_lock lock(mutex_);
    tasks_.push_back(std::move(task));
    wake_.notify_one();
    growIfNeeded();
}

void DispatchWorkerPool::growIfNeeded()
{
    // Idle threads already woken count as idle until they take a task, so compare with the backlog.
    if (int(tasks_.size()) > idle_ && threads_ - blocked_ < kMaxThreads && threads_ < kThreadLimit) {
        ++threads_;
        std::thread([this] { workerMain(); }).detach();
    }
}

DispatchWorkerPool::BlockedScope::BlockedScope() : worker_(tIsWorker)
{
    if (!worker_)
        return;
    DispatchWorkerPool& pool = shared();
    std::lock_guard lock(pool.mutex_);
    ++pool.blocked_;
    pool.growIfNeeded();
    pool.quiet_.notify_all();
}

DispatchWorkerPool::BlockedScope::~BlockedScope()
{
    if (!worker_)
        return;
    DispatchWorkerPool& pool = shared();
    std::lock_guard lock(pool.mutex_);
    --pool.blocked_;
}

void DispatchWorkerPool::workerMain()
{
    const AlternateSignalStack signalStack;
    Thread::setCurrentName("ze.dispatch");
    tIsWorker = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (tasks_.empty()) {
            ++idle_;
            quiet_.notify_all();
            bool woken = wake_.wait_for(lock, std::chrono::duration<double>(kIdleExitSeconds),
                                [this] { return !tasks_.empty(); });
            --idle_;
            if (!woken && threads_ > kKeptThreads) {
                --threads_;
                return;
            }
        }
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr; // Release what the task captured before waiting again.
        lock.lock();
    }
}

void DispatchWorkerPool::prepareFork(double seconds)
{
    std::unique_lock lock(mutex_);
    // Blocked workers wait on something else (a semaphore, a group) and take the pool's lock
    // before they run again.
    quiet_.wait_for(lock, std::chrono::duration<double>(seconds),
        [this] { return tasks_.empty() && idle_ + blocked_ == threads_; });
    lock.release();
}

void DispatchWorkerPool::parentAfterFork() { mutex_.unlock(); }

void DispatchWorkerPool::childAfterFork()
{
    // The threads these counted, and any that waited on the condition variables, are not in the
    // child. The variables may record such waiters, so they are made anew rather than signalled.
    threads_ = 0;
    idle_ = 0;
    blocked_ = 0;
    tasks_.clear();
    new (&wake_) std::condition_variable();
    new (&quiet_) std::condition_variable();
    mutex_.unlock();
}

std::shared_ptr<RunLoop> dispatchTimerLoop()
{
    // Never destroyed, like the pool.
    static NeverDestroyed<std::shared_ptr<Thread>> thread(Thread::startWithRunLoop("ze.dispatch.timer"));
    return (*thread)->runLoop();
}

} // namespace platform
