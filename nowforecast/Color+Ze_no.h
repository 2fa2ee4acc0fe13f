#pragma once
// Colours named by web-style hexadecimal strings ("#007ecc", "2270bb"), the way the module's views
// write their palette.
//
// The text is read the way the platform's number scanner reads a hexadecimal integer: leading "#"
// characters are skipped (blanks are not), an optional 0x/0X prefix is taken, and digits are read up
// to the first other character into an unsigned 32-bit value that saturates at 0xffffffff. Bits 16–23
// give red, 8–15 green and 0–7 blue; the top byte is ignored and alpha is always 1. A text without
// digits gives opaque black. There is no three-digit shorthand: "fff" is 0x000fff.
//
// Thread: any (no state).

#include "platform/graphics/Color.h"

#include <string_view>

namespace nowforecast {

platform::Color colorWithHexString(std::string_view text);

} // namespace nowforecast
