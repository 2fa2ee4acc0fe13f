/*
 * Keeps a count and a list of blocks under one mutex; the leave() that brings the count to zero
 * both wakes the threads in wait() and hands the stored blocks to their queues.
 */
#include "platform/core/DispatchGroup.h"
#include "platform/core/DispatchWorkers.h"

#include <cassert>
#include <chrono>

namespace platform {

std::shared_ptr<DispatchGroup> DispatchGroup::create() { return std::shared_ptr<DispatchGroup>(new DispatchGroup()); }

void DispatchGroup::enter()
{
    std::lock_guard lock(mutex_);
    ++count_;
}

void DispatchGroup::leave()
{
    decltype(notifications_) due;
    {
        std::lock_guard lock(mutex_);
        assert(count_ > 0 && "leave() without enter()");
        if (count_ == 0 || --count_ > 0)
            return;
        // Taking the whole list queues each block once, and async() is then called with mutex_
        // released. From a count of 2, the first leave() returns above and the second gets here.
        due.swap(notifications_);
        // Under the lock: a waiter may release the group as soon as it wakes.
        empty_.notify_all();
    }
    for (auto& [queue, task] : due)
        queue->async(std::move(task));
}

void DispatchGroup::async(DispatchQueue& queue, DispatchQueue::Task task)
{
    // Counted before the task is queued, so a wait() right after this call cannot miss it.
    enter();
    queue.async([self = shared_from_this(), task = std::move(task)] {
        task();
        self->leave();
    });
}

void DispatchGroup::notify(std::shared_ptr<DispatchQueue> queue, DispatchQueue::Task task)
{
    {
        std::lock_guard lock(mutex_);
        if (count_ > 0) {
            notifications_.emplace_back(std::move(queue), std::move(task));
            return;
        }
    }
    queue->async(std::move(task));
}

bool DispatchGroup::wait(double timeoutSeconds)
{
    DispatchWorkerPool::BlockedScope blocked;
    std::unique_lock lock(mutex_);
    auto isEmpty = [this] { return count_ == 0; };
    if (timeoutSeconds < 0) {
        empty_.wait(lock, isEmpty);
        return true;
    }
    return empty_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), isEmpty);
}

} // namespace platform
