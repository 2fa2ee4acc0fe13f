/*
 * Looks up headers and query items by a scan from the front, so among duplicates the first wins.
 */
#include "tools/sandbox/PeerRequest.h"

#include "platform/net/HTTPHeaderFields.h"

namespace sandbox {

std::optional<std::string> PeerRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (platform::equalsIgnoringASCIICase(key, name))
            return value;
    return std::nullopt;
}

std::optional<std::string> PeerRequest::queryValue(std::string_view name) const
{
    // Names are compared exactly, letter case included, unlike those of headers.
    for (const platform::QueryItem& item : query)
        if (item.name == name)
            return item.value;
    return std::nullopt;
}

} // namespace sandbox
