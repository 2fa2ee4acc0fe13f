#pragma once
// String+TBXNSStringURLArgumentsAdditions: one query argument in and out of its escaped form.
//
// Escaping encodes the UTF-8 text so that only the unreserved characters stand as they are: beyond
// what a URL never holds, each of !*'();:@&=+$,/?%#[] is escaped too, and a blank becomes "%20",
// never "+". Unescaping reads "+" as a blank, then decodes the percent escapes.
//
// Thread: any.

#include <optional>
#include <string>
#include <string_view>

std::string tbx_stringByEscapingForURLArgument(std::string_view argument);
// Nothing when the escapes are malformed or do not decode to UTF-8.
std::optional<std::string> tbx_stringByUnescapingFromURLArgument(std::string_view argument);
