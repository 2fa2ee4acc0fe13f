#pragma once
// ThreadChecker: remembers the thread an object lives on and lets debug builds assert that each
// method runs there. It costs nothing in release builds.
//
//   class Store {
//       void add(...) { ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_); ... }
//       ThreadChecker threadChecker_;
//   };
//
// An object built on one thread and used on another calls detach() in its constructor; the next
// check binds it to the calling thread.

#include <cassert>
#include <mutex>
#include <thread>

#include "platform/core/ThreadAnnotations.h"

namespace platform {

class ThreadChecker {
public:
    ThreadChecker() : owner_(std::this_thread::get_id()) {}

    bool calledOnValidThread() const
    {
        std::lock_guard lock(mutex_);
        if (owner_ == std::thread::id())
            owner_ = std::this_thread::get_id();
        return owner_ == std::this_thread::get_id();
    }

    void detach()
    {
        std::lock_guard lock(mutex_);
        owner_ = std::thread::id();
    }

private:
    mutable std::mutex mutex_;
    mutable std::thread::id owner_;
};

} // namespace platform

#ifdef NDEBUG
#define ZE_DCHECK_CALLED_ON_VALID_THREAD(checker) ((void)0)
#else
#define ZE_DCHECK_CALLED_ON_VALID_THREAD(checker) assert((checker).calledOnValidThread())
#endif
