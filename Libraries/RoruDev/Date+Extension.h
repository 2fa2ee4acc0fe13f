#pragma once
// The RoruDev library's date utilities: reading the forecast server's dates through the shared
// formatter, weekday arithmetic and expiry tests.
//
// Thread: any (the formatter used is this thread's own).

#include "platform/core/Date.h"
#include "platform/foundation/TimeZone.h"

#include <optional>
#include <string_view>

// The forecast server's date pattern.
inline constexpr std::string_view kServerDateFormat = "yyyy-MM-dd'T'HH:mm:ss";

// The date `text` names when read with `format` in the "nb_NO" locale and `zone` (the device's zone
// when none is given), or nothing when it does not read as one.
std::optional<platform::Date> dateFromString(
    std::string_view text, const std::optional<platform::TimeZone>& zone, std::string_view format);
// The same with the server's pattern.
std::optional<platform::Date> dateFromString(std::string_view text, const std::optional<platform::TimeZone>& zone);
// The same with the server's pattern in the device's zone.
std::optional<platform::Date> dateFromString(std::string_view text);

// Now moved forward to the next `weekday` (1 Monday ... 7 Sunday) in whole days of 86400 seconds,
// keeping the time of day; now itself when today is that weekday.
platform::Date dateForNextWeekday(int weekday);

// The weekday of `date` in the current calendar: 1 Sunday ... 7 Saturday.
int dayOfWeekFromDate(platform::Date date);

// Stores the clock's now under `key` in the standard defaults; an empty key does nothing.
void setCurrentDateForKey(std::string_view key);

// Time since the date stored under `key` in the standard defaults, as whole seconds, minutes, hours
// or days (truncated). -1 when the key is empty or holds no date; counts below one second are given
// as they are (0, or -1 for none).
double secondsSinceDateForKey(std::string_view key);
double minutesSinceDateForKey(std::string_view key);
double hoursSinceDateForKey(std::string_view key);
double daysSinceDateForKey(std::string_view key);

// Whether `date` lies more than `interval` seconds in the past.
bool dateHasExpiredWithExpirationInterval(platform::Date date, double interval);
