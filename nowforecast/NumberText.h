#pragma once
// Numbers written in documents from outside, read in the C locale whatever the process locale.

#include <optional>
#include <string_view>

namespace nowforecast {

// A plain decimal number filling the whole text that fits a 32-bit float (see platform::parseDouble).
// Nothing for anything else: empty text, a decimal comma ("1,5"), words, blanks, hexadecimal,
// infinities, not-a-number, or a value beyond the float's range.
std::optional<float> floatFromText(std::string_view text);

} // namespace nowforecast
