#pragma once
// PeerRequest: one request as a service peer of ze-sandbox sees it, whatever carried it: the method,
// the percent-decoded path without the query, the decoded query items, the headers and the body bytes
// as received (still compressed when the client compressed them: see decodedBody in PeerSupport.h).
//
// Thread: a value; read it on the thread that handles it.

#include "platform/foundation/URL.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sandbox {

struct PeerRequest {
    std::string method;
    std::string path;
    // The path as it arrived, still percent-encoded (for peers whose path carries escaped data).
    std::string rawPath;
    std::vector<platform::QueryItem> query;
    // The query as it arrived, still percent-encoded (for form rules, where "+" is a space).
    std::string rawQuery;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // What the groups of the route's pattern matched, in order ("/apps/([^/]+)/settings" → the app).
    std::vector<std::string> pathGroups;

    // The first header named `name` in any letter case; nothing when absent.
    std::optional<std::string> header(std::string_view name) const;
    // The value of the first query item named `name`; nothing when absent or without "=".
    std::optional<std::string> queryValue(std::string_view name) const;
};

} // namespace sandbox
