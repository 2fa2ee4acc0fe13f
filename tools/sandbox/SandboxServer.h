#pragma once
// SandboxServer: the local stand-in for the forecast server and the services' servers. It serves
// every document of ForecastDocuments and every route of its PeerRegistry over HTTPS on 127.0.0.1,
// with a certificate from its own certificate authority, reading the time from Clock and the
// weather on a WeatherClock (the real one, or fixed at a moment), and logs each
// request (its path, without the query) in one line on standard error:
//   "ze-sandbox: GET /place/Norway/Oslo/Oslo/Oslo/varsel.xml -> 200 (5123 bytes)"
// (a request under the second name the redirect-host fault sends clients to says so:
//   "ze-sandbox: POST /config at localhost:8443 -> 200 (90 bytes)").
// Requests go through PeerDispatcher: planned faults first, then the peers' routes, then (for GET)
// the forecast documents. A request held by a hang or drip fault ends when its client leaves or
// the server stops; one a held fault holds is answered once releaseHeld() is called.
//
// ZE_SANDBOX_FORECAST_DAYS (1 to 10000), when set, makes every place forecast cover that many days
// instead of nine: 3000 days give documents of 12 000 time steps, to try the application on
// documents far longer than the real server's.
//
// Life cycle: 1. start() made the certificate and listens 2. serving 3. stop() or destruction.
//
// Thread: start and stop on one thread; requests are served on the listener's worker threads.

#include "platform/core/Result.h"
#include "tools/sandbox/CertificateAuthority.h"
#include "tools/sandbox/LoopbackListener.h"
#include "tools/sandbox/PeerDispatcher.h"
#include "tools/sandbox/WeatherClock.h"

#include <atomic>
#include <memory>

namespace sandbox {

// What the server serves beside the forecast documents. Null parts mean none.
struct SandboxPeers {
    std::shared_ptr<const PeerRegistry> registry;
    std::shared_ptr<FaultPlan> faults;
    std::shared_ptr<PeerRecorder> recorder;
};

class SandboxServer {
public:
    // Listens on 127.0.0.1:`port` (0: any free port) with a server certificate issued by `authority`;
    // the forecast documents show the weather on `weather`'s clock.
    static platform::Result<std::unique_ptr<SandboxServer>> start(
        const CertificateAuthority& authority, int port, SandboxPeers peers = {}, WeatherClock weather = {});

    ~SandboxServer() { stop(); }
    SandboxServer(const SandboxServer&) = delete;
    SandboxServer& operator=(const SandboxServer&) = delete;

    int port() const { return listener_->port(); }
    // Answers every reply a held fault holds back, and from now on those of held faults at once.
    // May be called from any thread.
    void releaseHeld();
    // Ends the requests a hang or drip fault holds, then stops serving. Idempotent.
    void stop();

private:
    SandboxServer(std::unique_ptr<PeerDispatcher> dispatcher, std::unique_ptr<std::atomic<bool>> stopping,
        std::unique_ptr<std::atomic<bool>> released, std::unique_ptr<LoopbackListener> listener)
        : dispatcher_(std::move(dispatcher)), stopping_(std::move(stopping)), released_(std::move(released)), listener_(std::move(listener))
    {
    }

    // Declared before the listener: its handlers use them until it has stopped.
    std::unique_ptr<PeerDispatcher> dispatcher_;
    std::unique_ptr<std::atomic<bool>> stopping_;
    std::unique_ptr<std::atomic<bool>> released_;
    std::unique_ptr<LoopbackListener> listener_;
};

} // namespace sandbox
