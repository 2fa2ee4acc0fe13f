#include "tools/sandbox/PeerSettings.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

TEST(PeerSettingsTest, ParsesKeyEqualsValueAtTheFirstEquals)
{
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
    for (const char* bad : {"", "novalue", "=value"})
        EXPECT_FALSE(PeerSettings::parse(bad).ok()) << bad;
}

} // namespace
} // namespace sandbox
