// ze-weather always ends: against a sandbox whose every service path refuses, never answers or
// drips its reply a byte at a time, the run shows the forecast and ends within the one time the
// services share at the end; a stop signal while the services wait ends the run at once.

#include "tests/tools/app/WeatherAgainstSandbox.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tools/sandbox/peers/ServicePeers.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::testing::ChildProcess;
using Seconds = std::chrono::duration<double>;

// ze-weather ends within 10 s of its last screen, whatever its servers do; the bound gives a run
// under the sanitizers on a busy machine 30 s more. Before the ending had one deadline, a server
// that never answered held it 100 s, and one that dripped held it for ever.
constexpr double kApplicationEndingSeconds = 10;
constexpr double kEndingBoundSeconds = kApplicationEndingSeconds + 30;
// What the application says when the services' time ran out, and when background work was still
// open then.
constexpr const char* kTimeIsUpLine = "ze-weather: the services' time is up";
constexpr const char* kBackgroundWorkOpenLine = "ze-weather: background work was still open";

// Every service the sandbox stands in for; the map pages belong to the forecast server.
std::vector<std::string> serviceNames()
{
    sandbox::PeerRegistry registry;
    sandbox::registerAllServicePeers(registry);
    std::set<std::string> names;
    for (const sandbox::PeerRegistry::Route& route : registry.routes())
        if (route.service != "map")
            names.insert(route.service);
    return {names.begin(), names.end()};
}

// A run read to its end, with when its last screen was written and when its output ended.
struct TimedRun : ProgramRun {
    bool ended = false;
    Seconds endingTime{0};
    long peakKilobytes = 0;
};

class WeatherEndingTest : public WeatherAgainstSandbox {
protected:
    // The sandbox starts sound; each test chooses its faults. A failed check-in of the instance
    // identity still stops the application on a thread check (the identity's own repair), so the
    // faults spare it for now.
    static std::vector<std::string> faultsOnEveryService(const std::string& kind)
    {
        std::vector<std::string> options;
        for (const std::string& service : serviceNames()) {
            if (service == "instanceid")
                continue;
            options.push_back("--fault");
            options.push_back(service + "=" + kind);
        }
        return options;
    }

    // Runs ze-weather to its end, giving up kEndingBoundSeconds after its last screen.
    TimedRun timedWeather(const std::vector<std::string>& more)
    {
        ChildProcess program(arguments(more), ChildProcess::ErrorOutput::Read);
        TimedRun run;
        auto lastScreen = std::chrono::steady_clock::now();
        for (;;) {
            const double left = kEndingBoundSeconds - Seconds(std::chrono::steady_clock::now() - lastScreen).count();
            std::optional<std::string> line = left > 0 ? program.readLine(left) : std::nullopt;
            if (!line)
                break;
            if (line->find("ze-weather: screen ") != std::string::npos)
                lastScreen = std::chrono::steady_clock::now();
            run.lines.push_back(*line);
        }
        run.endingTime = std::chrono::steady_clock::now() - lastScreen;
        // The output ended with the program (its exit handlers may take a moment), or time ran out.
        const double left = kEndingBoundSeconds - run.endingTime.count();
        const std::optional<int> exited = program.waitForExit(std::max(left, 0.0));
        run.ended = exited && WIFEXITED(*exited);
        run.status = run.ended ? WEXITSTATUS(*exited) : program.stop(SIGKILL);
        run.peakKilobytes = program.peakMemoryKilobytes().value_or(0);
        return run;
    }
};

// One whole run under the sanitizers per kind of server: each case is a CTest case of its own, so
// each has the usual time limit. The case's sandbox answers so from its start (one sandbox, not a
// sound one replaced).
class WeatherEndingKindTest : public WeatherEndingTest, public testing::WithParamInterface<const char*> {
protected:
    std::vector<std::string> sandboxOptions() const override { return faultsOnEveryService(GetParam()); }
};

