#pragma once
// ZVRAAlarm: a one-shot timer on a queue. Scheduling again replaces a pending firing, so an alarm
// rescheduled before it fired fires once, at the later time. The delay counts on the injectable
// clock.
//
// Thread: any; the block runs on the alarm's queue.

#include "platform/core/Date.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/DispatchTimerSource.h"
#include "platform/core/ThreadAnnotations.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ZVRAAlarm : public std::enable_shared_from_this<ZVRAAlarm> {
public:
    static std::shared_ptr<ZVRAAlarm> initWithDispatchQueue(std::shared_ptr<platform::DispatchQueue> queue);
    ~ZVRAAlarm();

    // Replaces any pending firing; a delay of 0 or less fires as soon as the queue runs it.
    void runAfterDelay(double delaySeconds, std::function<void()> block);
    // Drops a pending firing; nothing when idle.
    void cancel();
    bool hasActiveTimer() const;
    // When the pending firing is due; nothing when idle.
    std::optional<platform::Date> scheduledTimestamp() const;

private:
    explicit ZVRAAlarm(std::shared_ptr<platform::DispatchQueue> queue) : queue_(std::move(queue)) {}
    void cancelLocked(bool log) REQUIRES(mutex_);

    const std::shared_ptr<platform::DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::DispatchTimerSource> timer_ GUARDED_BY(mutex_);
    std::optional<platform::Date> scheduledTimestamp_ GUARDED_BY(mutex_);
};
