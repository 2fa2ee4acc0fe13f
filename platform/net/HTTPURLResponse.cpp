/*
 * Derives the body length, media type and charset from the header fields once, in the constructor,
 * so the accessors just return stored members. A header that is absent or unusable raises no
 * error: its member keeps the default from the class, -1 or nullopt. The status phrase is a
 * separate static lookup that reads nothing from an instance.
 */
#include "platform/net/HTTPURLResponse.h"
#include "platform/foundation/StringUtils.h"

#include <algorithm>
#include <charconv>
#include <cctype>

namespace platform {

namespace {

std::string lowered(std::string_view text)
{
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

} // namespace

HTTPURLResponse::HTTPURLResponse(std::string url, int statusCode, HTTPHeaderFields headerFields)
    : url_(std::move(url)), statusCode_(statusCode), headerFields_(std::move(headerFields))
{
    if (auto length = headerFields_.value("Content-Length")) {
        std::string_view text = platform::trimmedSpacesAndTabs(*length);
        std::int64_t value = -1;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The number must fill the whole trimmed text: "120" gives 120, while "120 bytes" stops
        // early, "-5" is negative and an overflowing value sets ec, so those three leave -1.
        if (ec == std::errc() && end == text.data() + text.size() && value >= 0)
            expectedContentLength_ = value;
    }
    if (auto contentType = headerFields_.value("Content-Type")) {
        std::string_view rest = *contentType;
        std::size_t semicolon = rest.find(';');
        std::string_view type = platform::trimmedSpacesAndTabs(rest.substr(0, semicolon));
        if (!type.empty())
            mimeType_ = lowered(type);
        // Each pass cuts the text up to the last found ";" and looks for the next one before any
        // continue, so the loop always advances. For `text/html; Charset="utf-8"` the single pass
        // yields utf-8. If charset is repeated, the last non-empty value wins.
        while (semicolon != std::string_view::npos) {
            rest = rest.substr(semicolon + 1);
            semicolon = rest.find(';');
            std::string_view parameter = platform::trimmedSpacesAndTabs(rest.substr(0, semicolon));
            std::size_t equals = parameter.find('=');
            if (equals == std::string_view::npos || lowered(platform::trimmedSpacesAndTabs(parameter.substr(0, equals))) != "charset")
                continue;
            std::string_view value = platform::trimmedSpacesAndTabs(parameter.substr(equals + 1));
            // The size check keeps a lone quote character from counting as both the opening and
            // the closing one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (!value.empty())
                textEncodingName_ = std::string(value);
        }
    }
}

std::string HTTPURLResponse::localizedStringForStatusCode(int statusCode)
{
    switch (statusCode) {
    case 200: return "no error";
    case 201: return "created";
    case 202: return "accepted";
    case 204: return "no content";
    case 206: return "partial content";
    case 301: return "moved permanently";
    case 302: return "found";
    case 304: return "not modified";
    case 307: return "temporarily redirected";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 408: return "request timed out";
    case 409: return "conflict";
    case 413: return "request too large";
    case 429: return "too many requests";
    case 500: return "internal server error";
    case 501: return "unimplemented";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    default: break;
    }
    // Codes without their own phrase fall back to their class, so 418 gives "client error".
    // Whatever is outside 100 to 499, including 0, ends as "server error".
    if (statusCode >= 100 && statusCode < 200)
        return "informational";
    if (statusCode >= 200 && statusCode < 300)
        return "success";
    if (statusCode >= 300 && statusCode < 400)
        return "redirected";
    if (statusCode >= 400 && statusCode < 500)
        return "client error";
    return "server error";
}

} // namespace platform
