/*
 * Checks how a calendar turns instants into date fields and back, using Oslo around the nights in
 * 2026 when its clocks change. The instants kOsloMidnight and kAfterSpring are 2.5 hours apart on
 * 29 March, and the tests reuse them as fixed points. Expected values are written as Unix seconds
 * or as elapsed seconds, so an error in the calendar's own conversion cannot hide on both sides of
 * a comparison.
 */
#include "platform/foundation/Calendar.h"
#include "tests/platform/foundation/SummerTime2026.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::testing;

namespace {

// Leaves seconds and the other fields unset and checks no range, so month 15 or hour 27 reaches
// the calendar as given.
DateComponents ymdhm(int year, int month, int day, int hour, int minute)
{
    DateComponents c;
    c.year = year;
    c.month = month;
    c.day = day;
    c.hour = hour;
    c.minute = minute;
    return c;
}

} // namespace

TEST(CalendarTest, ComponentsInTheCalendarZone)
{
    // Era is left out on purpose: the last check on inOslo expects a field that was not asked for
    // to stay empty.
    const CalendarUnits units = CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day | CalendarUnit::Hour |
                                CalendarUnit::Minute | CalendarUnit::Second | CalendarUnit::Weekday |
                                CalendarUnit::WeekdayOrdinal | CalendarUnit::WeekOfYear;
    const DateComponents inOslo = Calendar(oslo(), Locale("nb_NO")).components(units, kAfterSpring);
    EXPECT_EQ(inOslo.year, 2026);
    EXPECT_EQ(inOslo.month, 3);
    EXPECT_EQ(inOslo.day, 29);
    EXPECT_EQ(inOslo.hour, 3);
    EXPECT_EQ(inOslo.minute, 30);
    EXPECT_EQ(inOslo.second, 0);
    EXPECT_EQ(inOslo.weekday, 1);  // Sunday, whatever the locale's first day
    // The Sundays of March 2026 fall on 1, 8, 15, 22 and 29, so the 29th is the fifth.
    EXPECT_EQ(inOslo.weekdayOrdinal, 5);
    EXPECT_EQ(inOslo.weekOfYear, 13);  // ISO weeks in Norway
    EXPECT_FALSE(inOslo.era.has_value());

    const Calendar gmt(TimeZone::GMT(), Locale("en_US"));
    // 03:30 summer time in Oslo is two hours ahead of UTC, which gives 01:30.
    EXPECT_EQ(gmt.component(CalendarUnit::Hour, kAfterSpring), 1);
    EXPECT_EQ(gmt.component(CalendarUnit::Weekday, kOsloMidnight), 7);  // still Saturday in UTC
    // Half a second has an exact binary form, so the nanoseconds can be compared without a
    // tolerance.
    EXPECT_EQ(gmt.component(CalendarUnit::Nanosecond, kAfterSpring.dateByAddingTimeInterval(0.5)), 500000000);
}

TEST(CalendarTest, WeekRulesComeFromTheLocale)
{
    // Weekdays count from 1 for Sunday, so 2 is Monday.
    EXPECT_EQ(Calendar(oslo(), Locale("nb_NO")).firstWeekday(), 2);
    EXPECT_EQ(Calendar(oslo(), Locale("nb_NO")).minimumDaysInFirstWeek(), 4);
    EXPECT_EQ(Calendar(oslo(), Locale("en_US")).firstWeekday(), 1);
}

