/*
 * Escapes and decodes text byte by byte, so a character of several UTF-8 bytes becomes several
 * escapes. A bitset over the 128 ASCII codes says which bytes stay; the named sets are built from
 * the unreserved characters by adding, which returns a changed copy. Decoding consults no set and
 * checks the UTF-8 only once all bytes are back together.
 */
#include "platform/foundation/PercentEncoding.h"

#include "platform/core/HexDigit.h"
#include "platform/foundation/StringUtils.h"

namespace platform {

namespace {

constexpr std::string_view kUnreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
constexpr std::string_view kSubDelimiters = "!$&'()*+,;=";

} // namespace

AllowedCharacters::AllowedCharacters(std::string_view characters)
{
    for (char c : characters) {
        // The cast matters where char is signed: a byte such as 0xC3 becomes 195 and is skipped,
        // not used as an index outside the bitset.
        if (static_cast<unsigned char>(c) < 128)
            allowed_.set(static_cast<unsigned char>(c));
    }
}

AllowedCharacters AllowedCharacters::unreserved() { return AllowedCharacters(kUnreserved); }
AllowedCharacters AllowedCharacters::URLUserAllowed() { return unreserved().adding(kSubDelimiters); }
AllowedCharacters AllowedCharacters::URLPasswordAllowed() { return URLUserAllowed(); }
AllowedCharacters AllowedCharacters::URLHostAllowed() { return unreserved().adding(kSubDelimiters).adding(":[]"); }
// Written out and not built from kSubDelimiters, because that holds ";", which this set leaves
// out.
AllowedCharacters AllowedCharacters::URLPathAllowed() { return unreserved().adding("!$&'()*+,=:@/"); }
AllowedCharacters AllowedCharacters::URLQueryAllowed() { return unreserved().adding(kSubDelimiters).adding(":@/?"); }
AllowedCharacters AllowedCharacters::URLFragmentAllowed() { return URLQueryAllowed(); }
AllowedCharacters AllowedCharacters::legalURLCharacters() { return unreserved().adding("!#$&'()*+,/:;=?@"); }

AllowedCharacters AllowedCharacters::adding(std::string_view characters) const
{
    AllowedCharacters result = *this;
    result.allowed_ |= AllowedCharacters(characters).allowed_;
    return result;
}

AllowedCharacters AllowedCharacters::removing(std::string_view characters) const
{
    AllowedCharacters result = *this;
    result.allowed_ &= ~AllowedCharacters(characters).allowed_;
    return result;
}

bool AllowedCharacters::contains(char c) const
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 128 && allowed_.test(byte);
}

std::string stringByAddingPercentEncoding(std::string_view text, const AllowedCharacters& allowed)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (allowed.contains(c)) {
            out.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            // The high four bits give the first digit, the low four the second: 0xC3 is 12 and 3,
            // so "%C3".
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    return out;
}

std::string stringByAddingLegalURLPercentEscapes(std::string_view text, std::string_view legalCharactersToEscape,
                                                 std::string_view charactersToLeaveUnescaped)
{
    // Removing comes before adding, so a character named in both lists stays unescaped. "%" is not
    // in the legal set, so "%20" becomes "%2520" unless the caller asks for "%" to be left.
    const AllowedCharacters allowed =
        AllowedCharacters::legalURLCharacters().removing(legalCharactersToEscape).adding(charactersToLeaveUnescaped);
    return stringByAddingPercentEncoding(text, allowed);
}

std::optional<std::string> stringByRemovingPercentEncoding(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie within the text: "%4" has size 2, and 0 + 2 >= 2 refuses it before
        // text[i + 2] is read.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own step passes the "%". A decoded "%" is therefore not
        // decoded again: "%2541" gives "%41".
        i += 2;
    }
    // Checked on the whole result, since one character may span several escapes: "%C3%A9" passes,
    // "%C3" alone does not.
    if (!isValidUTF8(out))
        return std::nullopt;
    return out;
}

} // namespace platform
