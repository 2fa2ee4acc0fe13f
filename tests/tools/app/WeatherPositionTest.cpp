// ze-weather on a device with a position (ZE_DEVICE_POSITION) against a ze-sandbox: the position
// forecast finds the place there and shows it with its forecast, in the phone's list and beside the
// pad's, whose map centres on it; without a position the settings refuse the switch as they always
// did.

#include "tests/tools/app/WeatherAgainstSandbox.h"

#include "app/ZEPlaceManager.h"
#include "platform/core/SharedInstances.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using platform::testing::ChildProcess;
using platform::testing::ScopedEnvironmentVariable;
namespace fs = std::filesystem;

// Near Oslo, where the sandbox finds Oslo. The runs are for Bergen, so Oslo comes from the position.
constexpr const char* kNearOslo = "59.93,10.72";

std::string textOf(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool hasScreen(const fs::path& folder, const std::string& ending)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename().string().ends_with(ending))
            return true;
    }
    return false;
}

class WeatherPositionTest : public WeatherAgainstSandbox {
protected:
    bool keepsSandboxLog() const override { return true; }

    // How often the sandbox answered the position lookup.
    std::size_t positionLookups() const
    {
        const std::string log = textOf(sandboxLog_);
        std::size_t count = 0;
        for (std::size_t at = log.find("GET /_/websvc/latlon2p.aspx -> 200"); at != std::string::npos;
             at = log.find("GET /_/websvc/latlon2p.aspx -> 200", at + 1))
            ++count;
        return count;
    }

    // The favourite the runs left in the store is `name`, kept with its forecast: a headless run
    // without places prints it from the saved copy.
    void expectFavouriteKeptWithItsForecast(const std::string& name)
    {
        ChildProcess program({ZE_WEATHER_PROGRAM, "--headless", "--server", server_, "--ca", caFile_}, ChildProcess::ErrorOutput::Read);
        ProgramRun saved;
        while (auto line = program.readLine(60))
            saved.lines.push_back(*line);
        saved.status = program.stop(0);
        EXPECT_EQ(saved.status, 0) << testing::PrintToString(saved.lines);
        EXPECT_NE(std::ranges::find(saved.lines, name), saved.lines.end()) << testing::PrintToString(saved.lines);
        EXPECT_TRUE(saved.hasLine("ze-weather: " + name + ": the forecast shown is the saved copy")) << testing::PrintToString(saved.lines);
    }

    // The recently visited places the runs left in the place store (ZE_CONTAINER's), read as the
    // application reads them.
    static std::vector<std::string> lastVisitedNames()
    {
        platform::SharedInstances::resetAll();
        std::vector<std::string> names;
        for (const auto& place : ZEPlaceManager::lastVisitedPlaces())
            names.push_back(place->name());
        platform::SharedInstances::resetAll();
        return names;
    }
};

// The position search never ran in the application: its provider had no position to give, so the
// list's position row, the pad's locate button and the lookup at the sandbox were never reached.
TEST_F(WeatherPositionTest, ThePhoneAndThePadShowThePlaceFoundAtTheDevicesPosition)
{
    ScopedEnvironmentVariable position("ZE_DEVICE_POSITION", kNearOslo);

    // A phone's first launch: the favourite is the position forecast's, so the run's place joins the
    // recently visited places (it was made the favourite, and the position place took its slot once
    // the introduction ended, leaving it in no list).
    const std::string listOnly = container_.path() + "/list.tour";
    std::ofstream(listOnly) << "list\n";
    const ProgramRun first = weather({"--tour", listOnly, "Bergen"});
    ASSERT_EQ(first.status, 0) << testing::PrintToString(first.lines);
    EXPECT_EQ(lastVisitedNames(), std::vector<std::string>{"Bergen"});

    // The next launch, without places, shows the favourite: the launch puts a position place in its
    // slot while it looks the place up again, and the run waits for what it finds (it took the
    // position place, still searching, and failed).
    const ProgramRun phone = weather({});
    ASSERT_EQ(phone.status, 0) << testing::PrintToString(phone.lines);
    // Found at a position, it has a name and a type but no region or country to print.
    EXPECT_NE(std::ranges::find(phone.lines, "Oslo"), phone.lines.end()) << testing::PrintToString(phone.lines);
    // Its forecast was downloaded in this launch, as soon as the place was found: the run's listener
    // came after that download had started, and called the new forecast the saved copy.
    EXPECT_TRUE(phone.hasLine("ze-weather: loading the forecast for Oslo")) << testing::PrintToString(phone.lines);
    EXPECT_FALSE(phone.hasLineContaining("saved copy")) << testing::PrintToString(phone.lines);
    // The tour's position step found what it waits for: the place at the position with its forecast.
    EXPECT_FALSE(phone.hasTourTrouble()) << testing::PrintToString(phone.lines);
    EXPECT_TRUE(hasScreen(screens_, "-position.png"));
    EXPECT_GT(positionLookups(), 0u);
    expectFavouriteKeptWithItsForecast("Oslo");

    // A pad, on a container of its own: the position row beside the map, which the tour centres on
    // the position (its step checks the map's address).
    ScopedEnvironmentVariable pad("ZE_DEVICE_IDIOM", "pad");
    const fs::path padData = fs::path(container_.path()) / "pad";
    ScopedEnvironmentVariable padContainer("ZE_CONTAINER", padData.string());
    screens_ = padData / "screens";
    const std::size_t lookupsBefore = positionLookups();
    const ProgramRun padRun = weather({"Bergen"});
    ASSERT_EQ(padRun.status, 0) << testing::PrintToString(padRun.lines);
    EXPECT_TRUE(padRun.hasLine("Bergen (Vestland, "));
    EXPECT_FALSE(padRun.hasTourTrouble()) << testing::PrintToString(padRun.lines);
    EXPECT_TRUE(hasScreen(screens_, "-locate.png"));
    EXPECT_GT(positionLookups(), lookupsBefore);
    expectFavouriteKeptWithItsForecast("Oslo");
}

// Without a position the application may not use one: the switch goes back off with the alert, and
// nothing asks the server what lies where.
TEST_F(WeatherPositionTest, WithoutAPositionTheSettingsSwitchGoesBackOffWithTheAlert)
{
    const std::string tour = container_.path() + "/position.tour";
    std::ofstream(tour) << "settings\nposition\nlist\n";
    const ProgramRun run = weather({"--tour", tour, "Bergen"});
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    EXPECT_TRUE(run.hasLine("ze-weather: tour line 2: the position switch went back off: \"")) << testing::PrintToString(run.lines);
    EXPECT_TRUE(fs::exists(screens_ / "02-position.png"));
    EXPECT_EQ(positionLookups(), 0u);
}

} // namespace
