#pragma once
// HTTPURLResponse: the head of the final HTTP reply of a load (after any redirects): the address it
// came from, the status code and the header fields, with the values the platform derives from them.
//
// Thread: a plain value; not synchronised.

#include "platform/net/HTTPHeaderFields.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class HTTPURLResponse {
public:
    HTTPURLResponse() = default;
    HTTPURLResponse(std::string url, int statusCode, HTTPHeaderFields headerFields);

    const std::string& url() const { return url_; }
    int statusCode() const { return statusCode_; }
    const HTTPHeaderFields& allHeaderFields() const { return headerFields_; }
    // The value of the header `field` in any letter case, or nullopt.
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const { return headerFields_.value(field); }

    // "Content-Length" read as a number; -1 when absent or not a number.
    std::int64_t expectedContentLength() const { return expectedContentLength_; }
    // The media type of "Content-Type" in lower case without parameters ("text/xml"), or nullopt.
    const std::optional<std::string>& MIMEType() const { return mimeType_; }
    // The "charset" parameter of "Content-Type" ("utf-8" as written), or nullopt.
    const std::optional<std::string>& textEncodingName() const { return textEncodingName_; }

    // The reason phrase the platform shows for `statusCode` in lower case ("not found"); "server
    // error" or "informational" and so on for codes it has no phrase for.
    static std::string localizedStringForStatusCode(int statusCode);

private:
    std::string url_;
    int statusCode_ = 0;
    HTTPHeaderFields headerFields_;
    std::int64_t expectedContentLength_ = -1;
    std::optional<std::string> mimeType_;
    std::optional<std::string> textEncodingName_;
};

} // namespace platform