// Servers that hang or drip hold every service until the ending's own deadline: those runs wait it
// out (about 10 s after the last screen), as the deadline is what they test.
TEST_P(WeatherEndingKindTest, ServicesThatRefuseHangOrDripDoNotHoldTheEnd)
{
    const char* kind = GetParam();
    const TimedRun faulty = timedWeather({"Oslo"});
    ASSERT_TRUE(faulty.ended) << "still running " << kEndingBoundSeconds << " s after its last screen";
    std::printf("[ measured ] services answering %s: the run ended %.1f s after its last screen\n", kind,
        faulty.endingTime.count());
    EXPECT_EQ(faulty.status, 0);
    EXPECT_TRUE(faulty.hasLine("Oslo (Oslo, ")) << "the forecast was not shown";
    // A refusal, or a reply over its cap, is an answer: each service stores what it did not send
    // and ends its work by itself, without waiting for the deadline.
    if (std::string_view(kind) == "501" || std::string_view(kind) == "flood") {
        EXPECT_FALSE(faulty.hasLine(kBackgroundWorkOpenLine)) << "background work waited for the deadline";
        EXPECT_FALSE(faulty.hasLine(kTimeIsUpLine)) << "a service waited for the deadline";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, WeatherEndingKindTest, testing::Values("501", "hang", "drip", "flood"),
    [](const testing::TestParamInfo<const char*>& info) { return std::isdigit(static_cast<unsigned char>(info.param[0])) ? std::string("status") + info.param : std::string(info.param); });

// Every service caps a reply at what its content needs (an acknowledgement 64 KiB, settings and
// configurations 1 MiB): 100 MB of unannounced length from each of its servers costs the run no
// more memory than a few capped replies, where a reply kept to the engine's general 32 MB would
// cost tens of megabytes each (the sanitizer keeps what was freed for a while, so each counts).
// The run still ends by itself (see the flood case above).
TEST_F(WeatherEndingTest, RepliesOverTheirCapsCostLittleMemory)
{
    const TimedRun sound = timedWeather({"Oslo"});
    ASSERT_TRUE(sound.ended);
    ASSERT_EQ(sound.status, 0);

    startSandbox(faultsOnEveryService("flood"));
    const TimedRun flooded = timedWeather({"Oslo"});
    ASSERT_TRUE(flooded.ended);
    EXPECT_EQ(flooded.status, 0);
    std::printf("[ measured ] peak memory: %ld KiB with sound servers, %ld KiB with flooding ones\n", sound.peakKilobytes,
        flooded.peakKilobytes);
    // Two sound runs differ by up to ~20 MiB and the capped floods add ~20 MiB; one service's
    // reply kept to 32 MB alone adds more than 64 MiB (the buffer grows by doubling), all of them
    // ~700 MiB.
    constexpr long kAllowanceKilobytes = 64 * 1024;
    EXPECT_LT(flooded.peakKilobytes, sound.peakKilobytes + kAllowanceKilobytes);
}

TEST_F(WeatherEndingTest, AStopSignalWhileTheServicesWaitEndsTheRunAtOnce)
{
    startSandbox(faultsOnEveryService("hang"));
    // The sanitizers' leak check as a process exits takes seconds on a loaded machine; what is
    // measured here is the ending, so the run leaves it out.
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    platform::testing::ScopedEnvironmentVariable noLeakCheck(
        "ASAN_OPTIONS", std::string(sanitizerOptions ? sanitizerOptions : "") + ":detect_leaks=0");
    ChildProcess program(arguments({"Oslo"}), ChildProcess::ErrorOutput::Read);
    bool ending = false;
    while (auto line = program.readLine(120)) {
        if (line->starts_with("ze-weather: ending")) {
            ending = true;
            break;
        }
    }
    ASSERT_TRUE(ending);
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.signal(SIGTERM));
    // Before the services' own 10 s could run out.
    const std::optional<int> exited = program.waitForExit(8);
    ASSERT_TRUE(exited) << "still waiting " << Seconds(std::chrono::steady_clock::now() - signalled).count()
                        << " s after SIGTERM";
    ASSERT_TRUE(WIFEXITED(*exited));
    EXPECT_EQ(WEXITSTATUS(*exited), 128 + SIGTERM);
}

} // namespace
