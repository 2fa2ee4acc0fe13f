#pragma once
// WeatherModel: made-up but plausible weather for a gazetteer place at any hour, the same every time
// it is asked (a pure function of the place and the hour), so documents served for the same place and
// time agree with each other and tests can depend on them.
//
// Temperatures follow latitude, season and the time of day; fronts of cloud, rain or snow and windy
// spells pass every few days; now and then a gale comes with a warning.
//
// Thread: any (pure functions).

#include "tools/sandbox/Gazetteer.h"

#include <cstdint>
#include <string>

namespace sandbox {

struct HourWeather {
    double temperature = 0;        // °C
    double precipitation = 0;      // mm in the hour
    double windSpeed = 0;          // m/s
    double windDirection = 0;      // degrees the wind blows from
    double pressure = 1013;        // hPa
    double cloudCover = 0;         // 0 … 1
    bool isNight = false;
};

// The weather of `place` in the hour starting at `unixHour` (hours since 1970-01-01 00:00 UTC).
HourWeather weatherAt(const GazetteerPlace& place, std::int64_t unixHour);
// Whether the hour starting at `unixHour` is dark at `place` (what weatherAt() gives as isNight).
bool isNightAt(const GazetteerPlace& place, std::int64_t unixHour);

// Local clock time of `place` at `unixSeconds`, as seconds since 1970 of a UTC clock showing that
// wall time (European summer time from the last Sunday of March to the last Sunday of October).
std::int64_t localSeconds(const GazetteerPlace& place, std::int64_t unixSeconds);
// The zone's offset at `unixSeconds`, in minutes east of UTC.
int utcOffsetMinutes(const GazetteerPlace& place, std::int64_t unixSeconds);

struct Symbol {
    std::string code; // "03d", "09", …
    std::string name; // "Partly cloudy", "Delvis skyet"
};
// The symbol for weather with `precipitation` mm over `hours`, the temperature and cloud cover,
// named in `language`.
Symbol symbolFor(double precipitation, double hours, double temperature, double cloudCover, bool isNight, Language language);

// Beaufort name of a wind speed ("Gentle breeze", "Lett bris"), and a compass code ("SW", the same
// in every language) and name ("Southwest", "Sørvest") for a direction.
std::string windSpeedName(double metresPerSecond, Language language);
std::string windDirectionCode(double degrees);
std::string windDirectionName(double degrees, Language language);

} // namespace sandbox
