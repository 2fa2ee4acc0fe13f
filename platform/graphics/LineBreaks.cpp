#include "platform/graphics/LineBreaks.h"

#include <array>

namespace platform::detail {

namespace {

// The units a number is read with, each checked before any it begins with ("mm" before "m").
constexpr std::array<std::string_view, 15> kUnits = {
    "km/h", "m/s", "hPa", "mph", "knop", "kts", "kt", "mm", "cm", "km", "\u00b0C", "\u00b0F", "\u00b0", "%", "m",
};

// What may stand between a number and its unit: a space, a no-break space, a narrow no-break space.
constexpr std::array<std::string_view, 3> kSpaces = {" ", "\u00a0", "\u202f"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Part of a word: a letter or digit, or any character outside ASCII (letters such as "å" among them).
bool isWordByte(char c) { return isLetter(c) || isDigit(c) || static_cast<unsigned char>(c) >= 0x80; }

bool startsWith(std::string_view text, std::size_t at, std::string_view part)
{
    return text.substr(at, part.size()) == part;
}

// The end of the number starting at `at` (a sign, digits, one decimal part), or `at` when none does.
std::size_t numberEnd(std::string_view text, std::size_t at)
{
    std::size_t i = at;
    if (startsWith(text, i, "-"))
        i += 1;
    else if (startsWith(text, i, "\u2212"))
        i += std::string_view("\u2212").size();
    const std::size_t digits = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    if (i == digits)
        return at;
    if (i + 1 < text.size() && (text[i] == ',' || text[i] == '.') && isDigit(text[i + 1])) {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
    }
    return i;
}

// The end of the unit written at `at` (after the number's spaces), or `at` when none is.
std::size_t unitEnd(std::string_view text, std::size_t at)
{
    for (std::string_view unit : kUnits) {
        if (!startsWith(text, at, unit))
            continue;
        const std::size_t end = at + unit.size();
        // A word that merely begins like a unit ("5 mai") is no unit.
        if (isLetter(unit.back()) && end < text.size() && isWordByte(text[end]))
            continue;
        return end;
    }
    return at;
}

} // namespace

std::vector<ByteRange> unbreakableRanges(std::string_view text)
{
    std::vector<ByteRange> ranges;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool wordStart = i == 0 || !isWordByte(text[i - 1]);
        if (const std::size_t number = wordStart ? numberEnd(text, i) : i; number > i) {
            std::size_t unit = number;
            for (bool spaced = true; spaced;) {
                spaced = false;
                for (std::string_view space : kSpaces) {
                    if (startsWith(text, unit, space)) {
                        unit += space.size();
                        spaced = true;
                        break;
                    }
                }
            }
            if (const std::size_t end = unitEnd(text, unit); end > unit) {
                ranges.push_back({i, end});
                i = end;
            } else {
                i = number;
            }
            continue;
        }
        if (isLetter(text[i]) && wordStart) {
            std::size_t j = i;
            while (j < text.size() && isLetter(text[j]))
                ++j;
            // Letters, a slash, letters: a unit such as "m/s".
            if (j + 1 < text.size() && text[j] == '/' && isLetter(text[j + 1])) {
                std::size_t k = j + 1;
                while (k < text.size() && isLetter(text[k]))
                    ++k;
                ranges.push_back({i, k});
                i = k;
            } else {
                i = j;
            }
            continue;
        }
        ++i;
    }
    return ranges;
}

} // namespace platform::detail
