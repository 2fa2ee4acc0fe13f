#pragma once
// HeaderValue: a header value with parameters, as in `multipart/form-data; boundary="x y"` or
// `application/json;charset=UTF-8`: the main value lowercased and trimmed, and the parameters by
// lowercased name, quoted values unquoted (RFC 9110 quoted-string, with backslash escapes).
//
// Thread: a plain value; parseHeaderValue keeps no state.

#include "platform/core/Result.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char* kHeaderValueErrorDomain = "HeaderValue";

struct HeaderValue {
    std::string value;
    std::map<std::string, std::string> parameters;

    // The parameter `name` (any letter case), or nothing.
    std::optional<std::string> parameter(std::string_view name) const;
};

// An error (code 400: the text came from outside) for an unterminated quoted string or a parameter
// without "=".
Result<HeaderValue> parseHeaderValue(std::string_view text);

} // namespace platform
