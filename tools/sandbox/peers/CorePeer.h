#pragma once
// The service core's peer: the diagnostic event-log endpoint "POST /log". It gunzips the body,
// decodes the log request, checks that it names a log source and a client type and that each
// serialized-events element is a whole stream of length-prefixed events, and records the decoded
// events (usage records of log source 137 decoded too). It answers 200 with a log response.

#include "tools/sandbox/PeerRegistry.h"

#include <string>

namespace sandbox {

void registerCorePeer(PeerRegistry& registry);

// The events of one serialized-events element; an error when it is not a whole stream of them.
platform::Result<std::vector<std::string>> splitDiagnosticEvents(std::string_view stream);

} // namespace sandbox
