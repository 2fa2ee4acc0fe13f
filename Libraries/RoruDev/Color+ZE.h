#pragma once
// Colours from the hexadecimal texts of the forecast documents and screens.
//
// Thread: any.

#include "platform/graphics/Color.h"

#include <string_view>

// The colour of "#RRGGBB", "RRGGBB", "#RRGGBBAA" or "RRGGBBAA" (either letter case, white space around
// ignored); black for any other length. A pair that is not hexadecimal counts from its leading hex
// digits ("1Z" is 1, "ZZ" is 0). Components are computed in single precision, as the colours the
// application has always shown.
platform::Color colorWithHex(std::string_view text);
