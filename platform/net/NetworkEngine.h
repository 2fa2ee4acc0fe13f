#pragma once
// NetworkEngine: runs HTTP transfers with libcurl's multi interface on one network thread. It is
// the machinery under URLConnection and URLSession; application code uses those.
//
// Life cycle of a transfer:
//   1. Started: start() hands over the request and an observer and returns the transfer's id.
//   2. Running: on the network thread the observer hears the final response head (after redirects),
//      then body chunks (decoded from gzip or deflate) and upload progress.
//   3. Completed: exactly one transferDidComplete, with nullopt on success or the error, unless the
//      transfer was cancelled first. After completion the engine drops the observer.
// cancel() stops a transfer; once the network thread has handled the cancel, the observer hears
// nothing more. Callers that need "nothing after cancel returns" check their own flag on their
// own thread (the faces do).
//
// Rules every transfer follows: TLS verification on (roots from TLSTrustSettings); redirects
// followed only to https, at most `maximumRedirects` hops, only where `followsRedirect` allows and,
// for transfers that say so, only on the server the request was addressed to;
// the body capped at
// `maximumBodySize`; the request's time-out applied as an idle time-out (no byte moved for that
// long, waiting for a free connection included), never as a limit on the whole transfer.
//
// Connections: each transfer belongs to a connection pool (TransferOptions::connectionPool: every
// URLSession has its own, the URLConnections share one), and at most `maximumConnectionsPerHost`
// transfers of one pool run at once to one server (host and port); more wait, in the order they
// started, until one of their own pool's ends. A pool's held or slow transfers therefore never
// keep another pool's from a connection. Connections are kept alive between transfers. TLS sessions are kept across transfers: a new connection to a server resumes the
// session of an earlier connection with the same host, port and trust settings rather than making a
// full handshake (transfers with a trust evaluator excepted, see ServerTrust.h). A request with an
// idempotent method (GET, HEAD, PUT, DELETE, OPTIONS, TRACE) that went down a kept-alive connection
// the server had closed meanwhile, before any response reached the observer, is sent once more on a
// new connection.
//
// Thread: start() and cancel() may be called from any thread; observers are called on the network
// thread ("ze-network").

#include "platform/core/Error.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/URLRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::int64_t kDefaultMaximumBodySize = 32 * 1024 * 1024;
// Caps for the replies of services, each far above what its content holds, so no server can make a
// client hold more than that while many requests run at once: the answer to an upload or a
// measurement (a status and a few words), and settings, configurations and credentials.
inline constexpr std::int64_t kAcknowledgementMaximumBodySize = 64 * 1024;
inline constexpr std::int64_t kSettingsMaximumBodySize = 1024 * 1024;
inline constexpr int kDefaultMaximumRedirects = 5;
inline constexpr int kDefaultMaximumConnectionsPerHost = 6;

// Names the transfers that share one per-host connection limit (see above).
using ConnectionPoolID = std::uint64_t;
// The pool of every URLConnection (and of transfers that name no other).
inline constexpr ConnectionPoolID kURLConnectionPool = 0;

struct TransferOptions {
    TLSTrustSettings trust;
    std::int64_t maximumBodySize = kDefaultMaximumBodySize;
    int maximumRedirects = kDefaultMaximumRedirects;
    // When > 0, the whole transfer fails with "timed out" after this many seconds, however busy.
    double resourceTimeout = 0;
    // When set, decides per redirect status (300-399) whether the redirect is followed; a redirect
    // it declines ends the transfer with the redirect's own response head (its body is dropped).
    // Unset: every redirect to https is followed.
    std::function<bool(int status)> followsRedirect;
    // When false, a redirect to another server (scheme, host or port other than the request's own)
    // is not followed either: it ends the transfer as a declined one does, and the engine says so
    // in one line. A service's request carries its credentials, identifiers and body to the host it
    // was addressed to and to no other.
    bool followsRedirectsToOtherHosts = true;
    // When set, the body is streamed from this file instead of the request's HTTPBody.
    std::string bodyFilePath;
    // When set, the request's host name is looked up here instead of through the system's resolver:
    // its numeric addresses, none when the name does not resolve. Tests answer with loopback
    // addresses or nothing, so no lookup leaves the machine.
    std::function<std::vector<std::string>(const std::string& host)> resolveHost;
    // The pool whose per-host limit this transfer counts against, and that limit (at least 1). The
    // transfers of one pool are expected to name the same limit; the latest one started sets it.
    ConnectionPoolID connectionPool = kURLConnectionPool;
    int maximumConnectionsPerHost = kDefaultMaximumConnectionsPerHost;
};

class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    virtual void transferDidReceiveResponse(const HTTPURLResponse& response) = 0;
    virtual void transferDidReceiveData(const std::uint8_t* bytes, std::size_t length) = 0;
    // Upload progress: bytes of the body sent so far and the body's size (-1 when unknown).
    virtual void transferDidSendBodyData(std::int64_t totalBytesSent, std::int64_t totalBytesExpected) = 0;
    // nullopt on success; otherwise an error in kURLErrorDomain.
    virtual void transferDidComplete(const std::optional<Error>& error) = 0;
};

class NetworkEngine {
public:
    using TransferID = std::uint64_t;

    // The process's engine, started on first use.
    static NetworkEngine& shared();

    // The options connections and sessions start from (trusted roots, body cap), for the whole
    // process: the application points them at the sandbox's authority, tests at their own.
    static TransferOptions defaultTransferOptions();
    static void setDefaultTransferOptions(TransferOptions options);
    // A pool no transfer belongs to yet, for a new session's transfers. Any thread.
    static ConnectionPoolID makeConnectionPool();

    // For the start of a program's main, before anything uses TLS: the TLS library keeps its tables
    // until the process is gone instead of freeing them at exit. Its exit-time clean-up took half a
    // millisecond of a headless run, and it freed the tables while threads the exit does not join
    // (the dispatch workers) could still be using them; the system reclaims it all with the process.
    // Called after the library's first use it changes nothing.
    static void keepTLSLibraryThroughExit();

    NetworkEngine();
    // Stops the network thread; transfers still running end without a callback.
    ~NetworkEngine();
    NetworkEngine(const NetworkEngine&) = delete;
    NetworkEngine& operator=(const NetworkEngine&) = delete;

    // Starts `request`. The engine keeps `observer` until the transfer completes or is cancelled.
    TransferID start(URLRequest request, TransferOptions options, std::shared_ptr<TransferObserver> observer);
    // Stops the transfer if it still runs; unknown or finished ids are ignored.
    void cancel(TransferID id);
    // Makes the TLS library's one-time set-up (its algorithms, its random generator) on the network
    // thread now rather than in the first connection's handshake: for a caller that will start
    // transfers soon and has other work to do first. Nothing changes for the transfers themselves.
    void prepareForTransfers();
    // For the end of the process: from now on every transfer fails with "timed out" and `reason`,
    // those running at once and those started later as they start. Whoever waits on one gets its
    // failure now rather than when its server answers, so a service's last upload ends and keeps
    // what it did not send. It stays so for the engine's life.
    void failAllTransfers(std::string reason);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
