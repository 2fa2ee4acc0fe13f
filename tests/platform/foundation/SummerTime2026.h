#pragma once
// Dates around the 2026 summer-time changes in Central Europe (01:00 UTC on 29 March and on
// 25 October), for the tests of calendars and formatters, and the zones they are read in.

#include "platform/core/Date.h"
#include "platform/foundation/TimeZone.h"

namespace platform::testing {

inline Date unix(double seconds) { return Date::fromTimeIntervalSince1970(seconds); }

inline const Date kBeforeSpring = unix(1774744200);  // 2026-03-29 00:30 UTC, 01:30 CET
inline const Date kAfterSpring = unix(1774747800);   // 2026-03-29 01:30 UTC, 03:30 CEST, a Sunday
inline const Date kBeforeAutumn = unix(1792888200);  // 2026-10-25 00:30 UTC, 02:30 CEST
inline const Date kAfterAutumn = unix(1792891800);   // 2026-10-25 01:30 UTC, 02:30 CET (the second one)
inline const Date kUtcMidnight = unix(1774742400);   // 2026-03-29 00:00 UTC
inline const Date kOsloMidnight = unix(1774738800);  // 2026-03-29 00:00 in Oslo

inline TimeZone utc() { return TimeZone::GMT(); }
inline TimeZone oslo() { return *TimeZone::timeZoneWithName("Europe/Oslo"); }

} // namespace platform::testing
