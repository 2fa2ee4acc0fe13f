#pragma once
// WeatherClock: which hour of the weather model the documents show for each hour they cover.
//
// The real clock (the default) shows every hour its own weather, so what a client meets changes
// with the time of day. A clock fixed at a moment shows, in the hour that holds the request's time,
// the weather of the moment's hour, and every other hour the weather as many hours away from it:
// the model's hour is the real one shifted by a whole number of hours, found again for each request.
// Dates and times in the documents stay real (a client drops steps in the past), only the values
// repeat, so a run at 09:20 and one at 17:20 get the same weather; at 17:45 the same one 25 minutes on.
//
// What stays the same from run to run, and what a fixed moment should allow for:
//   - hourly values (meteogram, hour-by-hour page) and the now-forecast's five-minute steps, which
//     mix two hours by the minutes past the hour: a whole-hour shift keeps those minutes;
//   - six-hour steps begin at local 00, 06, 12 and 18, so which hours one step gathers depends on
//     where the request's hour lies in its period, and days begin at real midnights. A moment
//     chosen for tests keeps its weather for hours around it: dry for six hours on either side to
//     keep a step dry, a gale of six hours or more to be in some step whatever the hour.
//
//   WeatherClock weather = *WeatherClock::parse("2026-12-29T12:00Z");
//   ServedDocument doc = respond(path, query, nowUnixSeconds, weather);
//
// Thread: any (a value).

#include "platform/core/Result.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace sandbox {

class WeatherClock {
public:
    // The real clock: each hour its own weather.
    WeatherClock() = default;
    // Fixed at the hour that holds `unixSeconds`.
    static WeatherClock fixedAt(std::int64_t unixSeconds);
    // Fixed at a whole hour written in UTC as "2026-12-29T12:00Z" or "2026-12-29T12:00:00Z". Fails
    // for any other form, a date that does not exist or a time off the hour.
    static platform::Result<WeatherClock> parse(std::string_view text);

    bool isFixed() const { return fixedHour_.has_value(); }
    // Hours added to each real hour (hours since 1970) for the weather of a document made at
    // `nowUnixSeconds`: 0 for the real clock.
    std::int64_t shiftHours(std::int64_t nowUnixSeconds) const;

    bool operator==(const WeatherClock&) const = default;

private:
    std::optional<std::int64_t> fixedHour_;
};

} // namespace sandbox
