#pragma once
// ServicePeers: every service's peer in ze-sandbox, in one list. Each service adds one line to
// registerAllServicePeers (ServicePeers.cpp) calling its own register<Service>Peer, which lives in
// peers/<Service>Peer.{h,cpp} and adds its routes under its service name.
//
// Thread: call on one thread before serving.

#include "tools/sandbox/PeerRegistry.h"

namespace sandbox {

void registerAllServicePeers(PeerRegistry& registry);

} // namespace sandbox
