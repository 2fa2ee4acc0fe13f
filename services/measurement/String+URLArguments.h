#pragma once
// Unescaping one argument of a URL query.
//
// Thread: any (pure function).

#include <optional>
#include <string>
#include <string_view>

// Every "+" becomes a space, then percent escapes are decoded as UTF-8; an invalid escape or bytes
// that are not UTF-8 give nothing.
std::optional<std::string> zvra_stringByUnescapingFromURLArgument(std::string_view argument);
