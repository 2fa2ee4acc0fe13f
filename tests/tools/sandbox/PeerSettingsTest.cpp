/*
 * Checks the two steps a peer setting goes through: parse splits the text into key and value, and
 * refusal says whether the peer takes that value. They are separate calls, so text that parses
 * well can still hold a value that is refused.
 */
#include "tools/sandbox/PeerSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sandbox {
namespace {

TEST(PeerSettingsTest, ParsesKeyEqualsValueAtTheFirstEquals)
{
    // Later equals signs belong to the value, so a=b stays whole. An empty value is allowed.
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {"kithost.settings=new", "kithost.settings", "new"},
        {"remoteconfig.values=a=b", "remoteconfig.values", "a=b"},
        {"core.mode=", "core.mode", ""},
    };
    for (const Case& c : cases) {
        auto setting = PeerSettings::parse(c.text);
        ASSERT_TRUE(setting.ok()) << c.text;
        EXPECT_EQ(setting->first, c.key);
        EXPECT_EQ(setting->second, c.value);
    }
    // Without an equals sign, or with nothing before it, there is no key to set, so parsing fails.
    for (const char* bad : {"", "novalue", "=value"})
        EXPECT_FALSE(PeerSettings::parse(bad).ok()) << bad;
}

// A value the peer does not know was taken silently, and the peer answered its default instead.
TEST(PeerSettingsTest, AValueThePeerDoesNotKnowIsRefusedNamingTheValues)
{
    struct Case {
        const char* key;
        const char* value;
        // Empty when the value is taken, otherwise the complete message, which quotes the value
        // and lists what the key takes.
        std::optional<std::string> refusal;
    } cases[] = {
        {"kithost.settings", "new", std::nullopt},
        {"kithost.settings", "activated", std::nullopt},
        {"kithost.settings", "weird", "bad value \"weird\" for peer setting kithost.settings (it takes activated, new or update)"},
        {"kithost.settings", "", "bad value \"\" for peer setting kithost.settings (it takes activated, new or update)"},
        {"kithost.settings", "New", "bad value \"New\" for peer setting kithost.settings (it takes activated, new or update)"},
        {"crash.beta", "current", std::nullopt},
        {"crash.beta", "(a", "bad value \"(a\" for peer setting crash.beta (it takes newer or current)"},
        {"remoteconfig.answer", "nochange", std::nullopt},
        {"measurement.config.version", "12", std::nullopt},
        {"measurement.config.version", "twelve", "bad value \"twelve\" for peer setting measurement.config.version (it takes a whole number)"},
        {"kithost.sampling_rate", "1000", std::nullopt},
        {"kithost.sampling_rate", "1", std::nullopt},
        {"kithost.sampling_rate", "1 in 10", "bad value \"1 in 10\" for peer setting kithost.sampling_rate (it takes a whole number from 1)"},
        // A factor of none was served as it was given.
        {"kithost.sampling_rate", "0", "bad value \"0\" for peer setting kithost.sampling_rate (it takes a whole number from 1)"},
        {"kithost.sampling_rate", "-3", "bad value \"-3\" for peer setting kithost.sampling_rate (it takes a whole number from 1)"},
        {"measurement.config.version", "-3", std::nullopt},
        // Free text is the peer's to read.
        {"instanceid.command", "RST", std::nullopt},
        {"measurement.config.settings", "a=1;b=2", std::nullopt},
    };
    // The rule depends on the key: -3 is a whole number and passes for measurement.config.version,
    // but kithost.sampling_rate starts at 1 and refuses it. Values are compared with their case,
    // so New is not new. The value (a would be a broken regular expression, and gets the same
    // plain refusal as other bad values.
    for (const Case& c : cases)
        EXPECT_EQ(PeerSettings::refusal(c.key, c.value), c.refusal) << c.key << "=" << c.value;
}

} // namespace
} // namespace sandbox
