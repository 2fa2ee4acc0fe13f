#pragma once
// ZVRASessionReporter: turns the application's foreground time into "_s" (session start) and "_e"
// (user engagement, "_et" milliseconds) events. It follows become-active and resign-active, keeps
// its times in the persisted state, and runs two one-shot alarms on the main queue.
//
// A session is pending once the application became active after more than the timeout; "_s" waits
// until the foreground time spent while pending reaches the minimum session interval, counted over
// as many short visits as it takes (each visit's foreground time is added on resigning).
//
// Times are seconds on the boot clock (seconds since the device started); a stored time that lies
// after the current one means the device restarted, and the next activation starts a new session.
//
// Thread: notification handlers and alarms on the main thread; the setters from the worker queue.
// The state is locked, so either may read it.

#include "platform/core/NotificationCenter.h"
#include "platform/core/ThreadAnnotations.h"
#include "services/measurement/engine/ZVRAAlarm.h"
#include "services/measurement/store/ZVRAPersistedConfig.h"
#include "services/measurement/config/ZVRARemoteConfig.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ZVRASessionReporter : public std::enable_shared_from_this<ZVRASessionReporter> {
public:
    // Takes (name, parameters) of an automatic event.
    using EventLogger = std::function<void(const std::string& name, const platform::Dictionary& parameters)>;

    // `currentTime`: seconds since boot; null: bootClockTime.
    static std::shared_ptr<ZVRASessionReporter> initWithPersistedConfig(std::shared_ptr<ZVRAPersistedConfig> persistedConfig,
        std::shared_ptr<ZVRARemoteConfig> remoteConfig, EventLogger logEvent, std::function<double()> currentTime = nullptr);
    ~ZVRASessionReporter();

    // Seconds since the device booted on the injectable clock (wall time less the kernel's boot
    // time); -1 when the boot time cannot be read.
    static double bootClockTime();

    bool isReportingEnabled() const;
    void setIsReportingEnabled(bool enabled);
    double minimumSessionInterval() const;
    // Negative: 0.0, with a warning. A pending session's timer is rescheduled with the new interval.
    void setMinimumSessionInterval(double seconds);
    double timeoutSessionInterval() const;
    void setTimeoutSessionInterval(double seconds);

    void handleDidBecomeActiveNotification();
    void handleWillResignActiveNotification();
    // Stops observing and cancels both alarms; nothing fires afterwards.
    void stop();

    bool shouldStartNewSession() const;
    bool hasPendingSessionStart() const { return sessionStartTimer_->hasActiveTimer(); }

private:
    ZVRASessionReporter() = default;
    double incurredEngagementTime() const;
    void logSessionStartEvent();
    void logUserEngagementEvent();
    void rescheduleSessionStartTimer();
    void rescheduleUserEngagementTimer();

    std::shared_ptr<ZVRAPersistedConfig> persistedConfig_;
    std::shared_ptr<ZVRARemoteConfig> remoteConfig_;
    EventLogger logEvent_;
    std::function<double()> currentTime_;
    std::shared_ptr<ZVRAAlarm> sessionStartTimer_;
    std::shared_ptr<ZVRAAlarm> userEngagementTimer_;
    std::shared_ptr<platform::NotificationCenter::Token> becomeActiveObserver_;
    std::shared_ptr<platform::NotificationCenter::Token> resignActiveObserver_;

    mutable std::recursive_mutex mutex_;
    double minimumSessionInterval_ GUARDED_BY(mutex_) = 10;
    double timeoutSessionInterval_ GUARDED_BY(mutex_) = 1800;
    double becameActiveTimestamp_ GUARDED_BY(mutex_) = 0;
    bool isReportingEnabled_ GUARDED_BY(mutex_) = false;
};
