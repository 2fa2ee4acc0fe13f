// The instance-identity check-in of a fresh install whose answers do not come in its first launch:
// refused, emptied, dropped before the server took it, or lost after the server took it and made a
// device the client never hears of. Each lost answer costs a device the client cannot name, no more:
// the first launch checks in on its back-off only (it used to send each check-in twice, libcurl
// resending it on a fresh connection, and to check in again for every request that asked meanwhile:
// six new devices within a second), the next launch checks in as a new device once, and the launches
// after it check in as the device they are.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace weather::testing {
namespace {

struct Checkins {
    std::size_t newDevices = 0;
    std::size_t all = 0;
    // The check-ins that came more than once, by their "logging_id", which is new for each one the
    // client makes.
    std::string repeated;
};

// The check-ins the instance-identity server took, all and those of a new device.
Checkins checkinsTaken(const std::filesystem::path& received)
{
    std::ifstream in(received / "instanceid.jsonl");
    Checkins taken;
    std::map<std::string, std::size_t> byLoggingID;
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"path\":\"/checkin\"") == std::string::npos)
            continue;
        ++taken.all;
        if (line.find("check-in of a new device") != std::string::npos)
            ++taken.newDevices;
        const std::string key = "\"logging_id\":";
        if (const std::size_t at = line.find(key); at != std::string::npos)
            ++byLoggingID[line.substr(at + key.size(), line.find_first_of(",}", at) - at - key.size())];
    }
    for (const auto& [id, count] : byLoggingID)
        if (count > 1)
            taken.repeated += " logging_id " + id + " x" + std::to_string(count) + ";";
    return taken;
}

// How many check-ins the back-off lets a launch start in `seconds`: one at once, then one after
// waits of 2, 4, 8, 16 and 32 s, and 32 s each after that.
std::size_t checkinsTheBackOffAllows(double seconds)
{
    std::size_t count = 1;
    double at = 0;
    for (double wait = 2;; wait = std::min(wait * 2, 32.0)) {
        at += wait;
        if (at > seconds)
            return count;
        ++count;
    }
}

struct FirstLaunchAnswer {
    const char* name;
    // The sandbox's fault on the first launch's check-ins; empty for the control.
    const char* fault;
    // Whether the server took the check-ins whose answers were lost (each made a device).
    bool taken;
};

class UnansweredCheckinTest : public AcceptanceRuns, public ::testing::WithParamInterface<FirstLaunchAnswer> {};

TEST_P(UnansweredCheckinTest, EachLostAnswerCostsOneDeviceAndTheInstallSettlesOnOne)
{
    const FirstLaunchAnswer& answer = GetParam();
    if (*answer.fault)
        startSandbox({"--fault", answer.fault});
    const TimedRun first = run({"Oslo"});
    ASSERT_TRUE(first.ended) << first.tail();
    EXPECT_EQ(first.status, 0) << first.tail();
    const Checkins firstLaunch = checkinsTaken(received_);
    std::printf("[ measured ] %s: the first launch (%.1f s) left %zu check-ins of a new device with the server\n", answer.name,
        first.total.count(), firstLaunch.newDevices);
    EXPECT_EQ(firstLaunch.repeated, "") << "a check-in was sent twice";
    if (!*answer.fault) {
        EXPECT_EQ(firstLaunch.newDevices, 1u) << "the control";
    } else if (answer.taken) {
        EXPECT_GE(firstLaunch.all, 1u) << "the fault took no check-in";
        EXPECT_LE(firstLaunch.all, checkinsTheBackOffAllows(first.total.count()))
            << "the first launch checked in beside its back-off, or sent a check-in twice";
    } else {
        EXPECT_EQ(firstLaunch.all, 0u) << "the server took a check-in it was not to take";
    }

    startSandbox({});
    for (int launch = 2; launch <= 4; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        const Checkins before = checkinsTaken(received_);
        const TimedRun next = run({"Oslo"});
        EXPECT_TRUE(next.ended) << next.tail();
        EXPECT_EQ(next.status, 0) << next.tail();
        const Checkins after = checkinsTaken(received_);
        // A first launch that kept credentials leaves none to get; else the second launch gets them.
        const std::size_t expected = launch == 2 && (*answer.fault) ? 1 : 0;
        EXPECT_EQ(after.newDevices - before.newDevices, expected) << "check-ins of a new device";
    }
}

INSTANTIATE_TEST_SUITE_P(FirstLaunch, UnansweredCheckinTest,
    ::testing::Values(FirstLaunchAnswer{"Control", "", false}, FirstLaunchAnswer{"Refused", "/checkin=503", false},
        FirstLaunchAnswer{"Empty", "/checkin=200", false}, FirstLaunchAnswer{"DroppedBeforeTaken", "/checkin=drop", false},
        FirstLaunchAnswer{"LostAfterTaken", "/checkin=cut", true}),
    [](const ::testing::TestParamInfo<FirstLaunchAnswer>& info) { return std::string(info.param.name); });

} // namespace
} // namespace weather::testing
