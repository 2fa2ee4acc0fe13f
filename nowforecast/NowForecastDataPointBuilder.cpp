/*
 * Joins a collected date and value into one sample once both are there.
 */
#include "nowforecast/NowForecastDataPointBuilder.h"

namespace nowforecast {

std::optional<NowForecastDataPoint> NowForecastDataPointBuilder::build() const
{
    if (!date || !value)
        return std::nullopt;
    return NowForecastDataPoint(*date, *value);
}

} // namespace nowforecast
