// ze-weather runs that crash, then two runs started together on the same container: each crashed
// run's report reaches the crash server once, named, sent by one of the two, and neither waits out
// its whole ending for a report the other is sending. Runs that crash one after another (a crash
// loop) each package the report of the one before and stage its upload before they die.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

// Each round is crashing runs and a pair started together: the pair meets the race for the reports
// anew. The second round's runs crash one after another.
constexpr int kCrashesOfRound[] = {1, 3};

class CrashThenTwoAtOnceTest : public AcceptanceRuns {
protected:
    // The uploads the crash kit has staged for a later run to send.
    std::size_t stagedUploads() const
    {
        const std::filesystem::path staging = std::filesystem::path(container_.path())
            / "Application/Library/Caches/com.harborkit.mayday.data/no.ze.weather/.upload-staging";
        std::size_t staged = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(staging, error))
            staged += entry.path().extension() == ".task" ? 1 : 0;
        return staged;
    }
    // The crashed functions of each report the crash server took, by report.
    std::map<std::string, std::vector<std::string>> reportedSymbols() const
    {
        std::map<std::string, std::vector<std::string>> symbols;
        std::ifstream records(container_.path() + "/received/crash.jsonl");
        for (std::string line; std::getline(records, line);) {
            const nlohmann::json upload = nlohmann::json::parse(line, nullptr, false);
            const nlohmann::json& record = upload.is_object() ? upload["record"] : upload;
            if (record.is_object() && record["reportId"].is_string() && record["crashedSymbols"].is_array())
                symbols[record["reportId"].get<std::string>()] = record["crashedSymbols"].get<std::vector<std::string>>();
        }
        return symbols;
    }
};

TEST_F(CrashThenTwoAtOnceTest, TheCrashedRunsReportsArriveOnceAndNeitherRunWaitsForThem)
{
    const ServiceArrivals records = received();
    ASSERT_EQ(weather({"Oslo"}).status, 0) << "the first run";
    for (const int crashes : kCrashesOfRound) {
        SCOPED_TRACE(std::to_string(crashes) + " crashing runs");
        const ServiceArrivals::Mark before = records.mark();
        for (int crash = 1; crash <= crashes; ++crash) {
            const TimedRun crashed = run({"--crash-test", "Oslo"});
            ASSERT_TRUE(crashed.hasLineContaining("crashing on purpose (--crash-test)")) << crashed.tail();
        }
        // Each crashing run took the report of the one before it to the upload, staged for the
        // next run that lives long enough to send it (one that dies as soon sends nothing it could
        // be cut off in the middle of).
        EXPECT_EQ(countArrivals(records.since(before), "crash", "report") + stagedUploads(), std::size_t(crashes - 1));

        const std::vector<TimedRun> runs = runTogether(2, {"Oslo"});
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::string which = "run " + std::to_string(i + 1) + " of the pair";
            EXPECT_TRUE(runs[i].ended) << which << " did not end:" << runs[i].tail();
            EXPECT_EQ(runs[i].status, 0) << which << ":" << runs[i].tail();
            EXPECT_FALSE(runs[i].hasLineContaining(kCrashReportNotSent)) << which << ":" << runs[i].linesWith("crash");
        }
        EXPECT_EQ(countArrivals(records.since(before), "crash", "report"), std::size_t(crashes))
            << "each crashed run's report, once";
        EXPECT_EQ(stagedUploads(), 0u);
    }
    EXPECT_EQ(records.unreadable(), std::vector<std::string>{});
    // Across the rounds, no report twice.
    std::vector<Arrival> reports = records.all();
    std::erase_if(reports, [](const Arrival& arrival) { return arrival.service != "crash"; });
    EXPECT_TRUE(noneListed(repeatedArrivals(reports)));
    // Each named down to where the run began.
    const auto symbols = reportedSymbols();
    EXPECT_EQ(symbols.size(), reports.size());
    for (const auto& [report, names] : symbols) {
        EXPECT_NE(std::find(names.begin(), names.end(), "weather::WeatherApp::run()"), names.end()) << report;
        EXPECT_NE(std::find(names.begin(), names.end(), "main"), names.end()) << report;
    }
}

} // namespace
} // namespace weather::testing
