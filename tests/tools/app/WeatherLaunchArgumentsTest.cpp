// The launch arguments the services read, given to ze-weather as the phone gives an application
// its launch arguments: each switches its service's debug mode on, the mode stays on for the
// launches after through the user defaults, and the one that switches it off wins and clears it.

#include "tests/tools/app/WeatherAgainstSandbox.h"

#include "platform/foundation/PropertyListSerialization.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a launch in each debug mode says: the measurement engine its debug line, the service core an
// info line it keeps to itself otherwise.
constexpr const char* kMeasurementDebugLine = "Debug logging enabled";
constexpr const char* kCoreDebugLine = "[I-COR000001] Configuring the default app.";

class WeatherLaunchArgumentsTest : public WeatherAgainstSandbox {
protected:
    // A launch that shows no screen but the introduction, so each costs little more than the start
    // and the end of the services.
    ProgramRun launch(const std::vector<std::string>& launchArguments)
    {
        const std::string tour = container_.path() + "/empty.tour";
        std::ofstream{tour};
        std::vector<std::string> more{"--tour", tour};
        more.insert(more.end(), launchArguments.begin(), launchArguments.end());
        more.push_back("Oslo");
        return weather(more);
    }

    // The standard user defaults the runs left.
    platform::Dictionary standardDefaults() const
    {
        const fs::path file = fs::path(container_.path()) / "Application/Library/Preferences/no.ze.weather.plist";
        auto defaults = platform::PropertyListSerialization::propertyListWithContentsOfFile(file.string());
        if (!defaults.ok() || !defaults->isDictionary())
            return {};
        return *defaults->asDictionary();
    }
};

// ze-weather answered "unknown option" to the arguments its own log told the user to give.
TEST_F(WeatherLaunchArgumentsTest, EachDebugModeIsSwitchedOnKeptAndSwitchedOffByItsArguments)
{
    const ProgramRun on = launch({"-RUZOzodidavoDebugEnabled", "-ZVRDebugEnabled"});
    ASSERT_EQ(on.status, 0) << testing::PrintToString(on.lines);
    EXPECT_TRUE(on.hasLineContaining(kMeasurementDebugLine)) << testing::PrintToString(on.lines);
    EXPECT_TRUE(on.hasLineContaining(kCoreDebugLine)) << testing::PrintToString(on.lines);

    const ProgramRun kept = launch({});
    ASSERT_EQ(kept.status, 0) << testing::PrintToString(kept.lines);
    EXPECT_TRUE(kept.hasLineContaining(kMeasurementDebugLine)) << testing::PrintToString(kept.lines);
    EXPECT_TRUE(kept.hasLineContaining(kCoreDebugLine)) << testing::PrintToString(kept.lines);

    // Given with the one that switches it on, the one that switches it off wins, and the mode is
    // no longer kept.
    const ProgramRun off = launch({"-ZVRDebugEnabled", "-RUZOzodidavoDebugEnabled", "-noRUZOzodidavoDebugEnabled", "-ZVRDebugDisabled"});
    ASSERT_EQ(off.status, 0) << testing::PrintToString(off.lines);
    EXPECT_FALSE(off.hasLineContaining(kMeasurementDebugLine)) << testing::PrintToString(off.lines);
    EXPECT_FALSE(off.hasLineContaining(kCoreDebugLine)) << testing::PrintToString(off.lines);
    const platform::Dictionary defaults = standardDefaults();
    ASSERT_FALSE(defaults.empty()) << "the user defaults were not written";
    EXPECT_FALSE(defaults.find("/ravova/measurement/debug_mode"));
    EXPECT_FALSE(defaults.find("/ravova/zevurivi/debug_mode"));
}

} // namespace
