#pragma once
// URLConnection: one HTTP load whose delegate hears, on the run loop of the thread that made the
// connection, the response head, the body in chunks, upload progress, and then either the finish or
// the failure.
//
// Life cycle:
//   1. Made: make() with StartImmediately::No, or already started.
//   2. Loading: after start(); the connection keeps itself alive until the load ends.
//   3. Ended: exactly one connectionDidFinishLoading or connectionDidFailWithError was delivered.
//   4. Cancelled: cancel() was called; from its return on the delegate hears nothing.
//
// Every URLConnection counts against one per-host connection limit of its own, shared by all
// URLConnections and apart from every URLSession's (NetworkEngine.h): a session's held tasks never
// keep a connection waiting.
//
// The delegate is held weakly and kept alive for each call. A delegate that is gone simply hears
// nothing; the load still runs to its end.
//
//   auto connection = URLConnection::make(URLRequest(url, 30), delegate);
//   ... RunLoop::current().runUntil(...) ...
//   connection->cancel();   // nothing more arrives
//
// Thread: the creating thread (its RunLoop delivers the callbacks); start() and cancel() there too.

#include "platform/core/Error.h"
#include "platform/core/ThreadChecker.h"
#include "platform/core/Value.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/NetworkEngine.h"
#include "platform/net/URLRequest.h"

#include <cstdint>
#include <memory>

namespace platform {

class RunLoop;
class URLConnection;

class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;
    virtual void connectionDidReceiveResponse(URLConnection&, const HTTPURLResponse&) {}
    virtual void connectionDidReceiveData(URLConnection&, const Data&) {}
    virtual void connectionDidSendBodyData(URLConnection&, std::int64_t /*bytesWritten*/,
        std::int64_t /*totalBytesWritten*/, std::int64_t /*totalBytesExpectedToWrite*/)
    {
    }
    virtual void connectionDidFailWithError(URLConnection&, const Error&) {}
    virtual void connectionDidFinishLoading(URLConnection&) {}
};

enum class StartImmediately { No, Yes };

class URLConnection : public std::enable_shared_from_this<URLConnection> {
public:
    // A connection for `request` reporting to `delegate` on the calling thread's run loop, with the
    // process's default transfer options (trusted roots, body cap) unless `options` are given.
    static std::shared_ptr<URLConnection> make(URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate,
        StartImmediately startImmediately = StartImmediately::Yes);
    static std::shared_ptr<URLConnection> make(URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate,
        StartImmediately startImmediately, TransferOptions options);
    ~URLConnection();

    // Starts the load. Calls after the first are ignored.
    void start();
    // Stops the load; after this returns the delegate hears nothing more. Safe from a callback.
    void cancel();

    const URLRequest& originalRequest() const { return request_; }
    bool isCancelled() const { return state_ == State::Cancelled; }

private:
    class Observer;
    enum class State { Made, Loading, Ended, Cancelled };

    URLConnection(URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate, TransferOptions options);

    // Delivery on the owning thread; each drops the event once the connection ended or was cancelled.
    void deliverResponse(const HTTPURLResponse& response);
    void deliverData(const Data& data);
    void deliverBodyProgress(std::int64_t totalSent, std::int64_t totalExpected);
    void deliverCompletion(const std::optional<Error>& error);

    URLRequest request_;
    std::weak_ptr<URLConnectionDelegate> delegate_;
    TransferOptions options_;
    std::weak_ptr<RunLoop> loop_;
    State state_ = State::Made;
    NetworkEngine::TransferID transfer_ = 0;
    std::int64_t lastBodyBytesSent_ = 0;
    ThreadChecker threadChecker_;
};

} // namespace platform
