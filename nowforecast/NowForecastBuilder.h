#pragma once
// NowForecastBuilder: collects the parts of a now-forecast while its document is read; the fetch may
// then replace nextUpdate with the reply's expiry time before it builds the forecast.
//
// Thread: the one parse and reply that fill it.

#include "nowforecast/NowForecast.h"

#include <memory>
#include <optional>
#include <vector>

namespace nowforecast {

class NowForecastBuilder {
public:
    std::optional<platform::Date> lastUpdate;
    std::optional<platform::Date> nextUpdate;
    std::vector<NowForecastDataPoint> values;

    // Whether build() gives a real forecast: both times set and at least one sample.
    bool isComplete() const;

    // With both times and at least one sample: a forecast of them whose stale date is now + 1800 s.
    // Otherwise NowForecast::invalidNowForecast(). Never null; the builder stays as it is.
    std::shared_ptr<const NowForecast> build() const;
};

} // namespace nowforecast
