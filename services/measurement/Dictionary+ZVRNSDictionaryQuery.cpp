/*
 * Converts between key-value items and the text of a URL query. Writing escapes each key and value
 * before joining them; reading splits at the separators first and unescapes each part afterwards,
 * so an escaped "&" or "=" stays data.
 */
#include "services/measurement/Dictionary+ZVRNSDictionaryQuery.h"

#include "platform/foundation/PercentEncoding.h"
#include "services/measurement/String+URLArguments.h"

namespace {

std::string escaped(std::string_view text)
{
    // RFC 3986 unreserved characters only: "&", "=", "+" and "/" in a value must not read as syntax.
    static const std::string_view kReservedAndDelimiters = "!*'();:@&=+$,/?%#[]";
    return platform::stringByAddingLegalURLPercentEscapes(text, kReservedAndDelimiters);
}

} // namespace

std::string zvra_queryString(const ZVRAQueryItems& items)
{
    std::string query;
    for (const auto& [key, value] : items) {
        // Even an item with an empty key and value writes "=", so the text is empty only before
        // the first item.
        if (!query.empty())
            query += '&';
        query += escaped(key);
        query += '=';
        query += escaped(value);
    }
    return query;
}

std::map<std::string, std::string> zvra_dictionaryWithHttpArgumentsString(std::string_view text)
{
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('&', start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // An argument that cannot be decoded becomes an empty string instead of failing the whole
    // text.
    auto unescaped = [](std::string_view argument) {
        return zvra_stringByUnescapingFromURLArgument(argument).value_or(std::string());
    };
    std::map<std::string, std::string> arguments;
    // Walking backwards and overwriting leaves the first occurrence of a key in place.
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        // Doubled, leading or trailing "&" leave empty pieces, which would otherwise add an empty
        // key.
        if (piece->empty())
            continue;
        // Only the first "=" separates: "a=b=c" gives key "a" and value "b=c".
        std::size_t equals = piece->find('=');
        if (equals == std::string_view::npos)
            arguments[unescaped(*piece)] = std::string();
        else
            arguments[unescaped(piece->substr(0, equals))] = unescaped(piece->substr(equals + 1));
    }
    return arguments;
}
