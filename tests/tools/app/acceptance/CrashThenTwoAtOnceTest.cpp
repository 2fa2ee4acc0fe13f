// A ze-weather run that crashes, then two runs started together on the same container: the crashed
// run's report reaches the crash server once, sent by one of the two, and neither waits out its
// whole ending for a report the other is sending.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

// Each round is a crash and a pair started together: the pair meets the race for the report anew.
constexpr int kCrashRounds = 2;

class CrashThenTwoAtOnceTest : public AcceptanceRuns {
protected:
    // The report ids the crash server took, in order of arrival (one per upload).
    std::vector<std::string> reportIds() const
    {
        std::vector<std::string> ids;
        std::ifstream records(received_ / "crash.jsonl");
        const std::string key = "\"reportId\":\"";
        for (std::string line; std::getline(records, line);) {
            const std::size_t start = line.find(key);
            const std::size_t end = start == std::string::npos ? start : line.find('"', start + key.size());
            ids.push_back(end == std::string::npos ? "(no report id) " + line : line.substr(start + key.size(), end - start - key.size()));
        }
        return ids;
    }
};

TEST_F(CrashThenTwoAtOnceTest, TheCrashedRunsReportArrivesOnceAndNeitherRunWaitsForIt)
{
    ASSERT_EQ(weather({"Oslo"}).status, 0) << "the first run";
    for (int round = 1; round <= kCrashRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + " of " + std::to_string(kCrashRounds));
        const std::size_t before = reportIds().size();
        const TimedRun crashed = run({"--crash-test", "Oslo"});
        ASSERT_TRUE(crashed.hasLineContaining("crashing on purpose (--crash-test)")) << crashed.tail();
        ASSERT_EQ(reportIds().size(), before) << "a report went out before the run that crashed had ended";

        const std::vector<TimedRun> runs = runTogether(2, {"Oslo"});
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::string which = "run " + std::to_string(i + 1) + " of the pair";
            EXPECT_TRUE(runs[i].ended) << which << " did not end:" << runs[i].tail();
            EXPECT_EQ(runs[i].status, 0) << which << ":" << runs[i].tail();
            EXPECT_FALSE(runs[i].hasLineContaining(kCrashReportNotSent)) << which << ":" << runs[i].linesWith("crash");
        }
        const std::vector<std::string> all = reportIds();
        const std::vector<std::string> ofThePair(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_EQ(ofThePair.size(), 1u) << "the crashed run's report, once: " << ::testing::PrintToString(ofThePair);
    }
    // Across the rounds, no report twice.
    std::map<std::string, int> times;
    for (const std::string& id : reportIds())
        ++times[id];
    EXPECT_TRUE(std::all_of(times.begin(), times.end(), [](const auto& entry) { return entry.second == 1; }))
        << ::testing::PrintToString(times);
}

} // namespace
} // namespace weather::testing
