/*
 * Turns query text into a dictionary of strings and a dictionary back into query text. Parsing
 * cuts at the separators before it unescapes, and building escapes before it joins, so an escaped
 * "&" or "=" inside a key or value is not taken for a separator. No state is kept between calls.
 */
#include "services/toolbox/network/Dictionary+TBXNSDictionaryURLArgumentsAdditions.h"

#include "platform/foundation/NumberFormatting.h"
#include "services/toolbox/network/String+TBXNSStringURLArgumentsAdditions.h"

#include <vector>

using platform::Dictionary;
using platform::Value;

std::string tbx_httpArgumentText(const Value& value)
{
    if (const std::string* text = value.asString())
        return *text;
    // Asked before the numeric readings, so that a boolean comes out as 1 or 0 whatever those
    // would make of it.
    if (std::optional<bool> flag = value.asBool())
        return *flag ? "1" : "0";
    if (std::optional<std::int64_t> integer = value.asInteger())
        return std::to_string(*integer);
    if (std::optional<double> real = value.asDouble())
        return platform::formatShortest(*real);
    return value.debugDescription();
}

Dictionary tbx_dictionaryWithHttpArgumentsString(std::string_view argumentsString)
{
    std::vector<std::string_view> pieces;
    // Running on while start equals the size lets the last piece be taken: "a=1&b" gives "a=1"
    // (start 0, amp 3), then "b" (start 4, amp 5), and start 6 ends the loop.
    for (std::size_t start = 0; start <= argumentsString.size();) {
        const std::size_t amp = std::min(argumentsString.find('&', start), argumentsString.size());
        pieces.push_back(argumentsString.substr(start, amp - start));
        start = amp + 1;
    }
    Dictionary arguments;
    // Backwards, so that the first occurrence of a key is the one left standing.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        const std::string_view piece = *it;
        if (piece.empty())
            continue;
        const std::size_t equals = piece.find('=');
        const std::string_view key = piece.substr(0, equals);
        // Without the test, npos + 1 would wrap to 0 and the whole piece would become the value.
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
        arguments.set(tbx_stringByUnescapingFromURLArgument(key).value_or(std::string()),
            tbx_stringByUnescapingFromURLArgument(value).value_or(std::string()));
    }
    return arguments;
}

std::string tbx_httpArgumentsString(const Dictionary& arguments)
{
    std::string out;
    for (const Dictionary::Entry& entry : arguments) {
        if (!out.empty())
            out += '&';
        out += tbx_stringByEscapingForURLArgument(entry.key);
        out += '=';
        out += tbx_stringByEscapingForURLArgument(tbx_httpArgumentText(entry.value));
    }
    return out;
}
