// Five launches of ze-weather on one container against one recording ze-sandbox: what each service
// stored reaches its server exactly once, whichever launch sends it, and no launch sends again what
// an earlier one had delivered.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace weather::testing {
namespace {

constexpr int kLaunches = 5;

class FiveLaunchesTest : public AcceptanceRuns {};

TEST_F(FiveLaunchesTest, EveryRecordArrivesExactlyOnce)
{
    const ServiceArrivals records = received();
    std::vector<ServiceArrivals::Mark> marks;
    for (int launch = 1; launch <= kLaunches; ++launch) {
        marks.push_back(records.mark());
        const TimedRun oslo = run({"Oslo"});
        ASSERT_TRUE(oslo.ended) << "launch " << launch << " did not end:" << oslo.tail();
        ASSERT_EQ(oslo.status, 0) << "launch " << launch << ":" << oslo.tail();
        ASSERT_TRUE(oslo.hasLine("Oslo (Oslo, ")) << "launch " << launch << " printed no forecast:" << oslo.tail();
    }
    marks.push_back(records.mark());

    // The sandbox wrote every upload as it took it; each is read whole.
    EXPECT_EQ(records.unreadable(), std::vector<std::string>{});
    const std::vector<Arrival> all = records.all();
    EXPECT_TRUE(noneListed(repeatedArrivals(all))) << "over " << kLaunches << " launches these arrived more than once";
    for (int launch = 2; launch <= kLaunches; ++launch) {
        const std::vector<Arrival> before = records.since({}, marks[launch - 1]);
        const std::vector<Arrival> during = records.since(marks[launch - 1], marks[launch]);
        EXPECT_TRUE(noneListed(arrivedBefore(before, during))) << "launch " << launch << " sent again what had arrived before it";
    }

    // Nothing lost: each launch was heard by every service, with what a launch always sends.
    for (int launch = 1; launch <= kLaunches; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        const std::vector<Arrival> during = records.since(marks[launch - 1], marks[launch]);
        EXPECT_EQ(countArrivals(during, "audience", "measurement", "gauge.STARTED"), 1u);
        EXPECT_EQ(countArrivals(during, "events", "line", "app_launched"), 1u);
        EXPECT_GT(countArrivals(during, "webanalytics", "hit", "screenview"), 0u);
        EXPECT_GT(countArrivals(during, "measurement", "bundle"), 0u);
        EXPECT_GT(countArrivals(during, "core", "event"), 0u);
    }
    // The launches after the first (which also showed the introduction) each show the same screens
    // and send their views by their end: as many views each.
    const std::size_t viewsOfTheSecond = countArrivals(records.since(marks[1], marks[2]), "webanalytics", "hit", "screenview");
    for (int launch = 3; launch <= kLaunches; ++launch)
        EXPECT_EQ(countArrivals(records.since(marks[launch - 1], marks[launch]), "webanalytics", "hit", "screenview"), viewsOfTheSecond)
            << "launch " << launch << " against launch 2";
}

} // namespace
} // namespace weather::testing
