#include "app/ZEForecastData.h"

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

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::string ZEForecastData::windSpeedDisplay() const
{
    return fixed(std::round(windSpeedAggregated()), 0) + " m/s";
}

std::string ZEForecastData::temperatureDisplay() const
{
    return std::to_string(temperatureDegC_) + "°";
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
    replaceAll(text, ".0", "");
    replaceAll(text, ".", ",");
    return text;
}
