#pragma once
// The audience-measurement peer: GET /j0=<events>?lt=<time in base 36>. The path carries a list of
// events in the measurement client's compact serialisation:
//
//   value  := "," [element *("+" element)] ";"        a list, or a dictionary when its elements
//          |  token                                   are key "=" value pairs
//   token  := percent-encoded text without "," "+" ";" "=" ("null" is no value)
//
// Each event is either ([], fields) or (creation time, ([], fields)) for one sent from the buffer,
// and its fields carry at least "v" and "app". Anything else is answered 400, as the real service
// refuses what it cannot count. Accepted requests are recorded with the device identifiers masked.
//
// Thread: the handler runs on the server's worker threads; it keeps no state.

#include "tools/sandbox/PeerRegistry.h"

#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <string_view>

namespace sandbox {

void registerAudiencePeer(PeerRegistry& registry);

// The value serialised in `text` (the still percent-encoded path after "/j0="); every token is a
// string, "null" a null value, an empty ",;" an empty list.
platform::Result<platform::Value> parseMeasurementEvents(std::string_view text);

// The recorded form of one request path and "lt" query value, or an error saying why it is refused.
platform::Result<platform::Value> measurementRecord(std::string_view rawPath, std::string_view lt);

} // namespace sandbox
