#pragma once
// DispatchTimerSource: calls an event handler on a queue when a deadline passes, once or repeatedly,
// until cancelled. Deadlines count on Clock::current(), so a manual clock drives it in tests.
//
// Life cycle: 1. Suspended (after create; handler and schedule may be set)  2. Resumed (timing)
// 3. Cancelled (final: no handler call starts after cancel() returns, except one already running).
// A timer that fell behind fires once and goes on from the current time.
//
// Leeway is how late a fire may come; this implementation fires on the deadline, which every leeway
// allows, and keeps the value for callers that read it.
//
// Thread: any; the handler runs on the source's queue.
//
// Usage:
//   auto alarm = DispatchTimerSource::create(queue);
//   alarm->setEventHandler([] { fire(); });
//   alarm->schedule(5.0, 0.0);          // once, 5 s from now
//   alarm->resume();
//   ...
//   alarm->cancel();

#include "platform/core/DispatchQueue.h"
#include "platform/core/ThreadAnnotations.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

class DispatchTimerSource : public std::enable_shared_from_this<DispatchTimerSource> {
public:
    static std::shared_ptr<DispatchTimerSource> create(std::shared_ptr<DispatchQueue> queue);
    ~DispatchTimerSource();

    void setEventHandler(DispatchQueue::Task handler);
    // First fire `startSeconds` from now, then every `intervalSeconds` (0: only once). Replaces an
    // earlier schedule. Requires: both >= 0.
    void schedule(double startSeconds, double intervalSeconds, double leewaySeconds = 0);
    void resume();
    void cancel();
    bool isCancelled() const;
    double leeway() const;

private:
    explicit DispatchTimerSource(std::shared_ptr<DispatchQueue> queue);
    // Arms the timer loop for `delaySeconds`. REQUIRES(mutex_).
    void arm(double delaySeconds);
    void disarm();
    void fired(std::uint64_t generation);

    const std::shared_ptr<DispatchQueue> queue_;
    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    std::shared_ptr<DispatchQueue::Task> handler_ GUARDED_BY(mutex_);
    double start_ GUARDED_BY(mutex_) = -1; // negative: not scheduled
    double interval_ GUARDED_BY(mutex_) = 0;
    double leeway_ GUARDED_BY(mutex_) = 0;
    bool resumed_ GUARDED_BY(mutex_) = false;
    bool cancelled_ GUARDED_BY(mutex_) = false;
    std::uint64_t armedToken_ GUARDED_BY(mutex_) = 0;
    // Bumped on every (re)schedule and cancel, so a fire already on its way for an old one is dropped.
    std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
};

} // namespace platform
