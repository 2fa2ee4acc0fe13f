#pragma once
// Clock: the one source of time. Every read of the current time in the system goes through
// Clock::current(), so tests can install a ManualClock and step time without sleeping.
//
// Two readings are offered: now(), the wall-clock Date, and monotonicSeconds(), which never jumps
// and times intervals and timers. A ManualClock moves both together.
//
// Thread: any. current() may be read from every thread; installing a clock is for test set-up and
// program start, before other threads read it.

#include "platform/core/Date.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;

    virtual Date now() const = 0;
    virtual double monotonicSeconds() const = 0;
    // Whether time moves only when told to (a manual clock). Run loops never sleep on real time for a
    // timer of such a clock: they wait for a change listener's call instead.
    virtual bool isDrivenByHand() const { return false; }

    // Listeners hear when time was moved by hand (a manual clock's advance or set), so run loops
    // can re-check their timers. A real clock never calls them. Returns a token for removal.
    int addChangeListener(std::function<void()> listener);
    void removeChangeListener(int token);

    static Clock& current();
    static std::shared_ptr<Clock> currentShared();
    // The current clock's time as seconds since 1970, the unit the services store and send.
    static double secondsSince1970() { return current().now().timeIntervalSince1970(); }
    // Installs `clock` (nullptr: the system clock) and returns the previous one. The previous clock's
    // listeners are told, so a run loop waiting on it re-reads the time from the new one.
    static std::shared_ptr<Clock> setCurrentForTesting(std::shared_ptr<Clock> clock);

protected:
    void notifyChanged();

private:
    std::mutex listenersMutex_;
    std::map<int, std::function<void()>> listeners_;
    int nextToken_ = 1;
};

class SystemClock final : public Clock {
public:
    Date now() const override;
    double monotonicSeconds() const override;
};

// Time that moves only when told to. Starts at `start` (default 2026-01-01 12:00:00 UTC).
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date(788961600.0));

    Date now() const override;
    double monotonicSeconds() const override;
    bool isDrivenByHand() const override { return true; }

    // Moves both readings forward by `seconds` (>= 0) and tells the listeners.
    void advance(double seconds);
    // Sets the wall clock to `date`; the monotonic reading moves by the same amount when forward,
    // and stays when `date` lies in the past (a monotonic clock never goes back).
    void setNow(Date date);

private:
    mutable std::mutex mutex_;
    Date now_;
    double monotonic_ = 1000.0;
};

// Installs a ManualClock for the scope, then restores the previous clock.
class ScopedManualClock {
public:
    explicit ScopedManualClock(Date start = Date(788961600.0));
    ~ScopedManualClock();
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;

    ManualClock& clock() { return *clock_; }
    ManualClock* operator->() { return clock_.get(); }

private:
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<Clock> previous_;
};

} // namespace platform
