#pragma once
// SandboxServer: the local stand-in for the forecast server. It serves every document of
// ForecastDocuments over HTTPS on 127.0.0.1, with a certificate from its own certificate authority,
// reading the time from Clock, and logs each request (its path, without the query) in one line on
// standard error:
//   "ze-sandbox: GET /place/Norway/Oslo/Oslo/Oslo/varsel.xml -> 200 (5123 bytes)"
//
// Life cycle: 1. start() made the certificate and listens 2. serving 3. stop() or destruction.
//
// Thread: start and stop on one thread; requests are served on the listener's worker threads.

#include "platform/core/Result.h"
#include "tools/sandbox/CertificateAuthority.h"
#include "tools/sandbox/LoopbackListener.h"

#include <memory>

namespace sandbox {

class SandboxServer {
public:
    // Listens on 127.0.0.1:`port` (0: any free port) with a server certificate issued by `authority`.
    static platform::Result<std::unique_ptr<SandboxServer>> start(const CertificateAuthority& authority, int port);

    int port() const { return listener_->port(); }
    void stop() { listener_->stop(); }

private:
    explicit SandboxServer(std::unique_ptr<LoopbackListener> listener) : listener_(std::move(listener)) {}

    std::unique_ptr<LoopbackListener> listener_;
};

} // namespace sandbox
