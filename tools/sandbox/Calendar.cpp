/*
 * Converts between seconds since 1970 and civil date fields with integer arithmetic alone, and
 * builds the weekday, day-of-year and text results on those two conversions. daysFromCivil and
 * civilFromUnixSeconds mirror each other: both start the year on 1 March, so that a leap day comes
 * last, and both split time into 400-year eras of 146097 days. Division goes through floorDiv
 * wherever a value may be negative, which keeps dates before 1970 correct.
 */
#include "tools/sandbox/Calendar.h"

#include <cstdio>

namespace sandbox {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date (Howard Hinnant's days_from_civil).
std::int64_t daysFromCivil(int year, int month, int day)
{
    std::int64_t y = month <= 2 ? year - 1 : year;
    std::int64_t era = floorDiv(y, 400);
    std::int64_t yearOfEra = y - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March,
    // 31 for April, 61 for May.
    std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::int64_t floorTo(std::int64_t value, std::int64_t unit) { return floorDiv(value, unit) * unit; }

CivilDate civilFromUnixSeconds(std::int64_t seconds)
{
    // Rounding down keeps secondOfDay within 0 to 86399: -1 becomes day -1 and second 86399, which
    // is 1969-12-31 23:59:59.
    std::int64_t days = floorDiv(seconds, kSecondsPerDay);
    std::int64_t secondOfDay = seconds - days * kSecondsPerDay;
    std::int64_t z = days + 719468;
    std::int64_t era = floorDiv(z, 146097);
    std::int64_t dayOfEra = z - era * 146097;
    // Leap days are taken out before dividing by 365. The last term matters on an era's final day:
    // 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int64_t mp = (5 * dayOfYear + 2) / 153;
    CivilDate date;
    date.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so they get one year back.
    date.year = static_cast<int>(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
    date.hour = static_cast<int>(secondOfDay / 3600);
    date.minute = static_cast<int>(secondOfDay / 60 % 60);
    date.second = static_cast<int>(secondOfDay % 60);
    return date;
}

std::int64_t unixSecondsFromCivil(const CivilDate& date)
{
    return daysFromCivil(date.year, date.month, date.day) * kSecondsPerDay + date.hour * 3600 + date.minute * 60
        + date.second;
}

// The remainder is negative before 1970, hence the + 7: day -1 gives (-1 + 7 + 4) % 7 = 3, a
// Wednesday.
int weekdayOf(const CivilDate& date)
{
    std::int64_t days = daysFromCivil(date.year, date.month, date.day);
    return static_cast<int>(((days % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
}

int lastSundayOfMonth(int year, int month)
{
    int nextYear = month == 12 ? year + 1 : year;
    int nextMonth = month == 12 ? 1 : month + 1;
    // The day before the next month's first is this month's last. Going back by its weekday number
    // reaches a Sunday: 31 March 2026 is a Tuesday (2), so the result is 29.
    CivilDate last = civilFromUnixSeconds((daysFromCivil(nextYear, nextMonth, 1) - 1) * kSecondsPerDay);
    return last.day - weekdayOf(last);
}

int dayOfYearOf(const CivilDate& date)
{
    return static_cast<int>(daysFromCivil(date.year, date.month, date.day) - daysFromCivil(date.year, 1, 1)) + 1;
}

std::string formatDateTime(std::int64_t seconds)
{
    CivilDate d = civilFromUnixSeconds(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
    return text;
}

std::string formatDate(std::int64_t seconds)
{
    // The date is the first ten characters as long as the year takes four.
    return formatDateTime(seconds).substr(0, 10);
}

std::string formatDateTimeZ(std::int64_t seconds)
{
    return formatDateTime(seconds) + "Z";
}

std::string formatHTTPDate(std::int64_t seconds)
{
    CivilDate d = civilFromUnixSeconds(seconds);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[weekdayOf(d)], d.day,
        kMonths[d.month - 1], d.year, d.hour, d.minute, d.second);
    return text;
}

} // namespace sandbox
