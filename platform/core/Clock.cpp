#include "platform/core/Clock.h"

#include "platform/core/SharedDefault.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <vector>

namespace platform {

namespace {
// Never destroyed, nor what they hold: run-loop and dispatch threads still read the clock while
// the process exits. Tests install their own clock and put it back themselves, around resetAll()
// calls that stand for a restart.
SharedDefault<Clock>& installedClock()
{
    static NeverDestroyed<SharedDefault<Clock>> clock([] { return std::make_shared<SystemClock>(); },
                                                      OnResetAll::Untouched);
    return *clock;
}
// Orders installs with the publication of `gCurrent`, so a reader that publishes the clock it read
// cannot overwrite a newer one.
std::mutex& installMutex()
{
    static NeverDestroyed<std::mutex> mutex;
    return *mutex;
}
// Readers take the raw pointer without a lock; the slot above keeps the object alive, and replaced
// clocks are parked in `retired` so a reader racing with a test's set-up never dangles.
std::atomic<Clock*> gCurrent{nullptr};
std::vector<std::shared_ptr<Clock>>& retired()
{
    static NeverDestroyed<std::vector<std::shared_ptr<Clock>>> clocks;
    return *clocks;
}
} // namespace

int Clock::addChangeListener(std::function<void()> listener)
{
    std::lock_guard lock(listenersMutex_);
    int token = nextToken_++;
    listeners_.emplace(token, std::move(listener));
    return token;
}

void Clock::removeChangeListener(int token)
{
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(token);
}

void Clock::notifyChanged()
{
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard lock(listenersMutex_);
        for (auto& [token, fn] : listeners_)
            copy.push_back(fn);
    }
    for (auto& fn : copy)
        fn();
}

Clock& Clock::current()
{
    Clock* c = gCurrent.load(std::memory_order_acquire);
    if (!c) {
        std::lock_guard lock(installMutex());
        c = installedClock().get().get();
        gCurrent.store(c, std::memory_order_release);
    }
    return *c;
}

std::shared_ptr<Clock> Clock::currentShared()
{
    return installedClock().get();
}

std::shared_ptr<Clock> Clock::setCurrentForTesting(std::shared_ptr<Clock> clock)
{
    if (!clock)
        clock = std::make_shared<SystemClock>();
    std::shared_ptr<Clock> previous;
    {
        std::lock_guard lock(installMutex());
        previous = installedClock().get();
        Clock* installed = clock.get();
        installedClock().replace(std::move(clock));
        retired().push_back(previous);
        gCurrent.store(installed, std::memory_order_release);
    }
    previous->notifyChanged();
    return previous;
}

Date SystemClock::now() const
{
    using namespace std::chrono;
    double unix = duration<double>(system_clock::now().time_since_epoch()).count();
    return Date::fromTimeIntervalSince1970(unix);
}

double SystemClock::monotonicSeconds() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ManualClock::ManualClock(Date start) : now_(start) {}

Date ManualClock::now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

double ManualClock::monotonicSeconds() const
{
    std::lock_guard lock(mutex_);
    return monotonic_;
}

void ManualClock::advance(double seconds)
{
    assert(seconds >= 0);
    {
        std::lock_guard lock(mutex_);
        now_ = now_.dateByAddingTimeInterval(seconds);
        monotonic_ += seconds;
    }
    notifyChanged();
}

void ManualClock::setNow(Date date)
{
    {
        std::lock_guard lock(mutex_);
        double delta = date.timeIntervalSinceDate(now_);
        if (delta > 0)
            monotonic_ += delta;
        now_ = date;
    }
    notifyChanged();
}

ScopedManualClock::ScopedManualClock(Date start)
    : clock_(std::make_shared<ManualClock>(start)), previous_(Clock::setCurrentForTesting(clock_))
{
}

ScopedManualClock::~ScopedManualClock() { Clock::setCurrentForTesting(previous_); }

} // namespace platform
