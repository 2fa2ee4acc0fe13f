/*
 * Turns a UTC moment written as text into a clock held at one hour, and tells how many hours lie
 * between a given time and that hour. Text is checked for shape, then digits, then calendar before
 * its hour is stored; with no hour stored, the shift is 0.
 */
#include "tools/sandbox/WeatherClock.h"

#include "tools/sandbox/Calendar.h"

#include <charconv>
#include <string>

namespace sandbox {

namespace {

// The digits of `text` at [at, at + count) as a number; nullopt when any is not a digit.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count)
{
    // Checks no bounds: parse() settles the text's length before it calls.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

WeatherClock WeatherClock::fixedAt(std::int64_t unixSeconds)
{
    WeatherClock clock;
    clock.fixedHour_ = floorDiv(unixSeconds, 3600);
    return clock;
}

platform::Result<WeatherClock> WeatherClock::parse(std::string_view text)
{
    const auto fail = [&](const char* problem) {
        return platform::Error::make("WeatherClock", 1,
            "bad weather moment \"" + std::string(text) + "\": " + problem + " (a whole hour in UTC, as 2026-12-29T12:00Z)");
    };
    // 2026-12-29T12:00Z or 2026-12-29T12:00:00Z
    if ((text.size() != 17 && text.size() != 20) || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text.back() != 'Z' || (text.size() == 20 && text[16] != ':'))
        return fail("not a time in UTC");
    std::optional<int> year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2),
                       hour = digits(text, 11, 2), minute = digits(text, 14, 2),
                       second = text.size() == 20 ? digits(text, 17, 2) : std::optional<int>(0);
    if (!year || !month || !day || !hour || !minute || !second)
        return fail("not a time in UTC");
    const CivilDate date{*year, *month, *day, *hour, *minute, *second};
    // The range checks below leave out the day: one the month lacks, such as 30 February, is
    // caught by coming back as a different date.
    const CivilDate back = civilFromUnixSeconds(unixSecondsFromCivil(date));
    if (*month < 1 || *month > 12 || *hour > 23 || *minute > 59 || *second > 59 || back.year != date.year
        || back.month != date.month || back.day != date.day)
        return fail("no such date or time");
    // fixedAt() keeps whole hours only, so 12:30 would otherwise quietly become 12:00.
    if (*minute != 0 || *second != 0)
        return fail("not on the hour");
    return fixedAt(unixSecondsFromCivil(date));
}

std::int64_t WeatherClock::shiftHours(std::int64_t nowUnixSeconds) const
{
    // Fixed at hour 100, a now of 352800 s (hour 98) gives 2, and an hour later 1; a fixed hour
    // already past gives a negative shift.
    return fixedHour_ ? *fixedHour_ - floorDiv(nowUnixSeconds, 3600) : 0;
}

} // namespace sandbox
