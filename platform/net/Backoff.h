#pragma once
// Backoff: the wait between failed attempts, grown by a service's own formula and timed on the
// injectable clock (platform::Clock::current()), so tests step it with a ManualClock.
//
// For the n-th wait (the exponent n is the caller's count):
//
//     grown = initialDelay × factor^n          (capped at maximumDelay first when capGrowth is Yes)
//     delay = min(jitter × grown, maximumDelay),  jitter uniform in [jitterMin, jitterMax)
//
// A delay that is not finite is maximumDelay. With jitterMin == jitterMax no random number is drawn.
// Where the random numbers come from is given by the service (each keeps its own generator), so a
// seeded run repeats exactly.
//
// Life cycle of a Backoff:
//   1. Ready       no failure counted (new, or after reset()).
//   2. Waiting     recordFailure() counted one more failure and started the wait it returned.
//   3. Ready again once the clock passes the end of the wait; a further failure grows the wait.
//
// Usage:
//     platform::Backoff backoff({.initialDelay = 1, .factor = 2, .maximumDelay = 3600});
//     double wait = backoff.recordFailure();   // 2 s for the first failure (exponent 1)
//     if (!backoff.isWaiting()) retry();
//     backoff.reset();                           // after a success
//
// Thread: one at a time (a Backoff is owned by its scheduler); the clock may be read from any thread.

#include <cstdint>
#include <functional>
#include <limits>

namespace platform {

struct BackoffPolicy {
    enum class CapGrowth { No, Yes };

    double initialDelay = 1.0;
    double factor = 2.0;
    double maximumDelay = std::numeric_limits<double>::infinity();
    // Yes: the grown delay is capped before the jitter is applied as well as after.
    CapGrowth capGrowth = CapGrowth::No;
    double jitterMin = 1.0;
    double jitterMax = 1.0;
};

class Backoff {
public:
    // Uniform in [0, 1).
    using UnitRandom = std::function<double()>;

    // `random` is required when the policy has a jitter range; unused otherwise.
    explicit Backoff(BackoffPolicy policy, UnitRandom random = {});

    // The delay of the n-th wait, drawing a fresh jitter. Counts nothing.
    double delayForExponent(double exponent) const;

    // Counts one more failure and starts its wait on the clock; returns the wait in seconds, whose
    // exponent is the new failure count (1 for the first failure).
    double recordFailure();
    // Forgets the failures and any running wait.
    void reset();

    std::uint64_t failureCount() const { return failures_; }
    // Whether the clock has not yet reached the end of the last wait.
    bool isWaiting() const { return remainingSeconds() > 0; }
    // Seconds until the last wait ends; 0 when it has.
    double remainingSeconds() const;

    const BackoffPolicy& policy() const { return policy_; }

private:
    BackoffPolicy policy_;
    UnitRandom random_;
    std::uint64_t failures_ = 0;
    // Monotonic clock reading at which the last wait ends.
    double waitEndsAt_ = -std::numeric_limits<double>::infinity();
};

} // namespace platform
