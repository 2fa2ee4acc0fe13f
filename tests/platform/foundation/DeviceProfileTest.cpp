#include "platform/foundation/DeviceProfile.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

using namespace platform;
using platform::testing::ScopedEnvironmentVariable;
using platform::testing::TemporaryContainer;

namespace {

class DeviceProfileTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SharedInstances::resetAll(); }
    void TearDown() override { platform::SharedInstances::resetAll(); }
};

} // namespace

TEST_F(DeviceProfileTest, DefaultsDescribeAPhoneOnTheEmulatedSystem)
{
    DeviceProfile profile = DeviceProfile::current();
    EXPECT_EQ(profile.idiom, UserInterfaceIdiom::Phone);
    EXPECT_EQ(profile.systemVersion, "9.3");
    EXPECT_EQ(profile.systemMajorVersion(), 9);
    EXPECT_EQ(profile.scale, 2);
    EXPECT_FALSE(profile.machine.empty());
    EXPECT_FALSE(profile.preferredLanguages.empty());
    EXPECT_TRUE(profile.multitaskingSupported);
    EXPECT_TRUE(profile.messageComposerAvailable);

    ASSERT_TRUE(DeviceProfile::applyJSON(profile, R"({"multitaskingSupported": false, "messageComposerAvailable": false})").ok());
    EXPECT_FALSE(profile.multitaskingSupported);
    EXPECT_FALSE(profile.messageComposerAvailable);
}

TEST_F(DeviceProfileTest, FileThenEnvironmentOverrideTheDefaults)
{
    TemporaryContainer container;
    const std::string path = container.path() + "/device.json";
    ASSERT_TRUE(FileManager::defaultManager()->writeFileAtomically(path,
        std::string_view(R"({"idiom": "pad", "preferredLanguages": ["nn-NO", "en"], "timeZone": "Europe/Oslo", "locale": "nn-NO", "systemVersion": "8.4"})")).ok());
    ScopedEnvironmentVariable file("ZE_DEVICE_PROFILE", path);
    ScopedEnvironmentVariable version("ZE_SYSTEM_VERSION", "9.3");

    DeviceProfile profile = DeviceProfile::current();
    EXPECT_TRUE(profile.isPad());
    EXPECT_EQ(profile.model, "iPad");
    EXPECT_EQ(profile.screenWidth, 768);
    EXPECT_EQ(profile.preferredLanguages, (std::vector<std::string>{"nn-NO", "en"}));
    EXPECT_EQ(profile.localeIdentifier, "nn_NO");
    EXPECT_EQ(profile.systemVersion, "9.3") << "the environment wins over the file";
    // The profile in force drives the locale and zone facilities.
    EXPECT_EQ(Locale::preferredLanguages(), profile.preferredLanguages);
    EXPECT_EQ(Locale::currentLocale().identifier(), "nn_NO");
    EXPECT_EQ(TimeZone::defaultTimeZone().name(), "Europe/Oslo");
}

TEST_F(DeviceProfileTest, ABadFileIsIgnoredWithoutLosingTheDefaults)
{
    TemporaryContainer container;
    const std::string path = container.path() + "/device.json";
    ASSERT_TRUE(FileManager::defaultManager()->writeFileAtomically(path, std::string_view(R"({"idiom": "watch"})")).ok());
    ScopedEnvironmentVariable file("ZE_DEVICE_PROFILE", path);
    EXPECT_EQ(DeviceProfile::current().idiom, UserInterfaceIdiom::Phone);

    DeviceProfile profile;
    const char* bad[] = {"[]", "{", R"({"scale": "two"})", R"({"preferredLanguages": [1]})", R"({"screenWidth": -1})",
        R"({"multitaskingSupported": 1})", R"({"messageComposerAvailable": "no"})"};
    for (const char* json : bad) {
        EXPECT_FALSE(DeviceProfile::applyJSON(profile, json).ok()) << json;
        EXPECT_EQ(profile, DeviceProfile()) << json;
    }
}

TEST_F(DeviceProfileTest, TestsSetTheProfileDirectly)
{
    DeviceProfile pad;
    pad.idiom = UserInterfaceIdiom::Pad;
    pad.preferredLanguages = {"nb-NO"};
    pad.timeZoneName = "America/New_York";
    DeviceProfile::setCurrent(pad);
    EXPECT_EQ(DeviceProfile::current(), pad);
    EXPECT_EQ(Locale::preferredLanguages(), std::vector<std::string>{"nb-NO"});
    EXPECT_EQ(TimeZone::defaultTimeZone().name(), "America/New_York");
}
