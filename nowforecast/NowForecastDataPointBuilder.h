#pragma once
// NowForecastDataPointBuilder: collects the date and the value of one sample while its document entry
// is read. Short-lived: one per entry.
//
// Thread: the one parse that fills it.

#include "nowforecast/NowForecastDataPoint.h"

#include <optional>

namespace nowforecast {

class NowForecastDataPointBuilder {
public:
    std::optional<platform::Date> date;
    std::optional<float> value;

    // The sample, or nothing while the date or the value is missing. Any value is accepted, zero and
    // negative ones included.
    std::optional<NowForecastDataPoint> build() const;
};

} // namespace nowforecast
