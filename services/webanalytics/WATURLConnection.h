#pragma once
// WATURLConnection: one HTTP exchange of the dispatcher. Creating it starts the transfer on WATThread;
// the handler is called exactly once, on WATThread, with the final response (if one came), the body
// and the transport error (if any). In dry run nothing leaves the machine: the handler hears a local
// 200 with an empty body.
//
// Thread: made on any thread; everything else on WATThread.

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"

#include <functional>
#include <memory>
#include <optional>

class WATURLConnection final : public platform::URLConnectionDelegate, public std::enable_shared_from_this<WATURLConnection> {
public:
    using CompletionHandler = std::function<void(const std::optional<platform::HTTPURLResponse>& response, const platform::Data& data,
        const std::optional<platform::Error>& error)>;

    struct Options {
        bool dryRun = false;
        // Off for batches: a redirect there means the service refuses batches, and is reported as
        // the 3xx it is rather than followed.
        bool followRedirects = true;
    };

    static std::shared_ptr<WATURLConnection> connectionWithRequest(platform::URLRequest request, Options options, CompletionHandler handler);
    // Stops the exchange; the handler hears a failure without an error.
    void cancel();

    const platform::URLRequest& request() const { return request_; }

    WATURLConnection(platform::URLRequest request, Options options, CompletionHandler handler);

private:
    void start();
    void finish(const std::optional<platform::Error>& error);

    void connectionDidReceiveResponse(platform::URLConnection&, const platform::HTTPURLResponse& response) override;
    void connectionDidReceiveData(platform::URLConnection&, const platform::Data& data) override;
    void connectionDidFailWithError(platform::URLConnection&, const platform::Error& error) override;
    void connectionDidFinishLoading(platform::URLConnection&) override;

    const platform::URLRequest request_;
    const Options options_;
    CompletionHandler handler_;
    std::shared_ptr<platform::URLConnection> connection_;
    std::optional<platform::HTTPURLResponse> response_;
    platform::Data data_;
    std::shared_ptr<WATURLConnection> selfWhileLoading_;
};
