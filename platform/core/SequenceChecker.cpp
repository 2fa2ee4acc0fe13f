/*
 * Binds a checker to the current serial queue, or to the calling thread where there is none, and
 * compares later callers with that binding under the mutex.
 */
#include "platform/core/SequenceChecker.h"

namespace platform {

SequenceChecker& SequenceChecker::operator=(const SequenceChecker& other)
{
    if (this == &other)
        return *this;
    // Takes both mutexes without deadlock even if two threads assign in opposite directions.
    std::scoped_lock lock(mutex_, other.mutex_);
    bound_ = other.bound_;
    queue_ = other.queue_;
    boundToQueue_ = other.boundToQueue_;
    thread_ = other.thread_;
    return *this;
}

bool SequenceChecker::calledOnValidSequence() const
{
    std::lock_guard lock(mutex_);
    if (!bound_)
        bindToCurrentSequence();
    if (!boundToQueue_)
        return thread_ == std::this_thread::get_id();
    // A queue that is gone gives false; boundToQueue_ stays set, so the check never falls back to
    // the thread.
    std::shared_ptr<const DispatchQueue> queue = queue_.lock();
    return queue && queue->isCurrent();
}

void SequenceChecker::detach()
{
    std::lock_guard lock(mutex_);
    bound_ = false;
}

void SequenceChecker::bindToCurrentSequence() const
{
    bound_ = true;
    queue_ = DispatchQueue::currentSerial();
    boundToQueue_ = !queue_.expired();
    thread_ = std::this_thread::get_id();
}

} // namespace platform
