/*
 * Hands out a copy of the collected parts, or the invalid forecast when some are missing.
 */
#include "nowforecast/NowForecastBuilder.h"

#include "platform/core/Clock.h"

namespace nowforecast {

bool NowForecastBuilder::isComplete() const
{
    return lastUpdate && nextUpdate && !values.empty();
}

std::shared_ptr<const NowForecast> NowForecastBuilder::build() const
{
    if (!isComplete())
        return NowForecast::invalidNowForecast();
    // Counted from the moment of building, so an old lastUpdate does not shorten it.
    platform::Date staled = platform::Clock::current().now().dateByAddingTimeInterval(kNowForecastStaleInterval);
    return std::make_shared<NowForecast>(*lastUpdate, *nextUpdate, values, staled);
}

} // namespace nowforecast
