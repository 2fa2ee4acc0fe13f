/*
 * Gathers the service peers by passing one registry to each peer's register function in turn.
 * Including a peer's header here adds no routes by itself; its call in the list does. The registry
 * is only borrowed for the calls, and the peers add their routes to it directly.
 */
#include "tools/sandbox/peers/ServicePeers.h"

#include "tools/sandbox/peers/CorePeer.h"
#include "tools/sandbox/peers/AudiencePeer.h"
#include "tools/sandbox/peers/InstanceIDPeer.h"
#include "tools/sandbox/peers/MeasurementPeer.h"
#include "tools/sandbox/peers/RemoteConfigPeer.h"
#include "tools/sandbox/peers/WebAnalyticsPeer.h"
#include "tools/sandbox/peers/KitHostPeer.h"
#include "tools/sandbox/peers/MapPeer.h"
#include "tools/sandbox/peers/EventsPeer.h"
#include "tools/sandbox/peers/CrashPeer.h"

// One include and one line per service peer, in the order of the services.

namespace sandbox {

void registerAllServicePeers([[maybe_unused]] PeerRegistry& registry)
{
    registerCorePeer(registry);
    registerAudiencePeer(registry);
    registerInstanceIDPeer(registry);
    registerMeasurementPeer(registry);
    registerRemoteConfigPeer(registry);
    registerWebAnalyticsPeer(registry);
    registerKitHostPeer(registry);
    registerMapPeer(registry);
    registerEventsPeer(registry);
    registerCrashPeer(registry);
}

} // namespace sandbox
