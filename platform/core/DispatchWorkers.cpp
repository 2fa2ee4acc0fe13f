#include "platform/core/DispatchWorkers.h"

#include "platform/core/RunLoop.h"
#include "platform/core/Thread.h"

#include <chrono>
#include <thread>

namespace platform {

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
    // Idle threads already woken count as idle until they take a task, so compare with the backlog.
    if (int(tasks_.size()) > idle_ && threads_ < kMaxThreads) {
        ++threads_;
        std::thread([this] { workerMain(); }).detach();
    } else {
        wake_.notify_one();
    }
}

void DispatchWorkerPool::workerMain()
{
    Thread::setCurrentName("ze.dispatch");
    std::unique_lock lock(mutex_);
    for (;;) {
        while (tasks_.empty()) {
            ++idle_;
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

std::shared_ptr<RunLoop> dispatchTimerLoop()
{
    // Never destroyed, like the pool.
    static auto* thread = new std::shared_ptr<Thread>(Thread::startWithRunLoop("ze.dispatch.timer"));
    return (*thread)->runLoop();
}

} // namespace platform
