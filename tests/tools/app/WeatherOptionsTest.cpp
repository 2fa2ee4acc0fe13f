#include "tools/app/WeatherOptions.h"

#include <gtest/gtest.h>

namespace weather {
namespace {

TEST(WeatherOptionsTest, ReadsServerCAAndPlaces)
{
    auto options = parseWeatherOptions({"--server", "https://127.0.0.1:8443/", "--ca", "/tmp/ca.pem", "Oslo", "--", "-x"});
    ASSERT_TRUE(options.ok()) << options.error().localizedDescription();
    EXPECT_EQ(options->serverHost, "127.0.0.1:8443");
    EXPECT_EQ(options->caFile, "/tmp/ca.pem");
    EXPECT_EQ(options->places, (std::vector<std::string>{"Oslo", "-x"}));

    EXPECT_EQ(parseWeatherOptions({"--server", "https://localhost:65535"})->serverHost, "localhost:65535");
    EXPECT_EQ(parseWeatherOptions({"--server", "https://localhost"})->serverHost, "localhost");

    auto none = parseWeatherOptions({});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->places.empty());
    EXPECT_FALSE(none->serverHost);
    EXPECT_FALSE(none->headless);
    EXPECT_FALSE(none->tourFile);
    EXPECT_EQ(none->screensDirectory, "out/screens");
}

TEST(WeatherOptionsTest, ReadsHowTheApplicationRuns)
{
    auto options = parseWeatherOptions({"--tour", "demo.tour", "--screens", "/tmp/shots", "Bergen"});
    ASSERT_TRUE(options.ok()) << options.error().localizedDescription();
    EXPECT_FALSE(options->headless);
    EXPECT_EQ(options->tourFile, "demo.tour");
    EXPECT_EQ(options->screensDirectory, "/tmp/shots");
    EXPECT_TRUE(parseWeatherOptions({"--headless", "Oslo"})->headless);
    EXPECT_TRUE(parseWeatherOptions({"--crash-test"})->crashTest);
    EXPECT_FALSE(parseWeatherOptions({"Oslo"})->crashTest);
    for (const char* option : {"--tour", "--screens"}) {
        EXPECT_EQ(parseWeatherOptions({option}).error().localizedDescription(), std::string(option) + " needs a value");
        EXPECT_EQ(parseWeatherOptions({option, ""}).error().localizedDescription(), std::string(option) + " needs a value");
    }
}

// Launch arguments are kept in their order for the application's process; after "--" they are places.
TEST(WeatherOptionsTest, KeepsTheLaunchArgumentsForTheApplication)
{
    auto options = parseWeatherOptions({"-ZVRDebugEnabled", "Oslo", "-noRUZOzodidavoDebugEnabled", "--", "-ZVRDebugDisabled"});
    ASSERT_TRUE(options.ok()) << options.error().localizedDescription();
    EXPECT_EQ(options->launchArguments, (std::vector<std::string>{"-ZVRDebugEnabled", "-noRUZOzodidavoDebugEnabled"}));
    EXPECT_EQ(options->places, (std::vector<std::string>{"Oslo", "-ZVRDebugDisabled"}));
    for (std::string_view argument : kLaunchArguments)
        EXPECT_EQ(parseWeatherOptions({std::string(argument)})->launchArguments, std::vector<std::string>{std::string(argument)});
}

TEST(WeatherOptionsTest, BadArgumentsSayWhatIsWrong)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* complaint;
    };
    const Case cases[] = {
        {{"--server"}, "--server needs a value"},
        {{"--ca"}, "--ca needs a value"},
        {{"--server", "http://127.0.0.1:8443"}, "--server takes https://HOST[:PORT]"},
        {{"--server", "https://host/path"}, "--server takes https://HOST[:PORT]"},
        {{"--server", "https://"}, "--server takes https://HOST[:PORT]"},
        // ports that no server listens on went on to fail later as a network error
        {{"--server", "https://127.0.0.1:0"}, "port must be a number from 1 to 65535, not \"0\""},
        {{"--server", "https://127.0.0.1:65536/"}, "not \"65536\""},
        {{"--server", "https://127.0.0.1:-1"}, "not \"-1\""},
        {{"--server", "https://127.0.0.1:"}, "not \"\""},
        {{"--server", "https://[::1]:0"}, "not \"0\""},
        {{"--verbose"}, "unknown option --verbose"},
        {{""}, "cannot be empty"},
        {{"--crash-test", "--headless"}, "--crash-test needs the services"},
        // A launch argument mistyped is named, with the ones there are.
        {{"-RUZOzodidavoDebugEnable"}, "unknown option -RUZOzodidavoDebugEnable (the launch arguments the application reads are "
                                       "-RUZOzodidavoDebugEnabled, -noRUZOzodidavoDebugEnabled, -ZVRDebugEnabled, -ZVRDebugDisabled)"},
        {{"-x"}, "unknown option -x"},
        {{"--headless", "-ZVRDebugEnabled"}, "-ZVRDebugEnabled is read by the services, which --headless leaves out"},
    };
    for (const Case& c : cases) {
        auto options = parseWeatherOptions(c.arguments);
        ASSERT_FALSE(options.ok()) << c.complaint;
        EXPECT_NE(options.error().localizedDescription().find(c.complaint), std::string::npos)
            << options.error().localizedDescription();
    }
}

} // namespace
} // namespace weather
