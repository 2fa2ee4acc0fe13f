/*
 * Drives mockWithPlace under a manual clock and checks which sample series it picks and how the
 * forecast ages. The round robin counter outlives a call, so the fixture resets the shared
 * instances around each test; the exact call numbers below rely on starting afresh. Series are
 * compared by their values alone.
 */
#include "nowforecast/NowForecastMock.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/SharedInstances.h"

#include <gtest/gtest.h>

#include <set>

using namespace nowforecast;
using platform::Date;

namespace {

const Date kMockNow(788961600.0);

std::vector<float> series(const NowForecast& forecast)
{
    std::vector<float> values;
    for (const NowForecastDataPoint& p : forecast.values())
        values.push_back(p.value());
    return values;
}

class NowForecastMockTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SharedInstances::resetAll(); }
    void TearDown() override { platform::SharedInstances::resetAll(); }
    // Members are built before SetUp and destroyed after TearDown, so both resets run with the
    // manual clock and the log capture in place.
    platform::ScopedManualClock clock_{kMockNow};
    platform::ScopedLogCapture log_;
};

} // namespace

// Keys 3 to 17 make fifteen series. The first call logs index 1 with key 3, and the fifteenth
// wraps to index 0 with key 17, so the sixteenth must equal the first.
TEST_F(NowForecastMockTest, RoundRobinVisitsEverySeriesOnceThenWraps)
{
    std::set<std::vector<float>> seen;
    std::vector<float> first;
    for (int i = 0; i < 15; ++i) {
        auto forecast = mockWithPlace(MockPlaceName::RoundRobin);
        if (i == 0)
            first = series(*forecast);
        seen.insert(series(*forecast));
    }
    EXPECT_EQ(seen.size(), 15u);
    EXPECT_EQ(series(*mockWithPlace(MockPlaceName::RoundRobin)), first);
    EXPECT_TRUE(log_.contains("nowForecastMockRoundRobinIndex 1, key 3"));
    EXPECT_TRUE(log_.contains("nowForecastMockRoundRobinIndex 0, key 17"));
}

TEST_F(NowForecastMockTest, AlternatingGivesTheDrySeriesOnEvenCounters)
{
    // Call i leaves the counter at i. The round robin starts with the dry series 3, so call 1 is dry
    // too; calls 3 and 5 give series 5 and 7, which have rain.
    for (int i = 1; i <= 6; ++i) {
        auto forecast = mockWithPlace(MockPlaceName::RoundRobinAlternating);
        EXPECT_EQ(forecast->hasPrecipitation(), i == 3 || i == 5) << i;
    }
}

// The loop stops once fifteen series have been seen. If the draws are even, a given series is
// missed 2000 times with a chance of (14/15)^2000, around 1e-60.
TEST_F(NowForecastMockTest, RandomCanReachEverySeries)
{
    std::set<std::vector<float>> seen;
    for (int i = 0; i < 2000 && seen.size() < 15; ++i)
        seen.insert(series(*mockWithPlace(MockPlaceName::Random)));
    EXPECT_EQ(seen.size(), 15u);
}

TEST_F(NowForecastMockTest, FixedSeriesTimesAndLife)
{
    auto dry = mockWithPlace(MockPlaceName::Sample3);
    EXPECT_TRUE(dry->isValid());
    EXPECT_FALSE(dry->hasPrecipitation());
    EXPECT_EQ(dry->values().size(), 13u);

    auto long19 = mockWithPlace(MockPlaceName::Sample5);
    ASSERT_EQ(long19->values().size(), 19u);
    // Nineteen points have eighteen gaps, and 8100 / 18 gives 450 seconds for each if they are
    // even.
    EXPECT_EQ(long19->values().back().date().timeIntervalSinceDate(long19->values().front().date()), 8100.0);
    EXPECT_EQ(long19->values().front().date(), kMockNow);

    auto heavy = mockWithPlace(MockPlaceName::Sample10);
    EXPECT_EQ(heavy->values()[6].value(), 20.7f);
    EXPECT_EQ(heavy->nextUpdate(), kMockNow.dateByAddingTimeInterval(450));
    EXPECT_EQ(heavy->staledDate(), kMockNow.dateByAddingTimeInterval(1800));
    // Half a second past the next update at 450 but well before the stale date at 1800, so the
    // forecast asks for an update while still being valid.
    clock_->advance(450.5);
    EXPECT_TRUE(heavy->shouldUpdate());
    EXPECT_TRUE(heavy->isValid());
}

TEST_F(NowForecastMockTest, RawValuesOutsideTheTableGiveTheInvalidForecast)
{
    EXPECT_FALSE(mockPlaceNameFromRawValue(18));
    EXPECT_FALSE(mockPlaceNameFromRawValue(-1));
    EXPECT_EQ(mockPlaceNameFromRawValue(17), MockPlaceName::Sample17);
    // The cast makes a value with no enumerator; the call still returns a forecast that can be
    // asked, and it reports itself invalid.
    EXPECT_FALSE(mockWithPlace(static_cast<MockPlaceName>(18))->isValid());
}
