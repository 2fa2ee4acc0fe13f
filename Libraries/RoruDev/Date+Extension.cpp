/*
 * Parses dates, finds weekdays and measures the time elapsed since dates kept in the user
 * defaults. The shorter parsing overloads pass down to the one that takes a format.
 * setCurrentDateForKey stamps a key, and the since-date functions later read that same key, giving
 * -1 if nothing was stamped. The present moment comes from platform::Clock, so replacing that
 * clock shifts these results together.
 */
#include "Libraries/RoruDev/Date+Extension.h"

#include "Libraries/RoruDev/DateFormatter+Extension.h"
#include "Libraries/RoruDev/String+Extension.h"
#include "platform/core/Clock.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Whole seconds since the date under `key`, or -1 when there is none.
std::int32_t wholeSecondsSinceDateForKey(std::string_view key)
{
    if (key.empty())
        return -1;
    const std::optional<platform::Date> stored = platform::UserDefaults::standardUserDefaults()->dateForKey(key);
    if (!stored)
        return -1;
    // A stored date decades away must not overflow the count.
    const double seconds = platform::Clock::current().now().timeIntervalSinceDate(*stored);
    return static_cast<std::int32_t>(std::clamp(seconds, -2147483648.0, 2147483647.0));
}

// Counts completed units, since the division is between integers: 7199 seconds at 3600 per unit
// gives 1, not 1.99.
double unitsSinceDateForKey(std::string_view key, std::int32_t secondsPerUnit)
{
    const std::int32_t seconds = wholeSecondsSinceDateForKey(key);
    // Values below 1 are returned undivided, so -1 keeps its meaning of no date in every unit. A
    // date 90 seconds ahead therefore gives -90 even when hours are asked for.
    if (seconds < 1)
        return seconds;
    return seconds / secondsPerUnit;
}

} // namespace

std::optional<platform::Date> dateFromString(
    std::string_view text, const std::optional<platform::TimeZone>& zone, std::string_view format)
{
    return platform::DateFormatter::cached(format, zone.value_or(platform::TimeZone::defaultTimeZone()), sharedNorwegianLocale())
        .dateFromString(text);
}

std::optional<platform::Date> dateFromString(std::string_view text, const std::optional<platform::TimeZone>& zone)
{
    return dateFromString(text, zone, kServerDateFormat);
}

std::optional<platform::Date> dateFromString(std::string_view text)
{
    return dateFromString(text, std::nullopt);
}

platform::Date dateForNextWeekday(int weekday)
{
    const platform::Date now = platform::Clock::current().now();
    // "e" is the local weekday number, Monday being 1 in the Norwegian locale.
    const std::string todayText = stringFromDate(now, "e", std::nullopt, sharedNorwegianLocale()).value_or("");
    int today = 0;
    std::from_chars(todayText.data(), todayText.data() + todayText.size(), today);
    int days = 0;
    // Today's own number leaves days at 0 and returns the present moment. With today 5, asking for
    // 2 gives 2 + 7 - 5 = 4 days ahead.
    if (weekday > today)
        days = weekday - today;
    else if (weekday < today)
        days = weekday + 7 - today;
    return now.dateByAddingTimeInterval(days * kSecondsPerDay);
}

int dayOfWeekFromDate(platform::Date date)
{
    // The number follows the current calendar, not the Norwegian "e" pattern used by
    // dateForNextWeekday, so check that both count alike before mixing them.
    return platform::Calendar::currentCalendar().component(platform::CalendarUnit::Weekday, date);
}

bool dateHasExpiredWithExpirationInterval(platform::Date date, double interval)
{
    // The difference is negative for past dates: with an interval of 3600, a date 3601 seconds old
    // has expired, while one exactly 3600 seconds old has not.
    return date.timeIntervalSinceDate(platform::Clock::current().now()) < -interval;
}

void setCurrentDateForKey(std::string_view key)
{
    if (key.empty())
        return;
    const auto defaults = platform::UserDefaults::standardUserDefaults();
    defaults->setDate(platform::Clock::current().now(), key);
    defaults->synchronize();
}

double secondsSinceDateForKey(std::string_view key)
{
    return wholeSecondsSinceDateForKey(key);
}

double minutesSinceDateForKey(std::string_view key)
{
    return unitsSinceDateForKey(key, 60);
}

double hoursSinceDateForKey(std::string_view key)
{
    return unitsSinceDateForKey(key, 3600);
}

double daysSinceDateForKey(std::string_view key)
{
    return unitsSinceDateForKey(key, 86400);
}
