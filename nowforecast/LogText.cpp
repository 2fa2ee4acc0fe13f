/*
 * Builds the escaped copy byte by byte, checking the length of the output rather than of the
 * input.
 */
#include "nowforecast/LogText.h"

#include <algorithm>
#include <cstdio>

namespace nowforecast {

std::string escapedForLog(std::string_view text, std::size_t maxLength)
{
    std::string escaped;
    escaped.reserve(std::min(text.size(), maxLength) + 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Tested before each byte, so the last escape may pass the limit: with a limit of 4,
        // "abc", a line feed and "d" give "abc\n...", with the line feed written as two
        // characters.
        if (escaped.size() >= maxLength) {
            escaped += "...";
            break;
        }
        // Without the cast, bytes from 0x80 up could be negative and be taken for control
        // characters.
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        case '\\': escaped += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                escaped += hex;
            } else {
                escaped += static_cast<char>(c);
            }
        }
    }
    return escaped;
}

} // namespace nowforecast
