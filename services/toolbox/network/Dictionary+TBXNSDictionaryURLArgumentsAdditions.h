#pragma once
// Dictionary+TBXNSDictionaryURLArgumentsAdditions: query strings ("a=1&b=two") to dictionaries of
// strings and back.
//
// Parsing splits at "&" and skips empty pieces; a piece without "=" is a key with an empty value,
// and later "=" signs stay in the value. When a key occurs more than once the first occurrence
// wins. Keys and values are unescaped; one that does not unescape becomes the empty string.
//
// Building writes "key=value" pairs, both escaped, in the dictionary's order, joined by "&".
// Values that are not strings are written as their plain text (numbers in decimal).
//
// Thread: any.

#include "platform/core/Value.h"

#include <string>
#include <string_view>

platform::Dictionary tbx_dictionaryWithHttpArgumentsString(std::string_view argumentsString);
std::string tbx_httpArgumentsString(const platform::Dictionary& arguments);
// The text a value stands for in a query, before escaping: strings as they are, numbers in decimal,
// booleans as 1 or 0.
std::string tbx_httpArgumentText(const platform::Value& value);
