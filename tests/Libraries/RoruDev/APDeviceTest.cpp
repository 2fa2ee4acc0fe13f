/*
 * Checks what the device queries and the user agent text give for a chosen device. The tests
 * install a DeviceProfile as the current one and then call functions that take no device argument,
 * so the profile is the hidden input they share. The user agent tests also depend on the main
 * bundle, the log and the user defaults, which are shared state as well. For that reason they
 * reset the shared instances at set points, and the fixture resets them once more after each test.
 */
#include "Libraries/RoruDev/APDevice.h"

#include "Libraries/RoruDev/Device+ZE.h"
#include "Libraries/RoruDev/UserAgentHelper.h"
#include "platform/core/Log.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

class APDeviceTest : public ::testing::Test {
protected:
    void TearDown() override { platform::SharedInstances::resetAll(); }

    // Sets only the machine name. The calling, widescreen and Retina results expected of this
    // phone therefore rest on the defaults of DeviceProfile, and changing those defaults changes
    // these tests.
    static platform::DeviceProfile phone()
    {
        platform::DeviceProfile profile;
        profile.machine = "iPhone8,1";
        return profile;
    }
    static platform::DeviceProfile pad()
    {
        platform::DeviceProfile profile;
        profile.idiom = platform::UserInterfaceIdiom::Pad;
        profile.model = "iPad";
        profile.screenWidth = 768;
        profile.screenHeight = 1024;
        return profile;
    }
};

// Despite its name the query includes equality: 8.0 against 8.0 is true. The 10.0 row guards
// against comparing text, where "10.0" would sort before "8.0" because '1' comes before '8'.
TEST_F(APDeviceTest, VersionComparisonIsNumericAndInclusive)
{
    struct Case {
        const char* system;
        const char* asked;
        bool expected;
    } cases[] = {
        {"8.0", "8.0", true},
        {"7.1.2", "8.0", false},
        {"10.0", "8.0", true},
        {"10.3", "9.1", true},
        {"9.3", "4.0", true},
    };
    for (const Case& c : cases) {
        auto profile = phone();
        profile.systemVersion = c.system;
        platform::DeviceProfile::setCurrent(profile);
        EXPECT_EQ(APDevice::isDeviceRunningVersionLaterThan(c.asked), c.expected) << c.system << " vs " << c.asked;
    }
}

TEST_F(APDeviceTest, PhoneAndPad)
{
    platform::DeviceProfile::setCurrent(phone());
    EXPECT_TRUE(isPhone());
    EXPECT_FALSE(isPad());
    EXPECT_TRUE(APDevice::canDeviceCall());
    EXPECT_TRUE(APDevice::isDeviceUsingWidescreenDisplay());
    EXPECT_TRUE(APDevice::isDeviceUsingRetinaDisplay());
    EXPECT_EQ(modelNumber(), "iPhone8,1");
    EXPECT_FALSE(APDevice::isDeviceUsingSlowProcessor());

    // A tall tablet screen is not a widescreen phone: a tablet cannot call.
    platform::DeviceProfile::setCurrent(pad());
    EXPECT_FALSE(isPhone());
    EXPECT_TRUE(isPad());
    EXPECT_FALSE(APDevice::canDeviceCall());
    EXPECT_FALSE(APDevice::isDeviceUsingWidescreenDisplay());

    // Machine, height and scale change together here, so these checks do not show which field
    // decides which answer.
    auto old = phone();
    old.machine = "iPhone1,2";
    old.screenHeight = 480;
    old.scale = 1;
    platform::DeviceProfile::setCurrent(old);
    EXPECT_TRUE(APDevice::isDeviceUsingSlowProcessor());
    EXPECT_FALSE(APDevice::isDeviceUsingWidescreenDisplay());
    EXPECT_FALSE(APDevice::isDeviceUsingRetinaDisplay());
}

TEST_F(APDeviceTest, MultitaskingAndTextMessagesFollowTheProfile)
{
    struct Case {
        platform::DeviceProfile profile;
        bool multitasking;
        bool sms;
        const char* what;
    };
    // Takes the profile by value and returns the changed copy, so each row that uses it differs
    // from phone() in one field only.
    auto with = [](platform::DeviceProfile profile, auto change) {
        change(profile);
        return profile;
    };
    // The 3.1.3 row loses text messages but keeps multitasking, so multitasking follows its own
    // flag and not the system version.
    const Case cases[] = {
        {phone(), true, true, "a current phone"},
        {pad(), true, false, "a tablet cannot send text messages"},
        {with(phone(), [](auto& p) { p.systemVersion = "3.1.3"; }), true, false, "a system before 4.0"},
        {with(phone(), [](auto& p) { p.systemVersion = "4.0"; }), true, true, "4.0 itself"},
        {with(phone(), [](auto& p) { p.messageComposerAvailable = false; }), true, false, "no message composer"},
        {with(phone(), [](auto& p) { p.multitaskingSupported = false; }), false, true, "a device without multitasking"},
    };
    for (const Case& c : cases) {
        platform::DeviceProfile::setCurrent(c.profile);
        EXPECT_EQ(APDevice::isMultitaskingSupported(), c.multitasking) << c.what;
        EXPECT_EQ(APDevice::canDeviceOpenSMS(), c.sms) << c.what;
    }
}

TEST_F(APDeviceTest, UserAgentIsRegisteredForTheWebViews)
{
    platform::testing::TemporaryContainer container;
    platform::SharedInstances::resetAll();
    platform::DeviceProfile::setCurrent(pad());

    // The capture has to exist before getUserAgent(), because the line checked below is logged
    // during that call.
    platform::ScopedLogCapture log;
    const std::string agent = UserAgentHelper::getUserAgent();
    EXPECT_EQ(agent, "ze-weather/4.2.1 (iPad; iOS 9.3; tablet; Scale/2.00)_app_");
    EXPECT_TRUE(log.contains("useragent: " + agent));

    UserAgentHelper::setGlobalUseragent(agent);
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->stringForKey("UserAgent"), agent);
    // Reset while the container still exists. TearDown runs only after the locals of the test body
    // have been destroyed.
    platform::SharedInstances::resetAll();
}

TEST_F(APDeviceTest, UserAgentNamesThePhoneFormAndFallsBackToTheBundleIdentifierAndVersion)
{
    platform::DeviceProfile device = phone();
    device.systemVersion = "10.3";
    device.scale = 3;
    platform::DeviceProfile::setCurrent(device);
    // The scale is written with two decimals, so 3 becomes 3.00, and the form word is mobile where
    // the tablet gave tablet.
    EXPECT_EQ(UserAgentHelper::getUserAgent(), "ze-weather/4.2.1 (iPhone; iOS 10.3; mobile; Scale/3.00)_app_");

    // A bundle without an executable name or a short version: its identifier and its bundle version.
    platform::testing::TemporaryContainer resources;
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // the bundle reads it.
    std::ofstream(resources.path() + "/Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>no.ze.widget</string>
<key>CFBundleVersion</key><string>77</string>
</dict></plist>)";
    {
        // The main bundle is found again, in the folder now configured.
        platform::testing::ScopedEnvironmentVariable resourcesVariable("ZE_RESOURCES", resources.path());
        platform::SharedInstances::resetAll();
        // Installed after the reset, so the expected text can rely on this profile whatever the
        // reset clears.
        platform::DeviceProfile::setCurrent(device);
        EXPECT_EQ(UserAgentHelper::getUserAgent(), "no.ze.widget/77 (iPhone; iOS 10.3; mobile; Scale/3.00)_app_");
    }
    platform::SharedInstances::resetAll();
}

} // namespace
