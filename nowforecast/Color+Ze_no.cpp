/*
 * Reads a hexadecimal text into 32 bits and spreads its low 24 bits over red, green and blue, each
 * divided by 255.
 */
#include "nowforecast/Color+Ze_no.h"

#include "platform/core/HexDigit.h"

#include <cstdint>
#include <limits>

namespace nowforecast {

namespace {

// The scanner's hexadecimal read: digits after an optional 0x prefix, saturating on overflow.
std::uint32_t scanHexInt(std::string_view text)
{
    std::size_t i = text.find_first_not_of('#');
    if (i == std::string_view::npos)
        return 0;
    // The prefix is skipped only when a hex digit follows; otherwise the "0" is read as a digit
    // and the "x" ends the scan.
    if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        platform::hexDigitValue(text[i + 2]) >= 0)
        i += 2;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        int digit = platform::hexDigitValue(text[i]);
        if (digit < 0)
            break;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Checking after every digit keeps the 64-bit value far from wrapping, however long the
        // text.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

platform::Color colorWithHexString(std::string_view text)
{
    std::uint32_t value = scanHexInt(text);
    auto component = [value](int shift) { return static_cast<double>((value >> shift) & 0xff) / 255.0; };
    return platform::Color(component(16), component(8), component(0), 1.0);
}

} // namespace nowforecast
