#include "platform/net/Backoff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using platform::Backoff;
using platform::BackoffPolicy;

namespace {

// A random source that hands out the given numbers in turn.
Backoff::UnitRandom sequence(std::vector<double> values)
{
    return [values = std::move(values), next = std::size_t{0}]() mutable { return values[next++ % values.size()]; };
}

} // namespace

// The formulas the services wait by, each as a policy, and the waits of their first failures.
TEST(BackoffTest, EachServiceFormulaGrowsItsOwnWay)
{
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        BackoffPolicy policy;
        std::vector<double> random;
        std::vector<double> waits; // for failures 1, 2, 3, ...
    } cases[] = {
        // Event kit: jitter × 3^n with a server's Retry-After of 3, jitter in [0.9, 1.1), a day at most.
        {"retry-after base, day cap", {1.0, 3.0, 86400.0, BackoffPolicy::CapGrowth::No, 0.9, 1.1}, {0.5},
            {3.0, 9.0, 27.0, 81.0}},
        {"jitter at both ends", {1.0, 2.0, 86400.0, BackoffPolicy::CapGrowth::No, 0.9, 1.1}, {0.0, 0.75},
            {0.9 * 2.0, 1.05 * 4.0, 0.9 * 8.0}},
        // Past the cap: the cap, even when the jitter is below one.
        {"cap after jitter", {1.0, 10.0, 5000.0, BackoffPolicy::CapGrowth::No, 0.9, 1.1}, {0.0},
            {0.9 * 10.0, 0.9 * 100.0, 0.9 * 1000.0, 5000.0, 5000.0}},
        // Kit host: the grown delay is capped first, so the jitter still spreads waits at the cap.
        {"cap before jitter", {1.0, 10.0, 3600.0, BackoffPolicy::CapGrowth::Yes, 0.9, 1.1}, {0.0},
            {9.0, 90.0, 900.0, 0.9 * 3600.0, 0.9 * 3600.0}},
        // Measurement: retry interval × 2^n, no jitter, no cap.
        {"doubling without jitter", {60.0, 2.0, kInfinity, BackoffPolicy::CapGrowth::No, 1.0, 1.0}, {},
            {120.0, 240.0, 480.0, 960.0}},
        // A fixed wait.
        {"constant", {30.0, 1.0, kInfinity, BackoffPolicy::CapGrowth::No, 1.0, 1.0}, {}, {30.0, 30.0, 30.0}},
        // Instance identity's default token: 2^n + 10 n, twenty minutes at most.
        {"power and step", {1.0, 2.0, 1200.0, BackoffPolicy::CapGrowth::No, 1.0, 1.0, 10.0}, {},
            {12.0, 24.0, 38.0, 56.0, 82.0}},
        {"step past the cap", {1.0, 1.0, 25.0, BackoffPolicy::CapGrowth::No, 1.0, 1.0, 10.0}, {}, {11.0, 21.0, 25.0}},
    };
    for (const Case& c : cases) {
        Backoff backoff(c.policy, c.random.empty() ? Backoff::UnitRandom{} : sequence(c.random));
        for (std::size_t i = 0; i < c.waits.size(); ++i)
            EXPECT_DOUBLE_EQ(backoff.recordFailure(), c.waits[i]) << c.name << ", failure " << i + 1;
        EXPECT_EQ(backoff.failureCount(), c.waits.size()) << c.name;
    }
}

TEST(BackoffTest, GrowthPastTheLargestNumberWaitsTheCap)
{
    Backoff backoff({1.0, 1e300, 86400.0, BackoffPolicy::CapGrowth::No, 0.9, 1.1}, sequence({0.0}));
    EXPECT_EQ(backoff.delayForExponent(5), 86400.0);
    Backoff uncapped({1.0, 2.0}, {});
    EXPECT_EQ(uncapped.delayForExponent(0), 1.0);
    EXPECT_EQ(uncapped.delayForExponent(10), 1024.0);
}

// A server's wait enters the policy as the form says, never below the policy's own value.
TEST(BackoffTest, RetryAfterEntersAsTheFirstWaitOrAsThePower)
{
    using RetryAfter = BackoffPolicy::RetryAfter;
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const struct Case {
        const char* name;
        RetryAfter form;
        double seconds;
        std::vector<double> waits; // exponents 0, 1, 2, 3
    } cases[] = {
        // Policy: 2 × 2^n (first wait 2, doubling).
        {"ignored", RetryAfter::Ignored, 30.0, {2.0, 4.0, 8.0, 16.0}},
        {"first wait", RetryAfter::Initial, 30.0, {30.0, 60.0, 120.0, 240.0}},
        {"first wait below the policy's", RetryAfter::Initial, 0.0, {2.0, 4.0, 8.0, 16.0}},
        {"power", RetryAfter::Power, 30.0, {2.0, 60.0, 1800.0, 54000.0}},
        {"power below the policy's", RetryAfter::Power, 1.0, {2.0, 4.0, 8.0, 16.0}},
        {"negative", RetryAfter::Power, -5.0, {2.0, 4.0, 8.0, 16.0}},
        {"not a number", RetryAfter::Power, std::nan(""), {2.0, 4.0, 8.0, 16.0}},
        {"infinite", RetryAfter::Initial, kInfinity, {2.0, 4.0, 8.0, 16.0}},
    };
    for (const Case& c : cases) {
        const BackoffPolicy policy{.initialDelay = 2.0, .factor = 2.0, .retryAfter = c.form};
        const Backoff backoff(policy.withRetryAfter(c.seconds));
        for (std::size_t n = 0; n < c.waits.size(); ++n)
            EXPECT_DOUBLE_EQ(backoff.delayForExponent(static_cast<double>(n)), c.waits[n]) << c.name << ", exponent " << n;
    }
}

// A reset starts over: the next failure waits the first delay again.
TEST(BackoffTest, AResetStartsOver)
{
    Backoff backoff({10.0, 2.0});
    EXPECT_EQ(backoff.recordFailure(), 20.0);
    EXPECT_EQ(backoff.recordFailure(), 40.0);
    backoff.reset();
    EXPECT_EQ(backoff.failureCount(), 0u);
    EXPECT_EQ(backoff.recordFailure(), 20.0);
}
