/*
 * Splits a header value at its first ";" and then walks the parameters with one index that the
 * helpers advance by reference. The first malformed parameter ends the parse with an error, so a
 * caller gets no partial result. Names are lowercased both when stored and when looked up, which
 * is what makes lookup ignore case.
 */
#include "platform/net/HeaderValue.h"
#include "platform/foundation/StringUtils.h"

namespace platform {

namespace {

Error malformed(std::string description)
{
    return Error::make(kHeaderValueErrorDomain, 400, std::move(description));
}

std::string lowercased(std::string_view text)
{
    std::string out(text);
    // Changes ASCII letters only, independent of the locale; other bytes pass through as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void skipBlanks(std::string_view text, std::size_t& i)
{
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
}

// The text of a parameter value starting at `text[i]` (a token or a quoted string); moves `i` past it.
std::optional<std::string> parameterValue(std::string_view text, std::size_t& i)
{
    std::string value;
    if (i < text.size() && text[i] == '"') {
        for (++i; i < text.size(); ++i) {
            if (text[i] == '"') {
                ++i;
                return value;
            }
            // Skips the backslash so that the next character is taken literally: `"a\"b"` gives
            // a"b, and the escaped quote does not end the string.
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            value += text[i];
        }
        return std::nullopt;
    }
    while (i < text.size() && text[i] != ';')
        value += text[i++];
    return std::string(platform::trimmedSpacesAndTabs(value));
}

} // namespace

std::optional<std::string> HeaderValue::parameter(std::string_view name) const
{
    auto found = parameters.find(lowercased(name));
    return found == parameters.end() ? std::nullopt : std::optional<std::string>(found->second);
}

Result<HeaderValue> parseHeaderValue(std::string_view text)
{
    HeaderValue header;
    std::size_t i = text.find(';');
    header.value = lowercased(platform::trimmedSpacesAndTabs(text.substr(0, i)));
    while (i != std::string_view::npos && i < text.size()) {
        ++i; // the ";"
        skipBlanks(text, i);
        // A trailing ";" with nothing but blanks after it is accepted.
        if (i == text.size())
            break;
        std::size_t equals = text.find('=', i);
        std::size_t semicolon = text.find(';', i);
        // An "=" beyond the next ";" belongs to a later parameter: in `a; b; c=1` the ";" at 4
        // precedes the "=" at 7, so b is an error.
        if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals))
            return malformed("a header parameter has no \"=\"");
        std::string name = lowercased(platform::trimmedSpacesAndTabs(text.substr(i, equals - i)));
        i = equals + 1;
        skipBlanks(text, i);
        std::optional<std::string> value = parameterValue(text, i);
        if (!value)
            return malformed("a header parameter has an unterminated quoted value");
        // A repeated name keeps its last value.
        header.parameters.insert_or_assign(std::move(name), std::move(*value));
        // The search starts after the value, so a ";" inside quotes, as in `boundary="x;y"`, does
        // not split it.
        i = text.find(';', i);
    }
    return header;
}

} // namespace platform
