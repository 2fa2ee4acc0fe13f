/*
 * Computes retry waits from a fixed policy and a running failure count; recordFailure() raises the
 * count and passes it to delayForExponent() as the exponent.
 */
#include "platform/net/Backoff.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace platform {

Backoff::Backoff(BackoffPolicy policy, UnitRandom random) : policy_(policy), random_(std::move(random))
{
    assert((policy_.jitterMin == policy_.jitterMax || random_) && "a jitter range needs a random source");
}

BackoffPolicy BackoffPolicy::withRetryAfter(double seconds) const
{
    BackoffPolicy answered = *this;
    if (!std::isfinite(seconds))
        return answered;
    switch (retryAfter) {
    case RetryAfter::Ignored:
        break;
    case RetryAfter::Initial:
        answered.initialDelay = std::max(seconds, initialDelay);
        break;
    case RetryAfter::Power:
        answered.factor = std::max(seconds, factor);
        break;
    }
    return answered;
}

double Backoff::delayForExponent(double exponent) const
{
    double grown = policy_.initialDelay * std::pow(policy_.factor, exponent) + policy_.step * exponent;
    // With initialDelay 1, factor 2, exponent 5, maximum 10 and jitter 0.5, capping first gives 10
    // × 0.5 = 5; without it, 32 × 0.5 = 16 is cut to 10.
    if (policy_.capGrowth == BackoffPolicy::CapGrowth::Yes)
        grown = std::min(grown, policy_.maximumDelay);
    const double jitter = policy_.jitterMin == policy_.jitterMax
        ? policy_.jitterMin
        : policy_.jitterMin + (policy_.jitterMax - policy_.jitterMin) * random_();
    const double delay = jitter * grown;
    // The finite test is needed because std::min would hand a NaN delay straight back.
    return std::isfinite(delay) ? std::min(delay, policy_.maximumDelay) : policy_.maximumDelay;
}

double Backoff::recordFailure()
{
    ++failures_;
    return delayForExponent(static_cast<double>(failures_));
}

} // namespace platform
