#include "tools/app/WeatherOptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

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
    EXPECT_TRUE(parseWeatherOptions({"Oslo", "--check"})->check);
    EXPECT_FALSE(parseWeatherOptions({"--", "--check"})->check);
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

// Each option the help lists, with the value it names, is one the parser takes, and the usage a
// refusal prints is the help's first lines.
TEST(WeatherOptionsTest, TheHelpListsTheOptionsTheParserTakes)
{
    const std::string help(kHelp);
    std::vector<std::string> listed;
    std::size_t start = 0;
    while (start < help.size()) {
        const std::size_t end = std::min(help.find('\n', start), help.size());
        std::string_view line = std::string_view(help).substr(start, end - start);
        start = end + 1;
        if (!line.starts_with("  -") || line.starts_with("  --  "))
            continue;
        line.remove_prefix(2);
        if (line.starts_with("-h, ")) {
            listed.push_back("-h");
            line.remove_prefix(4);
        }
        const std::string_view option = line.substr(0, line.find(' '));
        std::vector<std::string> arguments{std::string(option)};
        // An option taking a value names it in capitals after one space.
        const std::string_view after = line.substr(option.size());
        if (after.size() > 1 && after[0] == ' ' && std::isupper(static_cast<unsigned char>(after[1])))
            arguments.push_back(option == "--server" ? "https://127.0.0.1:8443" : "value");
        const auto options = parseWeatherOptions(arguments);
        EXPECT_TRUE(options.ok()) << testing::PrintToString(arguments) << ": " << options.error().localizedDescription();
        listed.push_back(std::string(option));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"--check", "--headless", "--crash-test", "--tour", "--screens", "--server", "--ca", "-h", "--help",
                          "-RUZOzodidavoDebugEnabled", "-noRUZOzodidavoDebugEnabled", "-ZVRDebugEnabled", "-ZVRDebugDisabled"}));
    EXPECT_EQ(usageMessage("unknown option --x"),
        "ze-weather: unknown option --x\n"
        "usage: ze-weather [--check] [--headless | --crash-test] [--tour FILE] [--screens DIR] [--server https://HOST[:PORT]]\n"
        "                  [--ca FILE] [-ARGUMENT...] [PLACE...]\n");
}

} // namespace
} // namespace weather
