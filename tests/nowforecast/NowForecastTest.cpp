/*
 * Exercises the forecast model from strict date comparison up to archiving. A forecast holds its
 * samples and three dates, and its answers about validity and updates change as the manual clock
 * moves, with no change to the forecast itself. The builders turn incomplete input into an invalid
 * forecast or no data point, while decoding a damaged archive gives no forecast at all. Most
 * expectations sit exactly on a boundary, since equality is where these rules are easiest to
 * break.
 */
#include "nowforecast/Date+Ze_no.h"
#include "nowforecast/NowForecast.h"
#include "nowforecast/NowForecastBuilder.h"
#include "nowforecast/NowForecastDataPointBuilder.h"
#include "platform/core/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace nowforecast;
using platform::Date;
using platform::ScopedManualClock;

namespace {

const Date kNow(788961600.0);

// Offsets start at kNow and grow by the step. Sums of 450 are exact in a double, so dates can be
// compared for equality.
std::vector<NowForecastDataPoint> samples(std::initializer_list<float> values, double step = 450.0)
{
    std::vector<NowForecastDataPoint> points;
    double offset = 0;
    for (float v : values) {
        points.emplace_back(kNow.dateByAddingTimeInterval(offset), v);
        offset += step;
    }
    return points;
}

// Both offsets count seconds from kNow, and the stale one comes first although the constructor
// takes that date last.
NowForecast forecastStaleAt(double staleOffset, std::vector<NowForecastDataPoint> values, double nextOffset = 600)
{
    return NowForecast(kNow, kNow.dateByAddingTimeInterval(nextOffset), std::move(values),
        kNow.dateByAddingTimeInterval(staleOffset));
}

} // namespace

TEST(DateComparisonTest, StrictInBothDirections)
{
    Date a(100.0), b(100.0), later(100.25);
    EXPECT_FALSE(isAfter(a, b));
    EXPECT_FALSE(isBefore(a, b));
    EXPECT_TRUE(isAfter(later, a));
    EXPECT_TRUE(isBefore(a, later));
    EXPECT_FALSE(isAfter(a, later));
    EXPECT_FALSE(isBefore(later, a));
    // Comparisons with NaN are false, so such a date is neither before nor after another.
    Date notANumber(std::nan(""));
    EXPECT_FALSE(isAfter(notANumber, a));
    EXPECT_FALSE(isBefore(notANumber, a));
}

TEST(NowForecastTest, ValidityAndUpdateDueAreStrictAgainstTheClock)
{
    ScopedManualClock clock(kNow);
    // The next update is due after 5 seconds and the forecast goes stale after 10, so the two
    // boundaries can be tested apart.
    NowForecast forecast = forecastStaleAt(10, samples({0.5f}), 5);
    EXPECT_TRUE(forecast.isValid());
    EXPECT_FALSE(forecast.shouldUpdate());

    clock->advance(5); // next update equal to now: not yet due
    EXPECT_FALSE(forecast.shouldUpdate());
    clock->advance(0.001);
    EXPECT_TRUE(forecast.shouldUpdate());

    // Set outright instead of advanced: the extra 0.001 above would carry the clock past the stale
    // date and miss the case of equality.
    clock->setNow(kNow.dateByAddingTimeInterval(10)); // stale date equal to now: stale
    EXPECT_FALSE(forecast.isValid());
}

TEST(NowForecastTest, NoSamplesIsNeverValid)
{
    ScopedManualClock clock(kNow);
    // The stale date is far ahead, which leaves the missing samples as the sole reason for being
    // invalid.
    NowForecast forecast = forecastStaleAt(1e6, {});
    EXPECT_FALSE(forecast.isValid());
    EXPECT_FALSE(forecast.hasPrecipitation());
    EXPECT_EQ(forecast.intervalSeconds(), 0.0);
}

