// ze-weather --check, as built: what the run is given is judged by the check the run itself begins
// with, so whatever a run refuses the check refuses first, in the same words and with the same
// status, and what the check passes starts nothing.

#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::testing::ChildProcess;
using platform::testing::ScopedEnvironmentVariable;
namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::vector<std::string> lines; // standard output and error
};

Outcome runWeather(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), ZE_WEATHER_PROGRAM);
    ChildProcess program(arguments, ChildProcess::ErrorOutput::Read);
    Outcome outcome;
    while (auto line = program.readLine(120))
        outcome.lines.push_back(*line);
    outcome.status = program.stop(0);
    return outcome;
}

class WeatherCheckTest : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& contents)
    {
        const std::string path = container_.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    // Whether anything of a run started: its container's folders or its screens' folder made.
    bool runStarted() const { return fs::exists(container_.path() + "/Application") || fs::exists(screens_); }

    platform::testing::TemporaryContainer container_;
    const std::string screens_ = container_.path() + "/screens";
};

// Three inputs the run refused only after it had started (scripts/run.sh built everything, started
// the sandbox and played the crash run before them): a zone name that is a file under the zone
// folder but no zone the run knows, a tour line that is no step, a --ca file with no certificate.
// Each is refused by the check with the run's own line and status, and by the run the same way.
TEST_F(WeatherCheckTest, WhatARunRefusesTheCheckRefusesFirstInTheSameWords)
{
    const std::string badTour = file("tap.tour", "list\ntap 10\n");
    const std::string goodTour = file("good.tour", "list\n");
    const std::string bigTour = file("big.tour", std::string((1 << 20) + 1, '#'));
    const std::string key = file("key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    const std::string plain = file("plain.txt", "not a folder");
    const std::string misspelt = file("misspelt.json", R"({"idom": "pad"})");
    const std::string missing = container_.path() + "/nosuch";
    const struct {
        std::optional<std::pair<std::string, std::string>> variable;
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {std::pair{"ZE_TIME_ZONE", "right/UTC"}, {"Oslo"},
            "ze-weather: ZE_TIME_ZONE: \xe2\x80\x9cright/UTC\xe2\x80\x9d is no time zone name (such as Europe/Oslo)"},
        {{}, {"--tour", badTour, "Oslo"}, "ze-weather: tour line 2: Command \"tap 10\": takes two numbers"},
        {{}, {"--ca", key, "Oslo"}, "ze-weather: --ca: " + key + " holds no PEM certificate"},
        {{}, {"--ca", missing}, "ze-weather: --ca: " + missing + " does not exist"},
        {{}, {"--tour", missing}, "ze-weather: --tour: cannot read " + missing + ": No such file or directory"},
        {{}, {"--tour", bigTour}, "ze-weather: --tour: " + bigTour + " is larger than 1 MB"},
        {{}, {"--bogus", "Oslo"}, "ze-weather: unknown option --bogus"},
        {{}, {"--server", "https://[::1]:8443"}, "ze-weather: --server names no usable host: [::1]:8443"},
        {{}, {"--headless", "--crash-test"}, "ze-weather: --crash-test needs the services, which --headless leaves out"},
        {{}, {"--screens", plain, "--tour", goodTour}, "ze-weather: --screens: " + plain + " is not a folder"},
        {std::pair{"ZE_DEVICE_POSITION", "59.91"}, {"--headless"}, "ze-weather: ZE_DEVICE_POSITION: "},
        {std::pair{"ZE_DEVICE_PROFILE", misspelt}, {}, "ze-weather: ZE_DEVICE_PROFILE " + misspelt + ": Device profile member"},
        {std::pair{"ZE_RESOURCES", missing}, {"--headless"}, "ze-weather: the resources folder " + missing + " (named by ZE_RESOURCES) is missing"},
    };
    for (const auto& c : cases) {
        std::optional<ScopedEnvironmentVariable> variable;
        if (c.variable)
            variable.emplace(c.variable->first, c.variable->second);
        std::vector<std::string> checked{"--check", "--screens", screens_};
        checked.insert(checked.end(), c.arguments.begin(), c.arguments.end());
        const Outcome check = runWeather(checked);
        EXPECT_EQ(check.status, 2) << c.said << "\n" << testing::PrintToString(check.lines);
        ASSERT_FALSE(check.lines.empty()) << c.said;
        EXPECT_TRUE(check.lines.front().starts_with(c.said)) << check.lines.front();

        std::vector<std::string> ran{"--screens", screens_};
        ran.insert(ran.end(), c.arguments.begin(), c.arguments.end());
        const Outcome run = runWeather(ran);
        EXPECT_EQ(run.status, 2) << c.said;
        EXPECT_EQ(run.lines, check.lines) << "the run says what its check said";
        EXPECT_FALSE(runStarted()) << c.said;
    }
}

// What passes the check starts nothing: no container, no screens, no server asked. A headless run
// plays no tour, so its tour file is not judged, as the run leaves it unread.
TEST_F(WeatherCheckTest, ASoundRunPassesAndNothingStarts)
{
    const std::string tour = file("good.tour", "# the list, then a detail\nlist\ndetail 1\ntap 10 20\n");
    const std::string badTour = file("tap.tour", "tap 10\n");
    const std::string ca = file("ca.pem", "-----BEGIN CERTIFICATE-----\nMIIBAAAA\n-----END CERTIFICATE-----\n");
    const std::string profile = file("pad.json", R"({"idiom": "pad", "timeZone": "Europe/Oslo"})");
    ScopedEnvironmentVariable zone("ZE_TIME_ZONE", "Europe/Oslo");
    ScopedEnvironmentVariable device("ZE_DEVICE_PROFILE", profile);
    const std::vector<std::string> sound[] = {
        {"--check", "--tour", tour, "--ca", ca, "--server", "https://127.0.0.1:1", "Oslo", "--", "-Bergen"},
        {"Oslo", "--check", "-ZVRDebugEnabled"},
        {"--check", "--headless", "--tour", badTour, "Oslo"},
    };
    for (const std::vector<std::string>& arguments : sound) {
        std::vector<std::string> all{"--screens", screens_};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const Outcome check = runWeather(all);
        EXPECT_EQ(check.status, 0) << testing::PrintToString(arguments) << "\n" << testing::PrintToString(check.lines);
        EXPECT_TRUE(check.lines.empty()) << testing::PrintToString(check.lines);
        EXPECT_FALSE(runStarted()) << testing::PrintToString(arguments);
    }
    // The help is answered as a run answers it.
    const Outcome help = runWeather({"--check", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.lines, runWeather({"--help"}).lines);
}

} // namespace
