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

    auto none = parseWeatherOptions({});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->places.empty());
    EXPECT_FALSE(none->serverHost);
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
        {{"--verbose"}, "unknown option --verbose"},
        {{""}, "cannot be empty"},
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
