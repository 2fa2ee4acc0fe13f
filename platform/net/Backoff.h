#pragma once
// Backoff: the wait between failed attempts, grown by a service's own formula. It only says how
// long to wait; the caller's scheduler (a timer on the injectable clock) does the waiting.
//
// For the n-th wait (the exponent n is the caller's count):
//
//     grown = initialDelay × factor^n + step × n   (capped at maximumDelay first when capGrowth is Yes)
//     delay = min(jitter × grown, maximumDelay),     jitter uniform in [jitterMin, jitterMax)
//
// A server's Retry-After enters through withRetryAfter(), in the form the policy names: as the first
// wait (initialDelay raised to it), or in the power form, where the server's wait is grown by itself
// (factor raised to it: jitter × max(Retry-After, factor)^n). In both the policy's own value is the
// least a server can ask for, so an answer of "0" does not bring the next attempt at once.
//
// A delay that is not finite is maximumDelay. With jitterMin == jitterMax no random number is drawn.
// Where the random numbers come from is given by the service (each keeps its own generator), so a
// seeded run repeats exactly.
//
// State: the failures counted since the Backoff was made or reset(). recordFailure() counts one
// more and returns its wait, so each further failure waits longer.
//
// Usage:
//     platform::Backoff backoff({.initialDelay = 1, .factor = 2, .maximumDelay = 3600});
//     double wait = backoff.recordFailure();   // 2 s for the first failure (exponent 1)
//     timer.schedule(wait, retry);
//     backoff.reset();                           // after a success
//
// Thread: one at a time (a Backoff is owned by its scheduler).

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
    // Added once per exponent on top of the power.
    double step = 0.0;
    // What withRetryAfter() does with a server's wait.
    enum class RetryAfter { Ignored, Initial, Power };
    RetryAfter retryAfter = RetryAfter::Ignored;

    // This policy for an answer that asked for `seconds`: Initial makes it initialDelay and Power the
    // factor, each only when larger than the policy's own; a value that is not finite is not taken.
    BackoffPolicy withRetryAfter(double seconds) const;
};

class Backoff {
public:
    // Uniform in [0, 1).
    using UnitRandom = std::function<double()>;

    // `random` is required when the policy has a jitter range; unused otherwise.
    explicit Backoff(BackoffPolicy policy, UnitRandom random = {});

    // The delay of the n-th wait, drawing a fresh jitter. Counts nothing.
    double delayForExponent(double exponent) const;

    // Counts one more failure; returns its wait in seconds, whose exponent is the new failure count
    // (1 for the first failure).
    double recordFailure();
    // Forgets the failures.
    void reset() { failures_ = 0; }

    std::uint64_t failureCount() const { return failures_; }

    const BackoffPolicy& policy() const { return policy_; }

private:
    BackoffPolicy policy_;
    UnitRandom random_;
    std::uint64_t failures_ = 0;
};

} // namespace platform
