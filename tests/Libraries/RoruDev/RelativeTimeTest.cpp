/*
 * Checks the wording that stringWithDifferenceFromDate gives for an age in seconds, first in
 * English and then in both written forms of Norwegian. ago() measures back from the manual clock,
 * so the age is exact and real time cannot tip a case over a boundary. A language change goes
 * through useDeviceLanguage(), which must run before the text is asked for.
 */
#include "Libraries/RoruDev/String+Extension.h"

#include "platform/core/Clock.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceProfile.h"

#include <gtest/gtest.h>

namespace {

class RelativeTimeTest : public ::testing::Test {
protected:
    void SetUp() override { useDeviceLanguage("en-GB"); }
    void TearDown() override
    {
        platform::SharedInstances::resetAll();
    }

    // A device speaking `language`, with the string tables read again for it.
    static void useDeviceLanguage(const char* language)
    {
        // Resetting comes first: done after setCurrent, it could take the new profile away again.
        platform::SharedInstances::resetAll();
        platform::DeviceProfile profile;
        profile.preferredLanguages = {language};
        platform::DeviceProfile::setCurrent(profile);
    }

    std::string ago(double seconds) { return stringWithDifferenceFromDate(clock_->now().dateByAddingTimeInterval(-seconds)); }

    platform::ScopedManualClock clock_;
};

TEST_F(RelativeTimeTest, EnglishTexts)
{
    // The unit is picked from the unrounded age and the count is rounded afterwards: 3599 s is
    // still under an hour, and 3599/60 = 59.98 becomes 60 minutes.
    struct Case {
        double secondsAgo;
        const char* expected;
    } cases[] = {
        {-3600, "Moments ago"}, // in the future
        {0, "Moments ago"},
        {59, "Moments ago"},
        {60, "1 minute ago"},
        {90, "2 minutes ago"}, // 1.5 goes up
        {3599, "60 minutes ago"},
        {3600, "1 hour ago"},
        {23 * 3600 + 50 * 60, "24 hours ago"},
        {86400, "Yesterday"},
        {2.5 * 86400, "3 days ago"},
        {6.6 * 86400, "Last week"}, // the nearest day count is 7
        {604800, "Last week"},      // through the week branch
        {10 * 86400, "Last week"},  // 10/7 rounds to 1
        {11 * 86400, "2 weeks ago"},
        {70 * 86400, "10 weeks ago"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ago(c.secondsAgo), c.expected) << c.secondsAgo << " seconds ago";
}

TEST_F(RelativeTimeTest, LibraryTextsFollowTheDeviceLanguage)
{
    useDeviceLanguage("nn-NO");
    EXPECT_EQ(ago(30), "Nett no");
    EXPECT_EQ(ago(5 * 3600), "5 timar sidan");
    useDeviceLanguage("nb-NO");
    EXPECT_EQ(ago(3 * 86400), "3 dager siden");
}

} // namespace
