#pragma once
// The instance-identity service's peer: device check-in and token registration.
//
//   POST /checkin        JSON check-in request. A device that names credentials this peer issued
//                        keeps them; any other gets a new identifier and secret, which the peer
//                        remembers. Answers the check-in JSON (200).
//   POST /psh/register4  Form request, authorised "DevLogin <id>:<secret>" (or an instance auth
//                        token the peer issued). The public key ("pub2", base64 of PKCS#1 DER) must
//                        derive "appid", and "sig" must verify over "<app>\n<pub2>"
//                        (RSASSA-PKCS1-v1_5, SHA-256). Registration answers "token=…" with an
//                        "X-iid-auth" header; "delete=true" answers "deleted=…".
//
// Switches (peer settings), read on every request:
//   instanceid.checkin   "ok" (default) | "failure" (503) | "malformed" (200 without credentials)
//   instanceid.register  "ok" (default) | "failure" (Error=PHONE_REGISTRATION_ERROR) | "error" (Error=INVALID_PARAMETERS)
//   instanceid.token     "new" (default: "|ID|<kid>|<command>|:<token>") | "old" ("<kid>:<token>")
//   instanceid.command   the command placed in a new-format token (default "NONE"; "SYNC", "RST")
//   instanceid.iid-auth  "ok" (default) | "refused" (an instance auth token is revoked when it is
//                        presented: 401; check-in credentials still count)

#include "tools/sandbox/PeerRegistry.h"

namespace sandbox {

void registerInstanceIDPeer(PeerRegistry& registry);

} // namespace sandbox
