// What in the environment a ze-weather run cannot start with is said before anything starts, with
// the status of bad arguments: a device variable with a value it cannot take (the profile file read
// through a link as through its own name), a resources folder that is not there or not the
// application's, a --screens that names a file.

#include "tests/tools/app/WeatherAgainstSandbox.h"

#include "tests/support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using platform::testing::ScopedEnvironmentVariable;
namespace fs = std::filesystem;

class WeatherEnvironmentTest : public WeatherAgainstSandbox {
protected:
    // A launch of Oslo that shows no screen but the introduction: what the services do on
    // activation, for little more than the start and the end of the services.
    ProgramRun launch()
    {
        const std::string tour = container_.path() + "/empty.tour";
        std::ofstream{tour};
        return weather({"--tour", tour, "Oslo"});
    }
};

// A position that cannot be read was met only as a denial, and a resources folder that is not there
// ended the application on an uncaught exception (status 134): each is said first, status 2.
TEST_F(WeatherEnvironmentTest, WhatTheRunCannotStartWithIsSaidFirst)
{
    const std::string profile = container_.path() + "/device.json";
    std::ofstream(profile) << R"({"idiom": "pad", "position": {"latitude": 59.91, "longitude": 190}})";
    // A profile kept elsewhere, named through a link: read as through its own name.
    const std::string linked = container_.path() + "/linked-device.json";
    fs::create_symlink(profile, linked);
    const std::string malformed = container_.path() + "/malformed.json";
    std::ofstream(malformed) << R"({"idiom": "tablet"})";
    const std::string misspelt = container_.path() + "/misspelt.json";
    std::ofstream(misspelt) << R"({"idom": "pad", "screenWidht": 768})";
    const std::string plainFile = container_.path() + "/plain.txt";
    std::ofstream(plainFile) << "not a folder";
    const std::string badZone = container_.path() + "/zone.json";
    std::ofstream(badZone) << R"({"timeZone": "Europe/Olso"})";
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
        {"ZE_DEVICE_PROFILE", linked, {},
            "ze-weather: ZE_DEVICE_PROFILE " + linked + ": Device profile member \xe2\x80\x9cposition\xe2\x80\x9d: the longitude must be"},
        {"ZE_DEVICE_PROFILE", malformed, {},
            "ze-weather: ZE_DEVICE_PROFILE " + malformed + ": Device profile member \xe2\x80\x9cidiom\xe2\x80\x9d: \xe2\x80\x9ctablet\xe2\x80\x9d is no idiom (phone or pad)"},
        // A misspelt member was passed over: a phone drawn where a pad was meant, status 0.
        {"ZE_DEVICE_PROFILE", misspelt, {}, "ze-weather: ZE_DEVICE_PROFILE " + misspelt + ": Device profile member \xe2\x80\x9cidom\xe2\x80\x9d is unknown"},
        {"ZE_DEVICE_PROFILE", badZone, {"--headless"},
            "ze-weather: ZE_DEVICE_PROFILE " + badZone + ": Device profile member \xe2\x80\x9ctimeZone\xe2\x80\x9d: \xe2\x80\x9c" "Europe/Olso\xe2\x80\x9d is no time zone name"},
        {"ZE_DEVICE_PROFILE", missing, {}, "ze-weather: ZE_DEVICE_PROFILE " + missing + ": "},
        // A pad asked for with a word it does not know drew a phone without a word.
        {"ZE_DEVICE_IDIOM", "tablet", {}, "ze-weather: ZE_DEVICE_IDIOM: \xe2\x80\x9ctablet\xe2\x80\x9d is no idiom (phone or pad)"},
        {"ZE_DEVICE_IDIOM", "Pad", {"--headless"}, "ze-weather: ZE_DEVICE_IDIOM: \xe2\x80\x9cPad\xe2\x80\x9d is no idiom (phone or pad)"},
        {"ZE_INSTALLED_APPLICATIONS", "zepanelapp,panel app", {},
            "ze-weather: ZE_INSTALLED_APPLICATIONS: \xe2\x80\x9cpanel app\xe2\x80\x9d is no URL scheme"},
        {"ZE_TIME_ZONE", "Europe/Olso", {}, "ze-weather: ZE_TIME_ZONE: \xe2\x80\x9c" "Europe/Olso\xe2\x80\x9d is no time zone name (such as Europe/Oslo)"},
        {"ZE_RESOURCES", missing, {}, "ze-weather: the resources folder " + missing + " (named by ZE_RESOURCES) is missing"},
        // Each picture failed in turn, after the whole run.
        {"ZE_DEVICE_IDIOM", "pad", {"--screens", plainFile}, "ze-weather: --screens: " + plainFile + " is not a folder"},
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

// The device profile names the applications installed beside this one. The audience kit hands the
// device over to its panel application when that is one of them; nothing in ze-weather could open a
// link before, so the hand-off never ran. The current panel application goes first; the older one
// only when the current one is not there. Without them (the default) nothing is opened or written.
// The hand-off comes on activation, so the launches tour nothing.
TEST_F(WeatherEnvironmentTest, AnInstalledPanelApplicationIsHandedTheDevice)
{
    const fs::path gauge = fs::path(container_.path()) / "Application/Library/.gauge";
    const auto contents = [](const fs::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const ProgramRun alone = launch();
    ASSERT_EQ(alone.status, 0) << testing::PrintToString(alone.lines);
    EXPECT_FALSE(alone.hasLineContaining("opened "));
    EXPECT_FALSE(fs::exists(gauge / ".NPAifv.ser"));
    EXPECT_FALSE(fs::exists(gauge / ".OPAifv.ser"));
    {
        ScopedEnvironmentVariable installed("ZE_INSTALLED_APPLICATIONS", "ZEPanelApp");
        const ProgramRun older = launch();
        ASSERT_EQ(older.status, 0) << testing::PrintToString(older.lines);
        // The line names the scheme alone: the link carries the device's identifiers.
        EXPECT_TRUE(older.hasLineContaining("opened a link of scheme \u201czepanelapp\u201d")) << testing::PrintToString(older.lines);
        EXPECT_FALSE(older.hasLineContaining("ifv=")) << testing::PrintToString(older.lines);
        EXPECT_FALSE(contents(gauge / ".OPAifv.ser").empty());
        EXPECT_FALSE(fs::exists(gauge / ".NPAifv.ser"));
    }
    ScopedEnvironmentVariable installed("ZE_INSTALLED_APPLICATIONS", "example.gauge.ze.panel, zepanelapp");
    const ProgramRun current = launch();
    ASSERT_EQ(current.status, 0) << testing::PrintToString(current.lines);
    EXPECT_TRUE(current.hasLineContaining("opened a link of scheme \u201c" "example.gauge.ze.panel\u201d")) << testing::PrintToString(current.lines);
    EXPECT_FALSE(current.hasLineContaining("ifv=")) << testing::PrintToString(current.lines);
    EXPECT_EQ(contents(gauge / ".NPAifv.ser"), contents(gauge / ".OPAifv.ser")) << "one device, one identifier handed over";
    // Handed over once: the next launch finds the identifier it handed over and opens nothing.
    const ProgramRun again = launch();
    ASSERT_EQ(again.status, 0);
    EXPECT_FALSE(again.hasLineContaining("opened ")) << testing::PrintToString(again.lines);
}

} // namespace
