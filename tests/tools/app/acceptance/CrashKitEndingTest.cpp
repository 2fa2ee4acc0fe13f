// How the crash kit lets a launch end. A build handed to testers (its resources signed for
// distribution, carrying a beta token) ends as any other and leaves no crash behind: its exit once
// aborted in the beta controller, and the next launch reported a crash that never was. A report an
// earlier launch could not send gets one try in the next launch: a server that refuses it again
// costs that launch one line, not its whole ending, and the report is kept until a server takes it;
// a server that holds it costs the ending no more than the post's time-out, and one line; one that
// answers within the time-out, however late, gets it once. The report of the launch just before is
// no kept one: it gets its retries in the launch that finds it. The server's status is its answer:
// a 200 without a body is a report taken. A copy of a kept package under another name is set aside,
// whatever the order the packages are listed in, and the report goes once.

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

    // The case starts where a crashing launch on an empty container left it: played once in the
    // program and copied, with what the case's sandbox recorded of it (see UsedContainers.h).
    void startAfterACrash()
    {
        startFromUsedContainer("CrashKitEndingTest: after a crash", [this] { crashingLaunch(); });
    }

    static std::size_t linesContaining(const TimedRun& run, const std::string& part)
    {
        return static_cast<std::size_t>(std::count_if(run.lines.begin(), run.lines.end(),
            [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    // A crash, then a launch whose server refuses the report (404: kept, not retried), so the
    // report waits as a package in "prepared", its folder in "processing"; the sandbox serves
    // normally after it. The package's path.
    // Played once in the program and copied for each case that asks for it.
    fs::path keptReport()
    {
        startSandbox({"--fault", "crash=404"});
        startFromUsedContainer("CrashKitEndingTest: a kept report", [this] {
            crashingLaunch();
            const TimedRun refused = run({"Oslo"});
            EXPECT_EQ(refused.status, 0) << refused.tail();
            EXPECT_EQ(linesContaining(refused, "A report was not sent (the server answered 404)"), 1u)
                << refused.linesWith("Mayday");
        });
        startSandbox({});
        std::vector<fs::path> packages;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(container_.path()))
            if (entry.path().extension() == ".multipartmime" && entry.path().parent_path().filename() == "prepared")
                packages.push_back(entry.path());
        EXPECT_EQ(packages.size(), 1u);
        return packages.empty() ? fs::path() : packages.front();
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
    startAfterACrash();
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
    startAfterACrash();
    const TimedRun refused = run({"Oslo"});
    ASSERT_EQ(refused.status, 0) << refused.tail();
    constexpr const char* kNoAnswer = "[Mayday:Crash] The server did not answer";
    const struct {
        const char* fault;
        // The one line the launch says, and the one it must not.
        const char* line;
        const char* notLine;
    } faults[] = {
        // No answer at all: the post has its whole time-out, and the kit says the server may have
        // taken the report.
        {"crash=hang", kNoAnswer, kCrashReportNotSent},
        // An answer that never ends, so never times out: cut short once its time-out is over.
        {"crash=drip", kCrashReportNotSent, kNoAnswer},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.fault);
        startSandbox({"--fault", f.fault});
        const TimedRun held = run({"Oslo"});
        std::printf("[ measured ] crash server %s, kept report: %.1f s from the last screen to the end\n", f.fault,
            (held.total - held.lastScreen).count());
        EXPECT_EQ(held.status, 0) << held.tail();
        EXPECT_EQ(linesContaining(held, f.line), 1u) << held.tail(40);
        EXPECT_EQ(linesContaining(held, f.notLine), 0u) << held.tail(40);
        EXPECT_EQ(linesContaining(held, "[Mayday:Crash] A report was not sent"), 0u) << held.tail(40);
        EXPECT_FALSE(held.hasLineContaining("the services' time is up")) << held.tail(40);
    }
    startSandbox({});
    const TimedRun sound = run({"Oslo"});
    EXPECT_EQ(sound.status, 0) << sound.tail();
    EXPECT_EQ(countArrivals(records.all(), "crash", "report"), 1u) << sound.tail(40);
}

// How the crash kit takes its server's answers, a suite of its own (a CTest case with its own time
// limit): one that comes late but within the time-out, one without a body, and a copy of a package.
class CrashKitAnswersTest : public CrashKitEndingTest {};

// A server that takes a kept report and answers late, within the upload's time-out (10 s of silence),
// gets it once. A short launch posted a kept report only as it ended (the post waits for the launch
// to outlive its start by 2 s), and its ending cut the post short 7.3 s later: a server answering in
// 8 to 9.5 s got the report again at every launch. The server here answers 8 s after it took the
// report, over three short launches (one screen each), then answers at once.
TEST_F(CrashKitAnswersTest, AServerAnsweringWithinTheTimeOutGetsAKeptReportOnce)
{
    const ServiceArrivals records = received();
    ASSERT_FALSE(keptReport().empty());
    const ServiceArrivals::Mark kept = records.mark();
    const std::string shortTour = container_.path() + "/short.tour";
    std::ofstream(shortTour) << "list\n";
    // The sandbox is restarted to answer the crash reports late; the waiting is the server's.
    startSandbox({"--fault", "crash=late8"});
    for (int launch = 1; launch <= 3; ++launch) {
        SCOPED_TRACE("short launch with a server answering in 8 s, " + std::to_string(launch));
        const TimedRun late = run({"--tour", shortTour, "Oslo"});
        std::printf("[ measured ] crash server answering in 8 s, short launch %d: last screen after %.1f s, end %.1f s after it\n",
            launch, late.lastScreen.count(), (late.total - late.lastScreen).count());
        EXPECT_EQ(late.status, 0) << late.tail();
        EXPECT_FALSE(late.hasLineContaining(kCrashReportNotSent)) << late.tail(40);
        EXPECT_FALSE(late.hasLineContaining("[Mayday:Crash] A report was not sent")) << late.tail(40);
        EXPECT_FALSE(late.hasLineContaining("[Mayday:Crash] The server did not answer")) << late.tail(40);
        EXPECT_FALSE(late.hasLineContaining("the services' time is up")) << late.tail(40);
    }
    startSandbox({});
    const TimedRun sound = run({"Oslo"});
    EXPECT_EQ(sound.status, 0) << sound.tail();
    EXPECT_EQ(countArrivals(records.since(kept), "crash", "report"), 1u) << sound.tail(40);
}

// The server's status is its answer: a 200 without a body is a report taken. Once it was "not sent
// (the server answered 200)", kept, and sent again at the next launch.
TEST_F(CrashKitAnswersTest, AnAnswerWithoutABodyTakesTheReport)
{
    startSandbox({"--fault", "crash=empty"});
    const ServiceArrivals records = received();
    startAfterACrash();
    const ServiceArrivals::Mark afterCrash = records.mark();
    const TimedRun next = run({"Oslo"});
    EXPECT_EQ(next.status, 0) << next.tail();
    EXPECT_FALSE(next.hasLineContaining("[Mayday:Crash] A report was not sent")) << next.tail(40);
    EXPECT_FALSE(next.hasLineContaining(kCrashReportNotSent)) << next.tail(40);
    const TimedRun later = run({"Oslo"});
    EXPECT_EQ(later.status, 0) << later.tail();
    EXPECT_EQ(countArrivals(records.since(afterCrash), "crash", "report"), 1u) << later.tail(40);
}

// A report is claimed by the package its folder names. A copy of that package under a name listed
// before it once went first and made the report's own package look like the copy: set aside, the
// report packaged again and sent a second time. Both kinds of copy are set aside, with a line each
// that says so (not that the report is lost): one written anew with its own name's boundary, which
// reads back whole, and an exact byte copy, which does not. The report goes once.
TEST_F(CrashKitAnswersTest, ACopyOfAKeptPackageListedFirstIsSetAsideAndTheReportGoesOnce)
{
    const ServiceArrivals records = received();
    const fs::path own = keptReport();
    ASSERT_FALSE(own.empty());
    const ServiceArrivals::Mark kept = records.mark();
    std::string bytes;
    {
        std::ifstream in(own, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const fs::path byteCopy = own.parent_path() / "00000000-0000-0000-0000-000000000001.multipartmime";
    std::ofstream(byteCopy, std::ios::binary) << bytes;
    const fs::path rewritten = own.parent_path() / "00000000-0000-0000-0000-000000000000.multipartmime";
    const std::string boundary = own.stem().string();
    for (std::size_t at = bytes.find(boundary); at != std::string::npos; at = bytes.find(boundary, at))
        bytes.replace(at, boundary.size(), rewritten.stem().string());
    std::ofstream(rewritten, std::ios::binary) << bytes;

    const TimedRun next = run({"Oslo"});
    EXPECT_EQ(next.status, 0) << next.tail();
    for (const fs::path& copy : {rewritten, byteCopy}) {
        SCOPED_TRACE(copy.filename().string());
        EXPECT_EQ(linesContaining(next, copy.string() + " is damaged"), 1u) << next.linesWith("Mayday");
        EXPECT_TRUE(fs::exists(copy.string() + ".damaged"));
    }
    EXPECT_EQ(linesContaining(next, "whose own package is " + own.filename().string()), 1u) << next.linesWith("Mayday");
    EXPECT_EQ(linesContaining(next, "is a copy of " + own.filename().string()), 1u) << next.linesWith("Mayday");
    EXPECT_FALSE(next.hasLineContaining("is lost")) << next.linesWith("Mayday");
    EXPECT_FALSE(next.hasLineContaining("packaged again")) << next.linesWith("Mayday");
    const TimedRun later = run({"Oslo"});
    EXPECT_EQ(later.status, 0) << later.tail();
    EXPECT_FALSE(later.hasLineContaining("is damaged")) << later.linesWith("Mayday");
    EXPECT_EQ(countArrivals(records.since(kept), "crash", "report"), 1u) << later.tail(40);
}

} // namespace
} // namespace weather::testing
