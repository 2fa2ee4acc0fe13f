#pragma once
// The event kit's peer: the upload endpoint for packaged event logs.
//
//   POST /spi/v2/events   a multipart/form-data body with one part: the gzip of an event log
//
// The request must carry the API key header; the part must be "application/vnd.mayday.ios.events"
// with a ".gz" file name. The part is gunzipped and every line checked: four TAB-separated fields
// (millisecond timestamp, name, payload byte length, JSON object payload), the length matching the
// payload's UTF-8 bytes, the first line the "metadata" session line and every other line carrying
// an "eventId". A malformed upload is refused with 400 (401 without an API key, 415 for another kind
// of part). Each accepted upload is recorded with its lines; the API key and the identifiers of the
// installation and the advertising service are masked. Failures come from the sandbox's fault
// switch (--fault /spi/v2/events=503x2).

#include "tools/sandbox/PeerRegistry.h"

#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <string_view>

namespace sandbox {

void registerEventsPeer(PeerRegistry& registry);

// The lines of an event log as an array of {"timestamp", "name", "payload"}; an error naming the
// first line that breaks the format.
platform::Result<platform::Array> parseEventLog(std::string_view text);

} // namespace sandbox
