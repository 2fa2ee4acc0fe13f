#pragma once
// The application's weekday names. They follow the application language: in a Nynorsk run they come
// from the application's own texts, otherwise from the device's locale.
//
// Thread: any (formatting uses this thread's shared formatter).

#include "platform/core/Date.h"
#include "platform/foundation/TimeZone.h"

#include <optional>
#include <string>

// The full weekday name of `date` in `zone`: "Måndag" in a Nynorsk run, else the device locale's
// name with every word capitalised. The forecast's times are wall-clock times read as GMT, so they
// are named in GMT; a moment split into days in another zone is named in that zone.
std::string stringWithDayNameForDate(platform::Date date, const platform::TimeZone& zone = platform::TimeZone::GMT());

// The short weekday name: the locale's short name capitalised, or the Nynorsk full name; then any
// name of four or more characters is cut to its first three and a full stop ("Mån.").
std::string stringWithShortDayNameForDate(platform::Date date);

// The weekday name from the application's own texts (by the localisation manager), or nothing when
// the weekday cannot be told. The weekday is told in `zone` (GMT unless given), whatever the device's
// region.
std::optional<std::string> stringWithLocalizedDayNameForDate(platform::Date date,
    const platform::TimeZone& zone = platform::TimeZone::GMT());
