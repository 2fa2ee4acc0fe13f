/*
 * Checks how a version string is split into numbers and how build strings are compared, with both
 * values supplied by the test rather than by the machine. Each case goes through useVersion, which
 * resets the shared instances, installs a device profile and may then override the build, so later
 * queries answer from those values. The shared instances are reset again after each test.
 */
#include "services/toolbox/runtime/SVC_TBXSystemVersion.h"

#include "platform/core/Log.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/DeviceProfile.h"

#include <gtest/gtest.h>

namespace {

class SVC_TBXSystemVersionTest : public testing::Test {
protected:
    // A device on `version`, its facts read again; `build`, when given, stands in for the kernel's.
    void useVersion(const char* version, std::optional<std::string> build = std::nullopt)
    {
        // The reset has to come before the new profile and build, since facts already read for an
        // earlier version would otherwise still answer.
        platform::SharedInstances::resetAll();
        platform::DeviceProfile profile;
        profile.systemVersion = version;
        platform::DeviceProfile::setCurrent(profile);
        if (build)
            SVC_TBXSystemVersion::setBuildForTesting(std::move(*build));
    }
    void TearDown() override { platform::SharedInstances::resetAll(); }
};

} // namespace

TEST_F(SVC_TBXSystemVersionTest, VersionPartsFromTheDeviceProfile)
{
    // Two or three parts are accepted, and a missing third counts as 0. One part, four parts, a
    // major version of 0 or plain words give three zeros and a log line.
    struct Case {
        const char* version;
        int major, minor, bugFix;
        bool logged;
    } cases[] = {
        {"9.3", 9, 3, 0, false},
        {"10.0.2", 10, 0, 2, false},
        {"9", 0, 0, 0, true},
        {"1.2.3.4", 0, 0, 0, true},
        {"0.9", 0, 0, 0, true},
        {"beta", 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Capturing starts before the version is installed, so a complaint is caught whether it is
        // logged at set-up or at the query.
        platform::ScopedLogCapture log;
        useVersion(c.version);
        // Starting from -1 shows that the zeros of a refused version were written by getMajor and
        // not left over.
        int major = -1, minor = -1, bugFix = -1;
        SVC_TBXSystemVersion::getMajor(&major, &minor, &bugFix);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(bugFix, c.bugFix);
        EXPECT_EQ(!log.lines().empty(), c.logged);
        // A caller may pass null for the parts it does not want.
        SVC_TBXSystemVersion::getMajor(nullptr, &minor, nullptr);
    }
}

TEST_F(SVC_TBXSystemVersionTest, BuildComparisonIsNumericAndIgnoresCase)
{
    useVersion("9.3", "13E238");
    EXPECT_EQ(SVC_TBXSystemVersion::build(), "13E238");
    // As text "13E238" would sort after "13E1000", because '2' follows '1'; as numbers 238 is
    // below 1000.
    EXPECT_TRUE(SVC_TBXSystemVersion::isBuildLessThan("13E1000"));
    EXPECT_TRUE(SVC_TBXSystemVersion::isBuildLessThanOrEqualTo("13E1000"));
    EXPECT_FALSE(SVC_TBXSystemVersion::isBuildGreaterThan("13E1000"));
    EXPECT_TRUE(SVC_TBXSystemVersion::isBuildEqualTo("13e238"));
    EXPECT_TRUE(SVC_TBXSystemVersion::isBuildGreaterThanOrEqualTo("13e238"));
    EXPECT_TRUE(SVC_TBXSystemVersion::isBuildGreaterThan("13E99"));
    EXPECT_EQ(SVC_TBXSystemVersion::runtimeArchitecture(), "iPhone");
}

TEST_F(SVC_TBXSystemVersionTest, BuildDefaultsToTheKernelRelease)
{
    // No build is given, so its value depends on the machine, and only presence and equality with
    // itself can be checked.
    useVersion("9.3");
    EXPECT_FALSE(SVC_TBXSystemVersion::build().empty());
    EXPECT_TRUE(SVC_TBXSystemVersion::isBuildEqualTo(SVC_TBXSystemVersion::build()));
}
