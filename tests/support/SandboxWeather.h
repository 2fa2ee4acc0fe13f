#pragma once
// The moment whose weather the tests' sandboxes show (ze-sandbox --weather-from, WeatherClock), so a
// test meets the same weather at whatever hour it runs. From 2026-12-29T12:00Z on:
//   - Bergen has a gale (17.2 m/s and more) for six hours four days later, so its forecast carries a
//     gale warning and the tour's warnings step has one to show;
//   - Oslo stays dry for six hours before and three days after, so its now-forecast reads "No
//     precipitation in the next 90 minutes" and brings no tutorial over the detail.
// ForecastDocumentsTest checks both at every hour of a day. scripts/lib/sandbox.sh starts the
// reviewed runs at the same moment.

#include "tools/sandbox/WeatherClock.h"

namespace platform::testing {

inline constexpr const char* kSandboxWeatherMoment = "2026-12-29T12:00Z";

inline sandbox::WeatherClock sandboxWeatherClock()
{
    return *sandbox::WeatherClock::parse(kSandboxWeatherMoment);
}

} // namespace platform::testing