TEST(CalendarTest, DatesFromComponentsAcrossSummerTimeChanges)
{
    const Calendar calendar(oslo(), Locale("nb_NO"));
    struct Case {
        DateComponents components;
        double unixSeconds;
    } cases[] = {
        {ymdhm(2026, 3, 29, 0, 0), 1774738800},
        {ymdhm(2026, 3, 29, 3, 30), 1774747800},
        // 02:30 does not exist that night: it moves forward by the hour skipped.
        {ymdhm(2026, 3, 29, 2, 30), 1774747800},
        // 02:30 happens twice in October: the first (summer time) one is taken.
        {ymdhm(2026, 10, 25, 2, 30), 1792888200},
        // Out-of-range fields carry over.
        {ymdhm(2025, 15, 29, 3, 30), 1774747800},
        {ymdhm(2026, 3, 28, 27, 30), 1774747800},
    };
    // The skipped 02:30 lands on the same instant as 03:30, 9000 seconds after midnight. The
    // second 02:30 in October would be 3600 seconds later than the value expected here. Month 15
    // of 2025 is March 2026, and hour 27 on the 28th is 03:00 on the 29th.
    for (const Case& c : cases) {
        const auto date = calendar.dateFromComponents(c.components);
        ASSERT_TRUE(date);
        EXPECT_EQ(date->timeIntervalSince1970(), c.unixSeconds)
            << *c.components.year << "-" << *c.components.month << "-" << *c.components.day << " "
            << *c.components.hour << ":" << *c.components.minute;
    }

    // The last Sunday of March, by weekday and ordinal.
    DateComponents lastSunday;
    // No day is set, so weekday and ordinal alone must pick the 29th; the unset hour and minute
    // give midnight.
    lastSunday.year = 2026;
    lastSunday.month = 3;
    lastSunday.weekday = 1;
    lastSunday.weekdayOrdinal = 5;
    EXPECT_EQ(calendar.dateFromComponents(lastSunday), kOsloMidnight);

    // Missing fields take their smallest value.
    DateComponents yearOnly;
    yearOnly.year = 2026;
    EXPECT_EQ(calendar.dateFromComponents(yearOnly), unix(1767222000));  // 2026-01-01 00:00 in Oslo
}

TEST(CalendarTest, AddingComponentsKeepsTheWallClock)
{
    const Calendar calendar(oslo(), Locale("nb_NO"));
    const Date saturdayNoon = unix(1774695600);  // 2026-03-28 12:00 CET
    DateComponents oneDay;
    oneDay.day = 1;
    // One day later is still noon, 23 hours on.
    EXPECT_EQ(calendar.dateByAddingComponents(oneDay, saturdayNoon), saturdayNoon.dateByAddingTimeInterval(23 * 3600));
    DateComponents oneHour;
    oneHour.hour = 1;
    // The clocks change at 02:00, after this hour has ended, so it is a plain 3600 seconds.
    EXPECT_EQ(calendar.dateByAddingComponents(oneHour, kOsloMidnight), kOsloMidnight.dateByAddingTimeInterval(3600));
    // Month ends clamp.
    DateComponents oneMonth;
    oneMonth.month = 1;
    // 31 January plus one month would be 31 February, which is cut to the 28th as 2026 is no leap
    // year.
    const auto endOfFebruary = calendar.dateByAddingComponents(oneMonth, *calendar.dateFromComponents(ymdhm(2026, 1, 31, 12, 0)));
    EXPECT_EQ(endOfFebruary, calendar.dateFromComponents(ymdhm(2026, 2, 28, 12, 0)));
    DateComponents back;
    back.day = -1;
    EXPECT_EQ(calendar.dateByAddingComponents(back, saturdayNoon.dateByAddingTimeInterval(23 * 3600)), saturdayNoon);
}

TEST(CalendarTest, DifferencesAndDays)
{
    const Calendar calendar(oslo(), Locale("nb_NO"));
    const Date start = *calendar.dateFromComponents(ymdhm(2026, 3, 27, 18, 0));
    const Date end = *calendar.dateFromComponents(ymdhm(2026, 3, 29, 20, 15));
    const DateComponents difference =
        calendar.componentsFromDate(CalendarUnit::Day | CalendarUnit::Hour | CalendarUnit::Minute, start, end);
    // Whole days are counted by the wall clock: 27 March 18:00 to 29 March 18:00 is two days
    // although only 47 hours pass, and 2 hours 15 minutes remain. Dividing the elapsed 49 hours 15
    // minutes by 24 would leave 1 hour 15 instead.
    EXPECT_EQ(difference.day, 2);
    EXPECT_EQ(difference.hour, 2);
    EXPECT_EQ(difference.minute, 15);
    // With the ends swapped the sign turns, and the part of a day left over is dropped, not
    // rounded to -3.
    EXPECT_EQ(calendar.componentsFromDate(CalendarUnit::Day, end, start).day, -2);

    EXPECT_EQ(calendar.startOfDayForDate(kAfterSpring), kOsloMidnight);
    EXPECT_TRUE(calendar.isDateInSameDayAsDate(kOsloMidnight, kAfterSpring));
    // In GMT the two instants are 23:00 on the 28th and 01:30 on the 29th.
    EXPECT_FALSE(Calendar(TimeZone::GMT()).isDateInSameDayAsDate(kOsloMidnight, kAfterSpring));
}
