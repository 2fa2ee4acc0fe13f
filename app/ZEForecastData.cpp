#include "app/ZEForecastData.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/StringUtils.h"

#include <charconv>
#include <cmath>

namespace {

// `value` with `decimals` digits after the point, in the C locale whatever the process locale.
std::string fixed(double value, int decimals)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

// The main string table's text, following the device language (not the application's Nynorsk).
std::string deviceLocalized(std::string_view key)
{
    return platform::Bundle::mainBundle()->localizedStringForKey(key);
}

} // namespace

std::string ZEForecastData::windSpeedDisplay() const
{
    return fixed(std::round(windSpeedAggregated()), 0) + " m/s";
}

std::string ZEForecastData::windSpeedVoiceOver() const
{
    return fixed(std::round(windSpeedAggregated()), 0) + " " + deviceLocalized("ZEAccessibilityMetersPerSecond");
}

std::string ZEForecastData::temperatureDisplay() const
{
    return std::to_string(temperatureDegC_) + "°";
}

std::string ZEForecastData::temperatureVoiceOver() const
{
    return std::to_string(temperatureDegC_) + " " + deviceLocalized("ZEAccessibilityDegrees");
}

platform::Color ZEForecastData::temperatureColor() const
{
    // Single-precision components, as the colours have always been made.
    if (temperatureDegC_ <= 0)
        return platform::Color(0.008f, 0.502f, 0.851f, 1.0f);
    return platform::Color(0.941f, 0.110f, 0.110f, 1.0f);
}

std::string ZEForecastData::percipitationDisplay() const
{
    const float rangeSum = minimumPrecipitationValueM_ + maximumPrecipitationValueM_;
    std::string text;
    if (rangeSum == 0 && precipitationValueM_ != 0)
        text = fixed(precipitationValueM_, 1) + " mm";
    else if (rangeSum == 0)
        text = "0 mm";
    else
        text = fixed(minimumPrecipitationValueM_, 1) + " – " + fixed(maximumPrecipitationValueM_, 1) + " mm";
    text = platform::stringByReplacingOccurrences(text, ".0", "");
    return platform::stringByReplacingOccurrences(text, ".", ",");
}

std::string ZEForecastData::precipitationVoiceOver() const
{
    return platform::stringByReplacingOccurrences(percipitationDisplay(), "–", deviceLocalized("ZECommonTo"));
}
