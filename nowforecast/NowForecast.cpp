/*
 * Holds a precipitation series with its three dates, answers questions about it against the
 * current clock, and converts it to and from a keyed archive. No answer is cached, so the same
 * object can give another one later. decode accepts the whole archive or nothing, and keeps the
 * stored dates, so a restored forecast may already be stale or due.
 */
#include "nowforecast/NowForecast.h"

#include "nowforecast/Date+Ze_no.h"
#include "platform/core/Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace nowforecast {

using platform::Clock;
using platform::Date;
using platform::Value;

namespace {

constexpr double kInvalidNextUpdateDelay = 600.0;

// A stored sample's value: a number that fits a 32-bit float (missing reads as 0.0, as the keyed
// coder reads an absent float). Anything else marks the archive as damaged.
std::optional<float> decodeSampleValue(const Value* stored)
{
    if (!stored)
        return 0.0f;
    std::optional<double> number = stored->asNumber();
    if (!number)
        return std::nullopt;
    // A finite number beyond the float range has no defined conversion, so it is refused before
    // the cast. Infinity and NaN are not caught here and pass through.
    if (std::isfinite(*number) && std::fabs(*number) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float>(*number);
}

} // namespace

// All three dates have the same type, so the compiler will not notice swapped arguments; the stale
// date comes last.
NowForecast::NowForecast(Date lastUpdate, Date nextUpdate, std::vector<NowForecastDataPoint> values, Date staledDate)
    : staledDate_(staledDate), lastUpdate_(lastUpdate), nextUpdate_(nextUpdate), values_(std::move(values))
{
}

std::shared_ptr<const NowForecast> NowForecast::invalidNowForecast()
{
    // The clock is read once so that all three dates share one base. The missing samples, not the
    // stale date, make the forecast invalid from the start.
    Date now = Clock::current().now();
    return std::make_shared<NowForecast>(now, now.dateByAddingTimeInterval(kInvalidNextUpdateDelay),
        std::vector<NowForecastDataPoint>{}, now.dateByAddingTimeInterval(kNowForecastStaleInterval));
}

bool NowForecast::hasPrecipitation() const
{
    // Looks at the samples alone, so a stale forecast can still answer true; a NaN value does not
    // count as precipitation.
    return std::any_of(values_.begin(), values_.end(), [](const NowForecastDataPoint& p) { return p.value() > 0.0f; });
}

bool NowForecast::isValid() const
{
    return !values_.empty() && isAfter(staledDate_, Clock::current().now());
}

bool NowForecast::shouldUpdate() const
{
    return isAfter(Clock::current().now(), nextUpdate_);
}

double NowForecast::intervalSeconds() const
{
    if (values_.size() < 2)
        return 0.0;
    // Later steps are not looked at: samples at 12:00, 12:05 and 12:15 give 300.
    return values_[1].date().timeIntervalSince1970() - values_[0].date().timeIntervalSince1970();
}

Value NowForecast::encode() const
{
    platform::Array samples;
    samples.reserve(values_.size());
    for (const NowForecastDataPoint& point : values_)
        samples.push_back(platform::Dictionary{{"date", point.date()}, {"value", point.value()}});
    return platform::Dictionary{
        {"staledDate", staledDate_},
        {"lastUpdate", lastUpdate_},
        {"nextUpdate", nextUpdate_},
        {"values", std::move(samples)},
    };
}

std::shared_ptr<const NowForecast> NowForecast::decode(const Value& archive)
{
    std::optional<Date> staled = archive["staledDate"].asDate();
    std::optional<Date> last = archive["lastUpdate"].asDate();
    std::optional<Date> next = archive["nextUpdate"].asDate();
    const platform::Array* samples = archive["values"].asArray();
    // An empty "values" array passes, so a forecast without samples survives the round trip.
    if (!staled || !last || !next || !samples)
        return nullptr;

    std::vector<NowForecastDataPoint> values;
    values.reserve(samples->size());
    for (const Value& sample : *samples) {
        const platform::Dictionary* fields = sample.asDictionary();
        if (!fields)
            return nullptr;
        std::optional<Date> date = sample["date"].asDate();
        std::optional<float> value = decodeSampleValue(fields->find("value"));
        // One bad sample rejects the whole archive, since dropping it would leave a gap in the
        // series and could change the interval.
        if (!date || !value)
            return nullptr;
        values.emplace_back(*date, *value);
    }
    return std::make_shared<NowForecast>(*last, *next, std::move(values), *staled);
}

} // namespace nowforecast
