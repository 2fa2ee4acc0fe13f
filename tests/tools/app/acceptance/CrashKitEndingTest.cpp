// How the crash kit lets a launch end. A build handed to testers (its resources signed for
// distribution, carrying a beta token) ends as any other and leaves no crash behind: its exit once
// aborted in the beta controller, and the next launch reported a crash that never was. A report an
// earlier launch could not send gets one try in the next launch: a server that refuses it again
// costs that launch one line, not its whole ending, and the report is kept until a server takes it;
// a server that holds it costs the ending no more than its bound, and one line. The report of the
// launch just before is no kept one: it gets its retries in the launch that finds it.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/SourceTree.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;

// What the sanitizers say when they stop a run.
bool sanitizerSpoke(const TimedRun& run)
{
    return run.hasLineContaining("AddressSanitizer") || run.hasLineContaining("runtime error:")
        || run.hasLineContaining("LeakSanitizer");
}

std::string bigEndian(std::uint32_t value, int bytes)
{
    std::string out;
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    return out;
}

// A font whose one table, tagged 'CRSH', carries `token` the way a build for testers carries it.
std::string fontCarryingBetaToken(const std::string& token)
{
    const std::string table = bigEndian(1, 4) + bigEndian(static_cast<std::uint32_t>(token.size()), 4) + token;
    const std::uint32_t tableOffset = 12 + 16;
    return bigEndian(0x00010000, 4) + bigEndian(1, 2) + std::string(6, '\0') // offset table, one table
        + "CRSH" + bigEndian(0, 4) + bigEndian(tableOffset, 4) + bigEndian(static_cast<std::uint32_t>(table.size()), 4)
        + table;
}

