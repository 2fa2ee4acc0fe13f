#include "Libraries/RoruDev/Date+Extension.h"

#include "Libraries/RoruDev/DateFormatter+Extension.h"
#include "Libraries/RoruDev/String+Extension.h"
#include "platform/core/Clock.h"
#include "platform/foundation/Calendar.h"

#include <charconv>

namespace {

constexpr double kSecondsPerDay = 86400.0;

} // namespace

std::optional<platform::Date> dateFromString(
    std::string_view text, const std::optional<platform::TimeZone>& zone, std::string_view format)
{
    platform::DateFormatter& formatter = sharedFormatter();
    formatter.setTimeZone(zone.value_or(platform::TimeZone::defaultTimeZone()));
    formatter.setLocale(sharedNorwegianLocale());
    formatter.setDateFormat(format);
    return formatter.dateFromString(text);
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
    if (weekday > today)
        days = weekday - today;
    else if (weekday < today)
        days = weekday + 7 - today;
    return now.dateByAddingTimeInterval(days * kSecondsPerDay);
}

int dayOfWeekFromDate(platform::Date date)
{
    return platform::Calendar::currentCalendar().component(platform::CalendarUnit::Weekday, date);
}

bool dateHasExpiredWithExpirationInterval(platform::Date date, double interval)
{
    return date.timeIntervalSinceDate(platform::Clock::current().now()) < -interval;
}
