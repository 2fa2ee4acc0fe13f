#pragma once
// Building and reading URL query strings.
//
// Building escapes every byte of keys and values outside the unreserved characters, so a value can
// never add a key or end the query; the one caller passes plain identifiers, which come out as they
// are.
//
// Thread: any (pure functions).

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using ZVRAQueryItems = std::vector<std::pair<std::string, std::string>>;

// "k1=v1&k2=v2" in the order given; "" for no entries.
std::string zvra_queryString(const ZVRAQueryItems& items);
// The map of a query text: pieces split at "&", key and value at the first "=" (a piece without "="
// has the value ""), each unescaped ("+" is a space); an argument that does not unescape counts as
// "". The first occurrence of a key wins.
std::map<std::string, std::string> zvra_dictionaryWithHttpArgumentsString(std::string_view text);
