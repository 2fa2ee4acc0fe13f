#pragma once
// The remote configuration's peer: "POST /config". It gunzips the body, decodes the fetch request,
// checks that it carries exactly one package naming the app, client version 2 and a device type, and
// answers a gzip'd fetch response for the app's default namespace ("configns:zevurivi") with the
// switches the application reads ("experiment01", "restore_state").
//
// The answer follows the peer setting "remoteconfig.answer", read on every request:
//   "new" (default)  the first set of values (experiment "A", restore_state "0");
//   "update"         a changed set (experiment "B", restore_state "1"), so activation shows;
//   "nochange"       the namespace unchanged since the digest the device sent;
//   "failure"        503 without a body.
// Check-in credentials and the instance-id token never reach the record in full.

#include "tools/sandbox/PeerRegistry.h"

#include <string>
#include <string_view>

namespace sandbox {

inline constexpr std::string_view kRemoteConfigAnswerSetting = "remoteconfig.answer";

void registerRemoteConfigPeer(PeerRegistry& registry);

// The reply body for a request from `appName` in answer mode `mode` (gzip'd response bytes).
std::string remoteConfigReplyBody(const std::string& appName, std::string_view mode);

} // namespace sandbox
