// Two ze-weather runs started together on one container against one recording ze-sandbox, several
// times over: each run's views reach the servers once, nothing arrives twice, and neither run takes
// the other's launch for a crash (which made it wait out its whole ending). How long each run of a
// pair takes against a run alone is bench/app/runs_at_once.sh's figure: under the sanitizers, and
// beside other suites, a run's ending varies by seconds with the machine's load, so it is printed
// here and not judged.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

// Pairs of runs started together. Each pair is two whole runs under the sanitizers side by side,
// about 1.5 times the time of one run alone; two pairs keep the suite near a minute and a half on
// CI's two cores, where the ten pairs of the request would take five minutes on their own. Each
// pair meets the same start-up race anew, and the faults this shows showed in most pairs.
// bench/app/runs_at_once.sh runs ten pairs of the Release build.
constexpr int kPairs = 2;

class TwoAtOnceTest : public AcceptanceRuns {
protected:
    static void expectWhole(const TimedRun& run, const std::string& which)
    {
        EXPECT_TRUE(run.ended) << which << " did not end:" << run.tail();
        EXPECT_EQ(run.status, 0) << which << ":" << run.tail();
        EXPECT_TRUE(run.hasLine("Oslo (Oslo, ")) << which << " did not print Oslo:" << run.tail();
        EXPECT_TRUE(run.hasLine("Bergen (Vestland, ")) << which << " did not print Bergen:" << run.tail();
        EXPECT_FALSE(run.hasLineContaining(kCrashReportNotSent))
            << which << " took a live run for a crash:" << run.linesWith("crash");
    }

    static double ending(const TimedRun& run) { return (run.total - run.lastScreen).count(); }
};

TEST_F(TwoAtOnceTest, PairsOfRunsSendEachViewOnceAndTakeNoLiveRunForACrash)
{
    const ServiceArrivals records = received();
    // The first run shows the introduction and saves the places; the next, alone, is the measure of
    // a run like those of the pairs.
    const TimedRun first = run({"Oslo", "Bergen"});
    expectWhole(first, "the first run");
    const ServiceArrivals::Mark beforeAlone = records.mark();
    const TimedRun alone = run({"Oslo", "Bergen"});
    expectWhole(alone, "the run alone");
    const ServiceArrivals::Mark afterAlone = records.mark();
    const std::vector<Arrival> ofOneRun = records.since(beforeAlone, afterAlone);
    const std::size_t views = countArrivals(ofOneRun, "webanalytics", "hit", "screenview");
    ASSERT_GT(views, 0u) << "the run alone sent no views";

    for (int pair = 1; pair <= kPairs; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair) + " of " + std::to_string(kPairs));
        const ServiceArrivals::Mark before = records.mark();
        const std::vector<TimedRun> runs = runTogether(2, {"Oslo", "Bergen"});
        const std::vector<Arrival> ofThePair = records.since(before);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::string which = "run " + std::to_string(i + 1) + " of the pair";
            expectWhole(runs[i], which);
            std::printf("[ measured ] pair %d, %s: ended %.1f s after its last screen (the run alone %.1f s), %.1f s in all (%.1f s)\n",
                pair, which.c_str(), ending(runs[i]), ending(alone), runs[i].total.count(), alone.total.count());
        }
        // Each run's views once: twice the views of the run alone, none of them twice.
        EXPECT_EQ(countArrivals(ofThePair, "webanalytics", "hit", "screenview"), 2 * views)
            << "the pair's views against twice those of the run alone";
        EXPECT_EQ(countArrivals(ofThePair, "audience", "measurement", "gauge.STARTED"), 2u);
        EXPECT_EQ(countArrivals(ofThePair, "events", "line", "app_launched"), 2u);
    }
    EXPECT_EQ(records.unreadable(), std::vector<std::string>{});
    // Some records carry nothing of their process: two runs started together log the same event at
    // the same millisecond (the core's start-up event; a measurement event of the same tour step,
    // under the container's one app instance; an audience measurement sent straight away, named by
    // the millisecond it left in, when both runs got the sandbox's same answer at once), so two of
    // them are no resend. A resent measurement batch repeats its bundles' sequential indexes, and a
    // resent audience record is a buffered one, named by when it was made: both stay checked. A
    // core queue file posted by two processes is ZVRDiaglogLoggerTest's, and five launches one
    // after another check every event once.
    std::vector<Arrival> identifiable = records.all();
    std::erase_if(identifiable, [](const Arrival& arrival) {
        return arrival.service == "core" || (arrival.service == "measurement" && arrival.kind == "event") ||
            (arrival.service == "audience" && arrival.identity.find(" sent at lt=") != std::string::npos);
    });
    EXPECT_TRUE(noneListed(repeatedArrivals(identifiable))) << "with runs side by side these arrived more than once";
}

} // namespace
} // namespace weather::testing
