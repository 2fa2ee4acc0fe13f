#pragma once
// SequenceChecker: a ThreadChecker for objects that live on a serial queue. A serial pool queue runs
// its tasks one at a time, but each on whichever pool thread is free: the thread changes from task to
// task while the sequence does not. The checker binds to the serial queue whose task is running
// where it is made (or later bound), and accepts every task of that queue on any thread; outside any
// serial queue it binds to the calling thread, as ThreadChecker does. Debug builds assert it; it costs
// nothing in release builds.
//
//   class Store {
//       void add(...) { ZE_DCHECK_CALLED_ON_VALID_SEQUENCE(sequenceChecker_); ... }
//       SequenceChecker sequenceChecker_;
//   };
//
// A copy is bound where its source is: an object made on its queue and moved into its owner keeps
// that queue. detach() unbinds it; the next check binds it again.
//
// Thread: every method may be called from any thread.

#include "platform/core/DispatchQueue.h"
#include "platform/core/ThreadAnnotations.h"

#include <cassert>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class SequenceChecker {
public:
    // Bound to the calling sequence.
    SequenceChecker() { bindToCurrentSequence(); }
    SequenceChecker(const SequenceChecker& other) { *this = other; }
    SequenceChecker& operator=(const SequenceChecker& other);

    // Whether the caller runs on the bound sequence; an unbound checker binds to it first. False once
    // the bound queue is gone.
    bool calledOnValidSequence() const;
    void detach();

private:
    void bindToCurrentSequence() const REQUIRES(mutex_);

    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    mutable bool bound_ GUARDED_BY(mutex_) = false;
    // Set when bound to a serial queue; thread_ holds the thread otherwise.
    mutable std::weak_ptr<const DispatchQueue> queue_ GUARDED_BY(mutex_);
    mutable bool boundToQueue_ GUARDED_BY(mutex_) = false;
    mutable std::thread::id thread_ GUARDED_BY(mutex_);
};

} // namespace platform

#ifdef NDEBUG
#define ZE_DCHECK_CALLED_ON_VALID_SEQUENCE(checker) ((void)0)
#else
#define ZE_DCHECK_CALLED_ON_VALID_SEQUENCE(checker) assert((checker).calledOnValidSequence())
#endif
