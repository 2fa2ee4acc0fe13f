// ZEForecastData's colour and images, for the screens: here rather than in ZEForecastData.cpp so the
// forecast model (app_forecast) links no drawing library.

#include "app/ZEForecastData.h"

#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"

platform::Color ZEForecastData::temperatureColor() const
{
    // Single-precision components, as the colours have always been made.
    if (temperatureDegC_ <= 0)
        return platform::Color(0.008f, 0.502f, 0.851f, 1.0f);
    return platform::Color(0.941f, 0.110f, 0.110f, 1.0f);
}

std::optional<platform::Image> ZEForecastData::smallSymbolImage() const
{
    if (symbolNumber_.empty())
        return std::nullopt;
    return platform::imageNamed("small_" + symbolNumber_);
}

std::optional<platform::Image> ZEForecastData::largeSymbolImage() const
{
    if (symbolNumber_.empty())
        return std::nullopt;
    return platform::imageNamed("large_" + symbolNumber_);
}
