/*
 * Joins ordered pairs into an escaped query string, and reads a query text back into a map sorted
 * by key by way of the toolbox's parser.
 */
#include "services/measurement/support/Dictionary+ZVRNSDictionaryQuery.h"

#include "services/toolbox/network/Dictionary+TBXNSDictionaryURLArgumentsAdditions.h"
#include "services/toolbox/network/String+TBXNSStringURLArgumentsAdditions.h"

std::string zvra_queryString(const ZVRAQueryItems& items)
{
    std::string query;
    for (const auto& [key, value] : items) {
        // Even an empty first key and value leave "=" in the query, so the second pair still gets
        // its "&".
        if (!query.empty())
            query += '&';
        query += tbx_stringByEscapingForURLArgument(key);
        query += '=';
        query += tbx_stringByEscapingForURLArgument(value);
    }
    return query;
}

std::map<std::string, std::string> zvra_dictionaryWithHttpArgumentsString(std::string_view text)
{
    std::map<std::string, std::string> arguments;
    // emplace leaves a key that is already there alone: "a=1&a=2" gives a = "1".
    for (const platform::Dictionary::Entry& entry : tbx_dictionaryWithHttpArgumentsString(text))
        arguments.emplace(entry.key, tbx_httpArgumentText(entry.value));
    return arguments;
}
