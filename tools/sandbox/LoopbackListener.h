#pragma once
// LoopbackListener: an HTTP or HTTPS server on 127.0.0.1 running on its own thread, for the sandbox
// and for tests. The caller installs routes on the server before start(); the listener binds the
// port (0: any free one), serves until stop() or destruction, and reports the bound port.
//
// Life cycle: 1. Made (routes can be installed) 2. Listening after start() succeeded
// 3. Stopped after stop() or destruction (idempotent).
//
// Every connection is served on a worker thread of its own (workers are added while all are busy, up
// to a limit far above what tests and the application open), so clients that arrive together are
// served together, not one batch after another as kept-alive connections time out. A connection
// idle for a second is closed (TLS close_notify, then the socket).
//
// Thread: make, start and stop on one thread; the routes run on the server's worker threads.

#include "platform/core/Result.h"
#include "tools/sandbox/CertificateAuthority.h"

#include <httplib.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace sandbox {

class LoopbackListener {
public:
    // HTTPS with `certificate` when given, plain HTTP otherwise. Fails when the key pair is unreadable.
    static platform::Result<std::unique_ptr<LoopbackListener>> make(const std::optional<IssuedCertificate>& certificate);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    httplib::Server& server() { return *server_; }

    // Binds 127.0.0.1:`port` (0: ephemeral) and serves on a new thread. Connections are accepted
    // once this returns, and the server loop is running, so a stop() right after it always ends the
    // loop. Fails when the port cannot be bound.
    platform::Result<void> start(int port = 0);
    // The bound port; 0 before start().
    int port() const { return port_; }
    // Stops accepting, waits for the running handlers and the server thread.
    void stop();

private:
    explicit LoopbackListener(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {}

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> loopEnded_{false};
    int port_ = 0;
};

} // namespace sandbox
