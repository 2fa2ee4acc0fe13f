#pragma once
// The web-analytics collection peer:
//   GET  /collect?<hit>     one hit in the query
//   POST /collect           one hit in the body
//   POST /batch             up to 20 hits, one per line, usually gzip'd (Content-Encoding)
// A hit is a form-encoded parameter list that must carry the protocol version "v" = "1", a tracking
// id "tid" (letters, a dash, digits, a dash, digits) and a client id "cid". A request with any hit
// that is not so, or with a body that does not decode, is answered 400 and nothing of it is kept, as
// the real service refuses what it cannot count. Accepted requests are recorded as their list of
// hits, with the client, user and advertising identifiers masked.
//
// Thread: the handlers run on the server's worker threads; they keep no state.

#include "tools/sandbox/PeerRegistry.h"

#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <string_view>

namespace sandbox {

void registerWebAnalyticsPeer(PeerRegistry& registry);

inline constexpr std::size_t kWebAnalyticsMaxHitsPerBatch = 20;

// One hit's fields as recorded (identifiers masked), or why it is refused.
platform::Result<platform::Value> webAnalyticsHit(std::string_view form);
// The hits of a batch body (lines separated by "\n"), or why the batch is refused.
platform::Result<platform::Array> webAnalyticsBatch(std::string_view body);

} // namespace sandbox
