#pragma once
// NowForecast: a short series of precipitation samples for the coming hour or so at one place, with
// the three moments that govern its life: when it was made (lastUpdate), when a newer one is due
// (nextUpdate) and from when on it is stale (staledDate).
//
// A forecast never changes after construction; only the passing of time changes its derived answers:
//   - isValid() turns false once now reaches staledDate (a forecast without samples is never valid);
//   - shouldUpdate() turns true once now lies strictly after nextUpdate.
// Every time test reads Clock::current() and is strict: a moment equal to now is neither stale nor due.
//
// The derived answers are virtual, and the module's own callers (the spoken summary, the views) ask
// through them, so a subclass changes what they see. Forecasts are shared as
// std::shared_ptr<const NowForecast>; equality is identity.
//
// Thread: any. Immutable; made and used on the main thread in the application.

#include "nowforecast/NowForecastDataPoint.h"
#include "platform/core/Date.h"
#include "platform/core/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nowforecast {

// A forecast goes stale this many seconds after it was built, whatever its document says.
inline constexpr double kNowForecastStaleInterval = 1800.0;

// Looks a key up in the application's main string table; a key without an entry gives the key itself.
using LocalizedStringLookup = std::function<std::string(std::string_view key)>;

class NowForecast {
public:
    // The fields are stored unchanged; `values` keeps its order.
    NowForecast(platform::Date lastUpdate, platform::Date nextUpdate, std::vector<NowForecastDataPoint> values,
        platform::Date staledDate);
    virtual ~NowForecast() = default;

    // A forecast that is never valid, standing for "no usable now-forecast" wherever one must be handed
    // on: last update now, next update now + 600 s, stale date now + 1800 s, no samples.
    static std::shared_ptr<const NowForecast> invalidNowForecast();

    platform::Date staledDate() const { return staledDate_; }
    platform::Date lastUpdate() const { return lastUpdate_; }
    platform::Date nextUpdate() const { return nextUpdate_; }
    // The samples in document order (time order at equal steps). Owned by the forecast.
    const std::vector<NowForecastDataPoint>& values() const { return values_; }

    // Whether some sample's value is strictly above 0.
    virtual bool hasPrecipitation() const;
    // Whether there are samples and staledDate lies strictly after now.
    virtual bool isValid() const;
    // Whether now lies strictly after nextUpdate.
    virtual bool shouldUpdate() const;
    // Seconds between the first two samples; 0 with fewer than two.
    virtual double intervalSeconds() const;

    // One spoken sentence describing the forecast for a screen reader: invalid, no precipitation, or
    // the intensity now, in a while and later. Never empty. Texts come from `localized`.
    std::string accessibilityLabel(const LocalizedStringLookup& localized) const;

    // The keyed form of the forecast, kept by the detail screen across a relaunch: "staledDate",
    // "lastUpdate", "nextUpdate" (dates) and "values", an array of {"date": date, "value": 32-bit
    // float held exactly in a double}.
    platform::Value encode() const;
    // Reads the keyed form back. Returns nullptr when a date or "values" is missing or of another type,
    // or a sample is malformed; a sample without "value" reads as 0.0.
    static std::shared_ptr<const NowForecast> decode(const platform::Value& archive);

private:
    platform::Date staledDate_;
    platform::Date lastUpdate_;
    platform::Date nextUpdate_;
    std::vector<NowForecastDataPoint> values_;
};

} // namespace nowforecast
