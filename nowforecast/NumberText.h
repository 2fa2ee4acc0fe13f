#pragma once
// Numbers written in documents from outside, read in the C locale whatever the process locale.

#include <optional>
#include <string_view>

namespace nowforecast {

// A decimal number filling the whole text: optional minus, digits with an optional "." fraction and an
// optional exponent. Nothing for anything else: empty text, a decimal comma ("1,5"), words, trailing
// characters, hexadecimal, infinities, not-a-number, or a value beyond the float's range.
std::optional<float> floatFromText(std::string_view text);
// The same for a double.
std::optional<double> doubleFromText(std::string_view text);

} // namespace nowforecast
