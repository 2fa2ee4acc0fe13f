#include "platform/net/Backoff.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace platform {

Backoff::Backoff(BackoffPolicy policy, UnitRandom random) : policy_(policy), random_(std::move(random))
{
    assert((policy_.jitterMin == policy_.jitterMax || random_) && "a jitter range needs a random source");
}

double Backoff::delayForExponent(double exponent) const
{
    double grown = policy_.initialDelay * std::pow(policy_.factor, exponent);
    if (policy_.capGrowth == BackoffPolicy::CapGrowth::Yes)
        grown = std::min(grown, policy_.maximumDelay);
    const double jitter = policy_.jitterMin == policy_.jitterMax
        ? policy_.jitterMin
        : policy_.jitterMin + (policy_.jitterMax - policy_.jitterMin) * random_();
    const double delay = jitter * grown;
    return std::isfinite(delay) ? std::min(delay, policy_.maximumDelay) : policy_.maximumDelay;
}

double Backoff::recordFailure()
{
    ++failures_;
    return delayForExponent(static_cast<double>(failures_));
}

} // namespace platform
