#include "platform/foundation/TimeZone.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace platform;

namespace {

Date unix(double seconds) { return Date::fromTimeIntervalSince1970(seconds); }

const Date kWinter = unix(1769338800);        // 2026-01-25 11:00 UTC
const Date kSummer = unix(1782900000);        // 2026-07-01 10:00 UTC
const Date kSpringChange = unix(1774746000);  // 2026-03-29 01:00 UTC
const Date kAutumnChange = unix(1792890000);  // 2026-10-25 01:00 UTC

// Sets $TZ for one test and puts back what was there, with the system zone read again both times.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* value) : variable_("TZ", value) { TimeZone::resetSystemTimeZone(); }
    ~ScopedTZ() { TimeZone::resetSystemTimeZone(); }

private:
    platform::testing::ScopedEnvironmentVariable variable_;
};

} // namespace

TEST(TimeZoneTest, NamedZonesFollowSummerTime)
{
    const auto oslo = TimeZone::timeZoneWithName("Europe/Oslo");
    ASSERT_TRUE(oslo);
    EXPECT_EQ(oslo->name(), "Europe/Oslo");
    EXPECT_EQ(oslo->secondsFromGMTForDate(kWinter), 3600);
    EXPECT_EQ(oslo->secondsFromGMTForDate(kSummer), 7200);
    EXPECT_FALSE(oslo->isDaylightSavingTimeForDate(kWinter));
    EXPECT_TRUE(oslo->isDaylightSavingTimeForDate(kSummer));
    EXPECT_EQ(oslo->daylightSavingTimeOffsetForDate(kSummer), 3600.0);
    // The offset changes exactly at the transition.
    EXPECT_EQ(oslo->secondsFromGMTForDate(kSpringChange.dateByAddingTimeInterval(-1)), 3600);
    EXPECT_EQ(oslo->secondsFromGMTForDate(kSpringChange), 7200);
    EXPECT_EQ(oslo->nextDaylightSavingTimeTransitionAfterDate(kWinter), kSpringChange);
    EXPECT_EQ(oslo->nextDaylightSavingTimeTransitionAfterDate(kSummer), kAutumnChange);

    const auto losAngeles = TimeZone::timeZoneWithName("America/Los_Angeles");
    EXPECT_EQ(losAngeles->abbreviationForDate(kSummer), "PDT");
    EXPECT_EQ(losAngeles->abbreviationForDate(kWinter), "PST");
    EXPECT_EQ(oslo->abbreviationForDate(kSummer), "GMT+2");
}

TEST(TimeZoneTest, UnknownNamesGiveNothing)
{
    for (const char* name : {"", "Europe/Atlantis", "Not a zone", "GMT+99"})
        EXPECT_FALSE(TimeZone::timeZoneWithName(name).has_value()) << name;
    EXPECT_TRUE(TimeZone::timeZoneWithName("UTC").has_value());
    EXPECT_EQ(TimeZone::timeZoneWithName("GMT+0200")->secondsFromGMTForDate(kWinter), 7200);
}

TEST(TimeZoneTest, FixedOffsetsAreNamedAfterTheirOffset)
{
    const std::pair<int, const char*> cases[] = {
        {0, "GMT"}, {7200, "GMT+0200"}, {-19800, "GMT-0530"}, {3630, "GMT+0101"}};
    for (const auto& [seconds, name] : cases) {
        const auto zone = TimeZone::timeZoneForSecondsFromGMT(seconds);
        ASSERT_TRUE(zone) << seconds;
        EXPECT_EQ(zone->name(), name);
        EXPECT_FALSE(zone->isDaylightSavingTimeForDate(kSummer));
        EXPECT_FALSE(zone->nextDaylightSavingTimeTransitionAfterDate(kWinter).has_value());
    }
    EXPECT_EQ(TimeZone::timeZoneForSecondsFromGMT(7200)->secondsFromGMTForDate(kSummer), 7200);
    EXPECT_FALSE(TimeZone::timeZoneForSecondsFromGMT(19 * 3600).has_value());
    EXPECT_EQ(TimeZone::GMT().secondsFromGMTForDate(kSummer), 0);
}

TEST(TimeZoneTest, AbbreviationTableMapsCentralEuropeToASummerTimeZone)
{
    for (const char* abbreviation : {"CEST", "CET"}) {
        const auto zone = TimeZone::timeZoneWithAbbreviation(abbreviation);
        ASSERT_TRUE(zone) << abbreviation;
        EXPECT_EQ(zone->secondsFromGMTForDate(kWinter), 3600) << abbreviation;
        EXPECT_EQ(zone->secondsFromGMTForDate(kSummer), 7200) << abbreviation;
    }
    EXPECT_EQ(TimeZone::timeZoneWithAbbreviation("GMT")->secondsFromGMTForDate(kSummer), 0);
    EXPECT_FALSE(TimeZone::timeZoneWithAbbreviation("cest").has_value());
    EXPECT_FALSE(TimeZone::timeZoneWithAbbreviation("XYZ").has_value());
    // Every entry names a zone that exists.
    for (const auto& [abbreviation, name] : TimeZone::abbreviationDictionary())
        EXPECT_TRUE(TimeZone::timeZoneWithName(name).has_value()) << abbreviation << " → " << name;
}

TEST(TimeZoneTest, KnownNamesAreTheDatabaseLocations)
{
    const auto names = TimeZone::knownTimeZoneNames();
    EXPECT_GT(names.size(), 300u);
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "Europe/Oslo"));
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "America/New_York"));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(TimeZoneTest, DefaultZoneComesFromTheOverrideThenTheEnvironment)
{
    {
        ScopedTZ tz(":Europe/Oslo");
        EXPECT_EQ(TimeZone::defaultTimeZone().name(), "Europe/Oslo");
        TimeZone::setDefaultTimeZone(TimeZone::timeZoneWithName("Asia/Tokyo"));
        EXPECT_EQ(TimeZone::defaultTimeZone().name(), "Asia/Tokyo");
        TimeZone::setDefaultTimeZone(std::nullopt);
        EXPECT_EQ(TimeZone::defaultTimeZone().name(), "Europe/Oslo");
    }
    {
        // A $TZ the database does not know falls back to GMT rather than failing.
        ScopedTZ tz("Nowhere/Land");
        EXPECT_EQ(TimeZone::defaultTimeZone().name(), "GMT");
    }
}
