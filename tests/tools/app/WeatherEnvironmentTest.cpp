// What in the environment a ze-weather run cannot start with is said before anything starts, with
// the status of bad arguments: a device position that cannot be read, a resources folder that is not
// there or not the application's.

#include "tests/tools/app/WeatherAgainstSandbox.h"

#include "tests/support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::testing::ScopedEnvironmentVariable;
namespace fs = std::filesystem;

class WeatherEnvironmentTest : public WeatherAgainstSandbox {};

// A position that cannot be read was met only as a denial, and a resources folder that is not there
// ended the application on an uncaught exception (status 134): each is said first, status 2.
TEST_F(WeatherEnvironmentTest, WhatTheRunCannotStartWithIsSaidFirst)
{
    const std::string profile = container_.path() + "/device.json";
    std::ofstream(profile) << R"({"idiom": "pad", "position": {"latitude": 59.91, "longitude": 190}})";
    const std::string missing = container_.path() + "/no-such-folder";
    const std::string empty = container_.path() + "/empty-folder";
    fs::create_directories(empty);
    const struct {
        const char* variable;
        std::string value;
        std::vector<std::string> more;
        std::string said;
    } cases[] = {
        {"ZE_DEVICE_POSITION", "59,91,10,75", {},
            "ze-weather: ZE_DEVICE_POSITION: \xe2\x80\x9c" "59,91,10,75\xe2\x80\x9d is not LAT,LON in decimal degrees with a decimal point (such as 59.91,10.75)"},
        {"ZE_DEVICE_POSITION", "91,10", {"--headless"}, "ze-weather: ZE_DEVICE_POSITION: the latitude must be from -90 to 90 degrees, not 91"},
        {"ZE_DEVICE_PROFILE", profile, {},
            "ze-weather: ZE_DEVICE_PROFILE " + profile + ": Device profile member \xe2\x80\x9cposition\xe2\x80\x9d: the longitude must be"},
        {"ZE_RESOURCES", missing, {}, "ze-weather: the resources folder " + missing + " (named by ZE_RESOURCES) is missing"},
        {"ZE_RESOURCES", missing, {"--headless"}, "ze-weather: the resources folder " + missing + " (named by ZE_RESOURCES) is missing"},
        {"ZE_RESOURCES", empty, {}, "ze-weather: the resources folder " + empty + " (named by ZE_RESOURCES) holds no RavovaService-Info.plist"},
    };
    for (const auto& c : cases) {
        ScopedEnvironmentVariable variable(c.variable, c.value);
        std::vector<std::string> more = c.more;
        more.push_back("Oslo");
        const ProgramRun run = weather(more);
        EXPECT_EQ(run.status, 2) << c.said << "\n" << testing::PrintToString(run.lines);
        EXPECT_TRUE(run.hasLine(c.said)) << testing::PrintToString(run.lines);
        EXPECT_FALSE(fs::exists(screens_)) << "the application started";
    }
}

} // namespace
