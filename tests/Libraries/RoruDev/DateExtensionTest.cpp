/*
 * Checks the date helpers for reading, formatting, weekdays, expiry and elapsed time, and the
 * Norwegian text ordering, mostly against one fixed moment, kWednesdayNoon. The fixture makes GMT
 * the default time zone, so that results do not depend on the machine, and takes the setting back
 * afterwards. Tests of helpers that ask for the current time install a manual clock first. The
 * formatting tests mix zones, locales and patterns to show that no call is affected by the one
 * before it.
 */
#include "Libraries/RoruDev/Date+Extension.h"

#include "Libraries/RoruDev/String+Extension.h"
#include "platform/core/Clock.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

namespace {

// 2026-01-07 12:00:00 UTC, a Wednesday.
constexpr platform::Date kWednesdayNoon(788961600.0 + 6 * 86400.0);

class DateExtensionTest : public ::testing::Test {
protected:
    void SetUp() override { platform::TimeZone::setDefaultTimeZone(platform::TimeZone::GMT()); }
    void TearDown() override { platform::TimeZone::setDefaultTimeZone(std::nullopt); }

    static platform::TimeZone offset(int hours) { return *platform::TimeZone::timeZoneForSecondsFromGMT(hours * 3600); }
};

TEST_F(DateExtensionTest, ServerDatesReadInTheGivenZone)
{
    const auto utc = dateFromString("2026-01-07T12:00:00", offset(0));
    ASSERT_TRUE(utc);
    EXPECT_EQ(*utc, kWednesdayNoon);
    // The same wall-clock text two hours east of GMT is a moment two hours earlier.
    EXPECT_EQ(dateFromString("2026-01-07T12:00:00", offset(2)), kWednesdayNoon.dateByAddingTimeInterval(-7200));
    // The pattern has no time of day, so the result is midnight, 43200 seconds before noon.
    EXPECT_EQ(dateFromString("07.01.2026", offset(0), "dd.MM.yyyy"), kWednesdayNoon.dateByAddingTimeInterval(-43200));
}

// Reading without a zone used to take whichever zone this thread's formatter was last given.
TEST_F(DateExtensionTest, ReadingWithoutAZoneUsesTheDeviceZoneWhateverCameBefore)
{
    // Noon one hour east of GMT is 11:00 GMT, hence the 3600 seconds below. If the +5 zone of the
    // read in between stuck, the result would be 07:00 GMT instead.
    platform::TimeZone::setDefaultTimeZone(offset(1));
    ASSERT_TRUE(dateFromString("2026-01-07T12:00:00", offset(5)));
    EXPECT_EQ(dateFromString("2026-01-07T12:00:00"), kWednesdayNoon.dateByAddingTimeInterval(-3600));
}

TEST_F(DateExtensionTest, TextsThatAreNotDatesGiveNothing)
{
    // The whole text has to fit the pattern and name a real day: a missing time, 30 February and a
    // trailing "Z" are all refused.
    for (const char* text : {"", "2026-01-07", "2026-02-30T12:00:00", "i morgen", "2026-01-07T12:00:00Z"})
        EXPECT_EQ(dateFromString(text, offset(0)), std::nullopt) << text;
}

TEST_F(DateExtensionTest, NextWeekdayFromAWednesday)
{
    platform::ScopedManualClock clock(kWednesdayNoon);
    struct Case {
        int weekday;
        // Weekdays count from Monday here: 1 is Monday, five days after this Wednesday, and 7 is
        // Sunday, four days after. Weekday 3 is today and gives 0 days, not 7.
        int daysAhead;
    } cases[] = {{1, 5}, {2, 6}, {3, 0}, {4, 1}, {7, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(dateForNextWeekday(c.weekday), kWednesdayNoon.dateByAddingTimeInterval(c.daysAhead * 86400.0))
            << "weekday " << c.weekday;
}

// This numbering differs from the one dateForNextWeekday takes: Wednesday is 4 here but 3 there,
// so a result of one cannot be passed to the other unchanged.
TEST_F(DateExtensionTest, DayOfWeekCountsFromSunday)
{
    EXPECT_EQ(dayOfWeekFromDate(kWednesdayNoon), 4);
    EXPECT_EQ(dayOfWeekFromDate(kWednesdayNoon.dateByAddingTimeInterval(4 * 86400.0)), 1);
}

TEST_F(DateExtensionTest, ExpiryIsStrictlyPastTheInterval)
{
    platform::ScopedManualClock clock(kWednesdayNoon);
    EXPECT_FALSE(dateHasExpiredWithExpirationInterval(kWednesdayNoon.dateByAddingTimeInterval(-60), 60));
    EXPECT_TRUE(dateHasExpiredWithExpirationInterval(kWednesdayNoon.dateByAddingTimeInterval(-61), 60));
    // A date in the future has not expired, even with an interval of 0.
    EXPECT_FALSE(dateHasExpiredWithExpirationInterval(kWednesdayNoon.dateByAddingTimeInterval(10), 0));
}

TEST_F(DateExtensionTest, ElapsedTimeSinceAStoredDate)
{
    platform::testing::TemporaryContainer container;
    // Drops the shared objects once the temporary container is in place, so that those used below
    // are made anew.
    platform::SharedInstances::resetAll();
    platform::ScopedManualClock clock(kWednesdayNoon);

    // -1 means that no date is stored, which keeps it apart from 0, a date stored just now.
    EXPECT_EQ(daysSinceDateForKey("ZELastRefresh"), -1.0);
    EXPECT_EQ(secondsSinceDateForKey(""), -1.0);
    setCurrentDateForKey("");
    setCurrentDateForKey("ZELastRefresh");
    EXPECT_EQ(secondsSinceDateForKey("ZELastRefresh"), 0.0);
    EXPECT_EQ(hoursSinceDateForKey("ZELastRefresh"), 0.0);

    // 90000 seconds are 1500 minutes or 25 hours, both exact. In days it would be about 1.04, but
    // 1.0 is expected, so days are counted whole.
    clock->advance(90000);
    EXPECT_EQ(secondsSinceDateForKey("ZELastRefresh"), 90000.0);
    EXPECT_EQ(minutesSinceDateForKey("ZELastRefresh"), 1500.0);
    EXPECT_EQ(hoursSinceDateForKey("ZELastRefresh"), 25.0);
    EXPECT_EQ(daysSinceDateForKey("ZELastRefresh"), 1.0);

    // Something other than a date under the key counts as none.
    platform::UserDefaults::standardUserDefaults()->setObject("yesterday", "ZELastRefresh");
    EXPECT_EQ(daysSinceDateForKey("ZELastRefresh"), -1.0);
    // Clears the shared objects while the container and the manual clock still exist, so the text
    // stored above does not reach a later test.
    platform::SharedInstances::resetAll();
}

TEST_F(DateExtensionTest, FormattingDefaultsToTheNorwegianLocale)
{
    EXPECT_EQ(stringFromDate(kWednesdayNoon, "", offset(0)), std::nullopt);
    EXPECT_EQ(stringFromDate(kWednesdayNoon, "EEEE", offset(0)), "onsdag");
    EXPECT_EQ(stringFromDate(kWednesdayNoon, "EEEE", offset(0), platform::Locale("en_GB")), "Wednesday");
    // 12 hours less 1800 seconds after noon is 23:30 GMT. Two hours east it is 01:30, and the date
    // moves on to the 8th.
    EXPECT_EQ(stringFromDate(kWednesdayNoon.dateByAddingTimeInterval(12 * 3600 - 1800), "dd.MM.yyyy HH:mm", offset(2)),
        "08.01.2026 01:30");
    // No zone: the device's.
    EXPECT_EQ(stringFromDate(kWednesdayNoon, "HH:mm"), "12:00");
}

TEST_F(DateExtensionTest, InterleavedPatternsZonesAndLocalesEachFormatAsTheirOwn)
{
    // More combinations than a thread keeps formatters for, asked for in turn, then backwards, with
    // a server date read between them: each answer is the one its own pattern, zone and locale give.
    struct Case {
        const char* format;
        int hours;
        const char* locale;
        const char* expected;
    };
    // Neighbouring rows often differ in one property only, so a formatter reused for the wrong key
    // gives a wrong text. "c" is 3 where the week begins on Monday and 4 where it begins on
    // Sunday; 13 hours east it is already Thursday.
    const Case cases[] = {
        {"EEEE", 0, "nb_NO", "onsdag"},
        {"EEEE", 0, "en_GB", "Wednesday"},
        {"HH", 0, "nb_NO", "12"},
        {"HH", 2, "nb_NO", "14"},
        {"HH", -5, "en_GB", "07"},
        {"c", 0, "nb_NO", "3"},
        {"c", 0, "en_US", "4"},
        {"EEE", 13, "en_GB", "Thu"},
        {"dd.MM.yyyy", 0, "nb_NO", "07.01.2026"},
        {"MMMM", 0, "nb_NO", "januar"},
        {"MMMM", 0, "en_GB", "January"},
    };
    const std::size_t count = std::size(cases);
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < count; ++i) {
            // The second round runs from the last row to the first, so each row then follows a
            // different neighbour.
            const Case& c = cases[round == 0 ? i : count - 1 - i];
            EXPECT_EQ(stringFromDate(kWednesdayNoon, c.format, offset(c.hours), platform::Locale(c.locale)), c.expected)
                << c.format << " at " << c.hours << " h in " << c.locale;
            // 14:00 two hours east of GMT is noon GMT. Reading it after each format shows that
            // neither call leaves its zone or pattern to the other.
            EXPECT_EQ(dateFromString("2026-01-07T14:00:00", offset(2)), kWednesdayNoon);
        }
    }
}

TEST_F(DateExtensionTest, NorwegianOrderingPutsTheNorwegianLettersLastAndIgnoresCase)
{
    EXPECT_EQ(compareWithNorwegianLocalization("Ås", "Zagreb"), std::weak_ordering::greater);
    EXPECT_EQ(compareWithNorwegianLocalization("Ørsta", "Æra"), std::weak_ordering::greater);
    // The result is equivalent, not equal: the two texts sort alike although their bytes differ.
    EXPECT_EQ(compareWithNorwegianLocalization("oslo", "OSLO"), std::weak_ordering::equivalent);
    EXPECT_EQ(compareWithNorwegianLocalization("Bergen", "Oslo"), std::weak_ordering::less);
}

} // namespace
