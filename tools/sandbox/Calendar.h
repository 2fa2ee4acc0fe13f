#pragma once
// Calendar arithmetic on the proleptic Gregorian calendar in UTC, for the sandbox's documents: turning
// seconds since 1970 into dates and back, and formatting them the ways the forecast server writes
// them. Local times are handled by shifting the seconds first (see WeatherModel's localSeconds).
//
// Thread: any (pure functions).

#include <cstdint>
#include <string>

namespace sandbox {

struct CivilDate {
    int year = 1970;
    int month = 1; // 1 … 12
    int day = 1;   // 1 … 31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// a / b rounded down, and `value` rounded down to a whole number of `unit`s (also below zero).
std::int64_t floorDiv(std::int64_t a, std::int64_t b);
std::int64_t floorTo(std::int64_t value, std::int64_t unit);

CivilDate civilFromUnixSeconds(std::int64_t seconds);
std::int64_t unixSecondsFromCivil(const CivilDate& date);
int lastSundayOfMonth(int year, int month);
int dayOfYearOf(const CivilDate& date);    // 1 … 366
int weekdayOf(const CivilDate& date);      // 0 Sunday … 6 Saturday

// "2026-12-12T18:00:00"
std::string formatDateTime(std::int64_t seconds);
// "2026-12-12"
std::string formatDate(std::int64_t seconds);
// "2026-12-12T18:00:00Z"
std::string formatDateTimeZ(std::int64_t seconds);
// "Sat, 12 Dec 2026 18:00:00 GMT"
std::string formatHTTPDate(std::int64_t seconds);

} // namespace sandbox
