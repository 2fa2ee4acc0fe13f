#pragma once
// The kit host's peer: the settings service and the application service the settings road talks to.
//
//   GET  /spi/v2/platforms/<platform>/apps/<app>/settings   the settings document (JSON)
//   POST /spi/v1/platforms/<platform>/apps                  create the application (multipart form)
//   PUT  /spi/v1/platforms/<platform>/apps/<app>            update the application (multipart form)
//
// Every request needs the API key header; the settings request also the installation identifier.
// The forms must carry the application's identifier, instance identifier and versions; an update's
// identifier must match its path. What the document says is chosen on demand with the peer setting
// "kithost.settings":
//   "new"     status "new" until a create for that application has arrived, then "activated";
//   "update"  status "activated" with "update_required" true;
//   anything else (or unset): "activated", no update required.
// and "kithost.sampling_rate", the events' sampling factor in "analytics" (1, no sampling, when unset).
// Failures come from the sandbox's fault switch (--fault /spi/...=503). Each request is recorded with
// the API key, installation identifier and advertising token masked.

#include "tools/sandbox/PeerRegistry.h"

#include <cstdint>
#include <string>

namespace sandbox {

void registerKitHostPeer(PeerRegistry& registry);

// The settings document the peer serves for an application with `status`.
std::string kitHostSettingsDocument(const std::string& status, bool updateRequired, std::int64_t samplingRate = 1);

} // namespace sandbox
