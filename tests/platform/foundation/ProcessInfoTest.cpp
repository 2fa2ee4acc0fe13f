// The launch arguments services read their switches from: the process's command line, or the ones a
// program that has options of its own launches the application with.

#include "platform/foundation/ProcessInfo.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ProcessInfoTest, TheCommandLineOrTheLaunchArgumentsSet)
{
    const std::vector<std::string> commandLine = ProcessInfo::arguments();
    ASSERT_FALSE(commandLine.empty());
    EXPECT_NE(commandLine.front().find("platform_foundation_tests"), std::string::npos) << commandLine.front();

    ProcessInfo::setArguments(std::vector<std::string>{"/opt/weather/ze-weather-app", "-ZVRDebugEnabled", ""});
    EXPECT_EQ(ProcessInfo::arguments(), (std::vector<std::string>{"/opt/weather/ze-weather-app", "-ZVRDebugEnabled", ""}));
    EXPECT_TRUE(ProcessInfo::hasArgument("-ZVRDebugEnabled"));
    EXPECT_TRUE(ProcessInfo::hasArgument("")) << "an empty argument is one";
    // The program's path is no argument, whatever it reads like.
    EXPECT_FALSE(ProcessInfo::hasArgument("/opt/weather/ze-weather-app"));

    ProcessInfo::setArguments(std::nullopt);
    EXPECT_EQ(ProcessInfo::arguments(), commandLine);
}

} // namespace
} // namespace platform