TEST(NowForecastTest, PrecipitationNeedsAValueAboveZero)
{
    // No clock is set here, so these answers must hold whatever the current time is. The denormal
    // case fails if the check uses a tolerance instead of a plain comparison with zero.
    struct Case {
        const char* name;
        std::vector<NowForecastDataPoint> values;
        bool expected;
    } cases[] = {
        {"all zero", samples({0.0f, 0.0f, 0.0f}), false},
        {"negative and zero", samples({-0.3f, 0.0f}), false},
        {"smallest positive float", samples({0.0f, std::numeric_limits<float>::denorm_min()}), true},
        {"ordinary rain", samples({0.0f, 0.2f, 0.0f}), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(forecastStaleAt(100, c.values).hasPrecipitation(), c.expected) << c.name;
}

TEST(NowForecastTest, IntervalComesFromTheFirstTwoSamples)
{
    // One sample has no neighbour to measure against, so the interval is 0.
    EXPECT_EQ(forecastStaleAt(100, samples({1.0f})).intervalSeconds(), 0.0);
    std::vector<NowForecastDataPoint> uneven = samples({1.0f, 1.0f});
    // This gap is 4550 seconds. An average over the samples would give 2500 instead of the 450
    // between the first two.
    uneven.emplace_back(kNow.dateByAddingTimeInterval(5000), 1.0f);
    EXPECT_EQ(forecastStaleAt(100, uneven).intervalSeconds(), 450.0);
}

TEST(NowForecastTest, InvalidForecastIsDueAfterTenMinutes)
{
    ScopedManualClock clock(kNow);
    auto invalid = NowForecast::invalidNowForecast();
    EXPECT_EQ(invalid->lastUpdate(), kNow);
    EXPECT_EQ(invalid->nextUpdate(), kNow.dateByAddingTimeInterval(600));
    EXPECT_EQ(invalid->staledDate(), kNow.dateByAddingTimeInterval(1800));
    // Invalid even though the stale date is still 1800 seconds ahead.
    EXPECT_FALSE(invalid->isValid());
    EXPECT_FALSE(invalid->shouldUpdate());
    // One second past the due time, because at exactly 600 the update is not yet due.
    clock->advance(601);
    EXPECT_TRUE(invalid->shouldUpdate());
}

TEST(NowForecastTest, SubclassAnswersAreUsed)
{
    struct AlwaysValid : NowForecast {
        using NowForecast::NowForecast;
        bool isValid() const override { return true; }
    };
    ScopedManualClock clock(kNow);
    // The stale date is already past, so the base class would answer false. Asking through a base
    // reference shows that the call is dispatched to the subclass.
    AlwaysValid forecast(kNow, kNow, samples({0.0f}), kNow.dateByAddingTimeInterval(-1));
    const NowForecast& base = forecast;
    EXPECT_TRUE(base.isValid());
}

TEST(NowForecastBuilderTest, BuildsOnlyWithBothTimesAndASample)
{
    ScopedManualClock clock(kNow);
    NowForecastBuilder builder;
    builder.lastUpdate = kNow;
    builder.nextUpdate = kNow.dateByAddingTimeInterval(300);
    builder.values = samples({0.4f});
    auto built = builder.build();
    EXPECT_TRUE(built->isValid());
    // Last update and clock are both kNow here, so the 1800 seconds fit a count from either one.
    EXPECT_EQ(built->staledDate(), kNow.dateByAddingTimeInterval(1800));
    EXPECT_EQ(built->nextUpdate(), kNow.dateByAddingTimeInterval(300));
    ASSERT_EQ(built->values().size(), 1u);
    EXPECT_EQ(builder.values.size(), 1u); // left unchanged, may build again

    // Copies, so that each loses just one part and the complete builder stays as it was.
    NowForecastBuilder noNext = builder;
    noNext.nextUpdate.reset();
    NowForecastBuilder noSamples = builder;
    noSamples.values.clear();
    for (const NowForecastBuilder* incomplete : {&noNext, &noSamples}) {
        auto fallback = incomplete->build();
        EXPECT_FALSE(fallback->isValid());
        EXPECT_TRUE(fallback->values().empty());
        // The fallback brings its own 600 seconds. The 300 set on the builder is dropped, even for
        // the copy that still has it.
        EXPECT_EQ(fallback->nextUpdate(), kNow.dateByAddingTimeInterval(600));
    }
}

TEST(NowForecastBuilderTest, DataPointNeedsDateAndValue)
{
    NowForecastDataPointBuilder onlyDate;
    onlyDate.date = kNow;
    EXPECT_FALSE(onlyDate.build());
    NowForecastDataPointBuilder onlyValue;
    onlyValue.value = 1.0f;
    EXPECT_FALSE(onlyValue.build());
    // Zero is a real measurement: what counts is that a value was set, not that it differs from
    // zero.
    NowForecastDataPointBuilder zero;
    zero.date = kNow;
    zero.value = 0.0f;
    ASSERT_TRUE(zero.build());
    EXPECT_EQ(zero.build()->value(), 0.0f);
    EXPECT_EQ(zero.build()->date(), kNow);
}

TEST(NowForecastArchiveTest, RoundTripKeepsDatesOrderAndFloatBits)
{
    std::vector<NowForecastDataPoint> values = samples({0.1f, 2.7f, std::numeric_limits<float>::denorm_min()});
    // The half second in the next update shows that fractions of a second survive the archive.
    NowForecast original(kNow, kNow.dateByAddingTimeInterval(450.5), values, kNow.dateByAddingTimeInterval(1800));
    auto decoded = NowForecast::decode(original.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->lastUpdate(), original.lastUpdate());
    EXPECT_EQ(decoded->nextUpdate(), original.nextUpdate());
    EXPECT_EQ(decoded->staledDate(), original.staledDate());
    ASSERT_EQ(decoded->values().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(decoded->values()[i].date(), values[i].date());
        float a = decoded->values()[i].value(), b = values[i].value();
        // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0. The smallest
        // denormal is among the samples because a lossy text or rounding step would change it.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i;
    }
}

TEST(NowForecastArchiveTest, DamagedArchivesGiveNoForecast)
{
    NowForecast original(kNow, kNow, samples({1.0f}), kNow);
    // Each call encodes the original afresh, so an archive carries a single defect and one case
    // cannot influence the next.
    auto with = [&](const char* key, platform::Value replacement) {
        platform::Value archive = original.encode();
        archive.asDictionary()->set(key, std::move(replacement));
        return archive;
    };
    auto without = [&](const char* key) {
        platform::Value archive = original.encode();
        archive.asDictionary()->erase(key);
        return archive;
    };
    EXPECT_FALSE(NowForecast::decode(platform::Value()));
    EXPECT_FALSE(NowForecast::decode(without("staledDate")));
    EXPECT_FALSE(NowForecast::decode(without("values")));
    EXPECT_FALSE(NowForecast::decode(with("lastUpdate", "yesterday")));
    // The element is a number where a dictionary is needed. The next case has a dictionary but no
    // date, and one bad sample is enough to reject the whole archive.
    EXPECT_FALSE(NowForecast::decode(with("values", platform::Array{42})));
    EXPECT_FALSE(NowForecast::decode(with("values", platform::Array{platform::Dictionary{{"value", 1.0}}})));
    // 1e300 is a valid double but far beyond the largest float, about 3.4e38, so it is refused
    // instead of becoming infinity.
    EXPECT_FALSE(NowForecast::decode(
        with("values", platform::Array{platform::Dictionary{{"date", kNow}, {"value", 1e300}}})));
    // A value of the wrong type is an error, unlike a value that is absent.
    EXPECT_FALSE(NowForecast::decode(
        with("values", platform::Array{platform::Dictionary{{"date", kNow}, {"value", "wet"}}})));

    // A sample stored without its value reads as 0.0, as an absent float key does.
    auto noValue = NowForecast::decode(with("values", platform::Array{platform::Dictionary{{"date", kNow}}}));
    ASSERT_TRUE(noValue);
    ASSERT_EQ(noValue->values().size(), 1u);
    EXPECT_EQ(noValue->values()[0].value(), 0.0f);
}
