// A ze-weather run that crashes, then two runs started together on the same container: the crashed
// run's report reaches the crash server once, sent by one of the two, and neither waits out its
// whole ending for a report the other is sending.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace weather::testing {
namespace {

// Each round is a crash and a pair started together: the pair meets the race for the report anew.
constexpr int kCrashRounds = 2;

class CrashThenTwoAtOnceTest : public AcceptanceRuns {};

TEST_F(CrashThenTwoAtOnceTest, TheCrashedRunsReportArrivesOnceAndNeitherRunWaitsForIt)
{
    const ServiceArrivals records = received();
    ASSERT_EQ(weather({"Oslo"}).status, 0) << "the first run";
    for (int round = 1; round <= kCrashRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + " of " + std::to_string(kCrashRounds));
        const ServiceArrivals::Mark before = records.mark();
        const TimedRun crashed = run({"--crash-test", "Oslo"});
        ASSERT_TRUE(crashed.hasLineContaining("crashing on purpose (--crash-test)")) << crashed.tail();
        ASSERT_EQ(countArrivals(records.since(before), "crash", "report"), 0u)
            << "a report went out before the run that crashed had ended";

        const std::vector<TimedRun> runs = runTogether(2, {"Oslo"});
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::string which = "run " + std::to_string(i + 1) + " of the pair";
            EXPECT_TRUE(runs[i].ended) << which << " did not end:" << runs[i].tail();
            EXPECT_EQ(runs[i].status, 0) << which << ":" << runs[i].tail();
            EXPECT_FALSE(runs[i].hasLineContaining(kCrashReportNotSent)) << which << ":" << runs[i].linesWith("crash");
        }
        EXPECT_EQ(countArrivals(records.since(before), "crash", "report"), 1u) << "the crashed run's report, once";
    }
    EXPECT_EQ(records.unreadable(), std::vector<std::string>{});
    // Across the rounds, no report twice.
    std::vector<Arrival> reports = records.all();
    std::erase_if(reports, [](const Arrival& arrival) { return arrival.service != "crash"; });
    EXPECT_TRUE(noneListed(repeatedArrivals(reports)));
}

} // namespace
} // namespace weather::testing
