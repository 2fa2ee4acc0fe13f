#pragma once
// Server trust: which certificate authorities a load trusts, and a hook through which certificate
// pinning can refuse a server the authorities accepted.
//
// Verification is always on: the peer's chain must lead to a trusted root and name the host. The
// roots are the system store unless `anchorCertificatesFile` names a PEM file, which then replaces
// them ("anchors only"); tests and the sandbox use a certificate authority made at run time.
//
// The evaluator, when set, runs after that verification succeeded, during the TLS handshake on the
// network thread, with the chain the server presented. Returning false refuses the server: the
// load fails with "server certificate untrusted" (-1202). A load with an evaluator never reuses a
// connection or a TLS session of another load, so every such load is evaluated.

#include "platform/core/Value.h"

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ServerTrust {
    std::string host;
    // DER-encoded certificates, the server's own first, then up the chain to the trusted root.
    std::vector<Data> certificateChain;
};

// Called on the network thread; must be safe to call from there and must not block on the thread
// that started the load.
using ServerTrustEvaluator = std::function<bool(const ServerTrust&)>;

struct TLSTrustSettings {
    std::string anchorCertificatesFile;
    ServerTrustEvaluator evaluator;
};

} // namespace platform