class CrashKitEndingTest : public AcceptanceRuns {
protected:
    // The application's resources as a build for testers has them, in `folder`.
    static void makeBetaResources(const fs::path& folder)
    {
        fs::copy(platform::testing::sourceTree() + "/resources", folder, fs::copy_options::recursive);
        const fs::path info = folder / "Info.plist";
        std::ifstream in(info);
        std::string plist((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t dict = plist.find("<dict>");
        ASSERT_NE(dict, std::string::npos);
        plist.insert(dict + 6, "\n\t<key>MaydaySignedForDistribution</key>\n\t<true/>");
        std::ofstream(info, std::ios::trunc) << plist;
        std::ofstream(folder / "Mayday.ttf", std::ios::binary) << fontCarryingBetaToken("beta-build-of-the-test");
    }

    // A launch that crashes on purpose, leaving its report for the next.
    void crashingLaunch()
    {
        platform::testing::ChildProcess crashing(arguments({"--crash-test", "Oslo"}), platform::testing::ChildProcess::ErrorOutput::Read);
        std::vector<std::string> lines;
        while (auto line = crashing.readLine(120))
            lines.push_back(*line);
        const std::optional<int> status = crashing.waitForExit(60);
        ASSERT_TRUE(status && WIFSIGNALED(*status)) << ::testing::PrintToString(lines);
    }

    static std::size_t linesContaining(const TimedRun& run, const std::string& part)
    {
        return static_cast<std::size_t>(std::count_if(run.lines.begin(), run.lines.end(),
            [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }
};

TEST_F(CrashKitEndingTest, ABuildForTestersEndsCleanlyAndLeavesNoCrashBehind)
{
    const fs::path resources = fs::path(container_.path()) / "beta-resources";
    makeBetaResources(resources);
    platform::testing::ScopedEnvironmentVariable betaBuild("ZE_RESOURCES", resources.string());
    const ServiceArrivals records = received();
    for (int launch = 1; launch <= 2; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        const ServiceArrivals::Mark before = records.mark();
        const TimedRun run = this->run({"Oslo"});
        std::printf("[ measured ] beta build, launch %d: exit status %d after %.1f s\n", launch, run.status, run.total.count());
        EXPECT_TRUE(run.ended) << run.tail();
        EXPECT_EQ(run.status, 0) << run.tail(40);
        EXPECT_FALSE(sanitizerSpoke(run)) << run.tail(60);
        EXPECT_TRUE(run.hasLine("Oslo (Oslo, ")) << run.tail();
        // No launch before it crashed: nothing reaches the crash server.
        EXPECT_EQ(countArrivals(records.since(before), "crash", "report"), 0u) << "a crash that never was was reported";
    }
}

TEST_F(CrashKitEndingTest, AReportTheLastLaunchCouldNotSendIsTriedOnceAndHoldsNoEnding)
{
    startSandbox({"--fault", "crash=503"});
    const ServiceArrivals records = received();
    const TimedRun without = run({"Oslo"});
    ASSERT_EQ(without.status, 0) << without.tail();
    const ServiceArrivals::Mark beforeCrash = records.mark();
    crashingLaunch();
    const ServiceArrivals::Mark afterCrash = records.mark();
    // The launch after the crash packages the report and tries it; the server refuses.
    const TimedRun first = run({"Oslo"});
    ASSERT_EQ(first.status, 0) << first.tail();
    for (int launch = 1; launch <= 3; ++launch) {
        SCOPED_TRACE("launch with the kept report " + std::to_string(launch));
        const TimedRun kept = run({"Oslo"});
        std::printf("[ measured ] crash server answering 503, kept report: %.1f s (%.1f s without a report)\n",
            kept.total.count(), without.total.count());
        EXPECT_EQ(kept.status, 0) << kept.tail();
        // One line, the kit's own; the ending did not run out waiting for the report.
        EXPECT_EQ(linesContaining(kept, "A report was not sent (the server answered 503)"), 1u) << kept.tail(40);
        EXPECT_FALSE(kept.hasLineContaining("the services' time is up")) << kept.tail(40);
        EXPECT_FALSE(kept.hasLineContaining(kCrashReportNotSent)) << kept.tail(40);
    }
    // Kept all along: a server that takes it has it, once.
    startSandbox({});
    const TimedRun sound = run({"Oslo"});
    EXPECT_EQ(sound.status, 0) << sound.tail();
    std::vector<Arrival> all = records.all();
    EXPECT_EQ(countArrivals(all, "crash", "report"), 1u);
    // Nothing twice, but what the launch that crashed sent in its last moments: it died before the
    // server's answer reached it, so the next launch could not know that it had come (the events
    // carry their ids for the server to know them again). Sent once more at most.
    const std::vector<Arrival> cutShort = records.since(beforeCrash, afterCrash);
    std::erase_if(all, [&](const Arrival& arrival) {
        return std::any_of(cutShort.begin(), cutShort.end(), [&](const Arrival& sent) {
            return sent.service == arrival.service && sent.upload == arrival.upload;
        });
    });
    EXPECT_TRUE(noneListed(repeatedArrivals(all))) << "these arrived more than once";
}

TEST_F(CrashKitEndingTest, ThePreviousLaunchsReportIsRetriedInTheLaunchThatFindsIt)
{
    startSandbox({"--fault", "crash=500x1"});
    const ServiceArrivals records = received();
    crashingLaunch();
    const ServiceArrivals::Mark afterCrash = records.mark();
    const TimedRun next = run({"Oslo"});
    EXPECT_EQ(next.status, 0) << next.tail();
    EXPECT_EQ(countArrivals(records.since(afterCrash), "crash", "report"), 1u) << next.tail(40);
    EXPECT_FALSE(next.hasLineContaining(kCrashReportNotSent)) << next.tail(40);
    // Nothing is left to send again.
    const TimedRun later = run({"Oslo"});
    EXPECT_EQ(later.status, 0) << later.tail();
    EXPECT_EQ(countArrivals(records.since(afterCrash), "crash", "report"), 1u) << later.tail(40);
}

TEST_F(CrashKitEndingTest, AServerHoldingAKeptReportCostsTheEndingOneLine)
{
    startSandbox({"--fault", "crash=503"});
    const ServiceArrivals records = received();
    crashingLaunch();
    const TimedRun refused = run({"Oslo"});
    ASSERT_EQ(refused.status, 0) << refused.tail();
    // No answer at all, and an answer that never ends.
    for (const char* fault : {"crash=hang", "crash=drip"}) {
        SCOPED_TRACE(fault);
        startSandbox({"--fault", fault});
        const TimedRun held = run({"Oslo"});
        EXPECT_EQ(held.status, 0) << held.tail();
        EXPECT_EQ(linesContaining(held, kCrashReportNotSent), 1u) << held.tail(40);
        EXPECT_EQ(linesContaining(held, "[Mayday:Crash] A report was not sent"), 0u) << held.tail(40);
        EXPECT_EQ(linesContaining(held, "[Mayday:Crash] The server did not answer"), 0u) << held.tail(40);
        EXPECT_FALSE(held.hasLineContaining("the services' time is up")) << held.tail(40);
    }
    startSandbox({});
    const TimedRun sound = run({"Oslo"});
    EXPECT_EQ(sound.status, 0) << sound.tail();
    EXPECT_EQ(countArrivals(records.all(), "crash", "report"), 1u) << sound.tail(40);
}

} // namespace
} // namespace weather::testing
