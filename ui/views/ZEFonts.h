#pragma once
// The application's light typeface, falling back to the system font where it is not installed, and
// the measures the narrow forecast columns are made from.

#include "platform/graphics/Font.h"

#include <algorithm>
#include <cmath>
#include <string>

inline platform::Font ZELightFont(double size)
{
    return platform::Font::named("HelveticaNeue-Light", size).value_or(platform::Font::systemFont(size));
}

// How wide `text` is on one line in `font`, in whole points.
inline double ZETextWidth(const std::string& text, const platform::Font& font)
{
    platform::TextAttributes attributes;
    attributes.font = font;
    return std::ceil(platform::measureText(text, attributes).width);
}

// The widest temperature a forecast shows: a sign and two digits ("-59°"), in `font`.
inline double ZEWidestTemperatureWidth(const platform::Font& font)
{
    double widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, ZETextWidth(std::string("-") + digit + digit + "°", font));
    return widest;
}

// The size of `font` at which `text` fits `width`, never below `minimumSize`: a text that fits
// keeps its size; one that does not fit even at the minimum is truncated there.
inline double ZEFittingFontSize(const std::string& text, const platform::Font& font, double width, double minimumSize)
{
    double size = font.pointSize();
    while (size - 0.5 >= minimumSize && ZETextWidth(text, font.withSize(size)) > width)
        size -= 0.5;
    return size;
}
