#pragma once
// The application's light typeface, falling back to the system font where it is not installed.

#include "platform/graphics/Font.h"

inline platform::Font ZELightFont(double size)
{
    return platform::Font::named("HelveticaNeue-Light", size).value_or(platform::Font::systemFont(size));
}
