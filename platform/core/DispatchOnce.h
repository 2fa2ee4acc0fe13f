#pragma once
// DispatchOnce: runs a block at most once, however many threads ask. A caller arriving while the block
// runs waits until it returned; later callers return at once. Unlike std::call_once it says whether it
// has started (code that logs on a second call needs that), and it can be reset by code that owns it.
//
// Thread: any.
//
// Usage:
//   static DispatchOnce once;
//   once.call([] { configure(); });

#include "platform/core/ThreadAnnotations.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform {

class DispatchOnce {
public:
    DispatchOnce() = default;
    DispatchOnce(const DispatchOnce&) = delete;
    DispatchOnce& operator=(const DispatchOnce&) = delete;

    // Runs `block` when no call has started before. Returns whether this call ran it. If `block`
    // throws, the once counts as not started and the exception reaches the caller.
    bool call(const std::function<void()>& block);
    // Whether a call has started (it may still be running).
    bool hasStarted() const { return state_.load() != State::NotStarted; }
    // Lets the next call run again. Requires: no call running.
    void reset();

private:
    enum class State { NotStarted, Running, Done };
    std::atomic<State> state_{State::NotStarted};
    std::mutex mutex_;
    std::condition_variable done_;
};

} // namespace platform
