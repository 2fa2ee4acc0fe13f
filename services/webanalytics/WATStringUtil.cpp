/*
 * Text helpers for hit parameters: numbers are written as text, strings are percent encoded and
 * decoded, and query strings are split into name and value pairs. decodeParametersFromUrl takes
 * the query out of a parsed URL and passes it to decodeParametersFromQuery, which decodes each
 * piece through percentDecode. percentEncode and percentDecode are a pair that writes a space as
 * "+", so the order of the steps inside each one matters.
 */
#include "services/webanalytics/WATStringUtil.h"

#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/StringUtils.h"
#include "platform/foundation/URL.h"

#include <algorithm>
#include <charconv>

std::string WATStringUtil::trim(std::string_view text)
{
    return platform::stringByTrimmingCharacters(text, platform::CharacterSet::WhitespaceAndNewline);
}

std::string WATStringUtil::intString(std::int64_t value)
{
    return std::to_string(value);
}

std::string WATStringUtil::uintString(std::uint64_t value)
{
    return std::to_string(value);
}

// The zero-stripping runs only on text with a point, so 100 with 0 decimals stays "100", while 10
// with 2 decimals goes from "10.00" to "10." to "10". The loop needs no length check because it
// stops at the point at the latest.
std::string WATStringUtil::decimalString(double value, int decimals)
{
    std::string text = platform::formatFixed(value, decimals);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

std::string WATStringUtil::currencyMicrosString(std::int64_t micros)
{
    // The magnitude as unsigned: negating INT64_MIN as a signed value is undefined.
    const std::uint64_t magnitude = micros < 0 ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
    const std::uint64_t whole = magnitude / 1'000'000;
    const std::uint64_t rest = magnitude % 1'000'000;
    std::string text = micros < 0 ? "-" : "";
    // Whole amounts leave here, zero included ("0"), so below this point the fraction has at least
    // one non-zero digit and the stripping loop must stop.
    if (rest == 0)
        return text + std::to_string(whole);
    char digits[7];
    std::to_chars_result end = std::to_chars(digits, digits + 6, rest);
    std::string fraction(digits, end.ptr);
    // Puts back the leading zeros that the integer conversion drops: for 1'050'000 the rest 50000
    // becomes "050000", then "05", giving "1.05". Without them the result would read "1.5".
    fraction.insert(0, 6 - fraction.size(), '0');
    while (fraction.back() == '0')
        fraction.pop_back();
    if (magnitude >= 1'000'000)
        text += std::to_string(whole);
    return text + "." + fraction;
}

std::string WATStringUtil::percentEncode(std::string_view text)
{
    // Spaces are let through unescaped so that the next step can turn them into "+". A "+" in the
    // input has been escaped by then, so the two stay distinct: "a b+c" becomes "a+b%2Bc".
    std::string escaped = platform::stringByAddingPercentEncoding(text, platform::AllowedCharacters::unreserved().adding(" "));
    std::replace(escaped.begin(), escaped.end(), ' ', '+');
    return escaped;
}

std::optional<std::string> WATStringUtil::percentDecode(std::string_view text)
{
    std::string spaced(text);
    // Must come before the unescaping; otherwise a "+" that came from "%2B" would also turn into a
    // space.
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return platform::stringByRemovingPercentEncoding(spaced);
}

// Removes one ampersand at most: "&&a" becomes "&a".
std::string WATStringUtil::stripLeadingAmpersand(std::string_view text)
{
    if (!text.empty() && text.front() == '&')
        text.remove_prefix(1);
    return std::string(text);
}

std::string WATStringUtil::urlParams(std::string_view url)
{
    std::size_t mark = url.find('?');
    return mark == std::string_view::npos ? std::string() : std::string(url.substr(mark + 1));
}

// Splits at "&" and at the first "=" before decoding, so escaped separators stay inside their
// piece. For a repeated name the last value wins: "a=1&b=2=3&a=4" gives a → "4" and b → "2=3". A
// piece without "=" gets an empty value. Empty pieces are not skipped: they are stored under the
// empty name.
WATStringUtil::Parameters WATStringUtil::decodeParametersFromQuery(std::string_view query)
{
    // A piece whose escapes are malformed keeps its raw text rather than vanishing.
    auto decoded = [](std::string_view piece) { return percentDecode(piece).value_or(std::string(piece)); };
    Parameters parameters;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view piece = query.substr(start, end - start);
        std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos)
            parameters.insert_or_assign(decoded(piece), std::string());
        else
            parameters.insert_or_assign(decoded(piece.substr(0, equals)), decoded(piece.substr(equals + 1)));
        start = end + 1;
    }
    return parameters;
}

std::optional<WATStringUtil::Parameters> WATStringUtil::decodeParametersFromUrl(std::string_view url)
{
    std::optional<platform::URL> parsed = platform::URL::URLWithString(url);
    if (!parsed)
        return std::nullopt;
    const std::optional<std::string>& query = parsed->query();
    // An empty query is answered here because decodeParametersFromQuery would return one entry
    // with an empty name for it.
    if (!query || query->empty())
        return Parameters();
    return decodeParametersFromQuery(*query);
}
