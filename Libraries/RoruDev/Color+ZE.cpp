/*
 * Turns hexadecimal colour text into a colour by trimming it, upper-casing it, dropping one
 * leading "#" and then slicing it into two-digit pairs. Malformed text never raises an error: a
 * wrong length gives black, and a bad digit merely cuts its own pair short.
 */
#include "Libraries/RoruDev/Color+ZE.h"

#include "platform/core/HexDigit.h"

#include <cctype>
#include <string>

namespace {

bool isWhiteSpaceOrLineBreak(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The value of the pair's leading hexadecimal digits (0 when there are none).
float component(std::string_view pair)
{
    int value = 0;
    for (char c : pair) {
        const int digit = platform::hexDigitValue(c);
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    return static_cast<float>(value) / 255.0f;
}

} // namespace

platform::Color colorWithHex(std::string_view text)
{
    while (!text.empty() && isWhiteSpaceOrLineBreak(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isWhiteSpaceOrLineBreak(text.back()))
        text.remove_suffix(1);
    std::string hex(text);
    // The cast keeps bytes above 127 from reaching toupper as negative values, which would be
    // undefined.
    for (char& c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // This also rules out empty text, so front() below is valid.
    if (hex.size() <= 5)
        return platform::Color::black();
    if (hex.front() == '#')
        hex.erase(0, 1);
    // "#12345" passes the first check with six characters but is left with five here, so it gives
    // black.
    if (hex.size() != 6 && hex.size() != 8)
        return platform::Color::black();

    const std::string_view digits(hex);
    const float alpha = digits.size() == 8 ? component(digits.substr(6, 2)) : 1.0f;
    return platform::Color(component(digits.substr(0, 2)), component(digits.substr(2, 2)),
        component(digits.substr(4, 2)), alpha);
}
