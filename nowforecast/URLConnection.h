#pragma once
// URLConnection: the module's one-request download object. It collects one reply, turns an HTTP
// status of 300 or more into an error, and calls its completion once with the response, the body and
// the error. The transfer itself is the platform's (TLS always verified, redirects only to HTTPS and
// a few hops); the body is capped at the size the caller names, and a reply that passes it is
// stopped there and fails with the platform's "exceeds maximum size" error.
//
// Life cycle:
//   1. Idle: made, or the request finished, failed or was cancelled (isCancelled() is true).
//   2. Running: after start(), until the reply ends or cancel().
// The completion runs at most once per request, on the thread that started it, and is dropped after
// it ran, so nothing it holds is kept alive. After cancel() it never runs for that request; a later
// start() sends the same request again with the same completion. Destroying the object cancels.
//
// Every start writes "URLConnection: Request (Started): <address>" and every finish
// "URLConnection: Request (Finished): <address> (<status>)".
//
// Thread: the thread that starts it, whose run loop delivers the reply (the main thread here).

#include "nowforecast/NowForecast.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadChecker.h"
#include "platform/core/Value.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace nowforecast {

inline constexpr const char* kURLConnectionErrorDomain = "URLConnection";

class URLConnection final : public platform::URLConnectionDelegate, public std::enable_shared_from_this<URLConnection> {
public:
    // The response (absent when none arrived), the body received (empty when none) and the error:
    // the transport's own, or for a status of 300 or more one of domain "URLConnection" with the
    // status as code; absent on success.
    using Completion = std::function<void(const std::optional<platform::HTTPURLResponse>& response,
        const platform::Data& data, const std::optional<platform::Error>& error)>;

    // Makes a connection for `request` (cache policy: reload, revalidating), starts it and returns it
    // so the caller can cancel it. `localizationManager` words the status error ("ZESearchViewControllerFailed").
    // `maximumBodySize`: the most bytes of body the reply may have.
    static std::shared_ptr<URLConnection> sendAsynchronousRequest(platform::URLRequest request, Completion completion,
        LocalizedStringLookup localizationManager, std::int64_t maximumBodySize = platform::kDefaultMaximumBodySize);
    ~URLConnection() override;

    // Cancels a running request, then sends the stored request again.
    void start();
    // Stops the running request without calling the completion and forgets its response and body.
    void cancel();
    bool isCancelled() const { return !connection_; }

    const platform::URLRequest& request() const { return request_; }
    const std::optional<platform::HTTPURLResponse>& response() const { return response_; }
    const platform::Data& responseData() const { return responseData_; }

private:
    URLConnection(platform::URLRequest request, Completion completion, LocalizedStringLookup localizationManager,
        std::int64_t maximumBodySize);

    void connectionDidReceiveResponse(platform::URLConnection& connection, const platform::HTTPURLResponse& response) override;
    void connectionDidReceiveData(platform::URLConnection& connection, const platform::Data& data) override;
    void connectionDidFailWithError(platform::URLConnection& connection, const platform::Error& error) override;
    void connectionDidFinishLoading(platform::URLConnection& connection) override;

    bool isCurrent(const platform::URLConnection& connection) const { return connection_.get() == &connection; }
    void finish(const std::optional<platform::Error>& error);

    platform::URLRequest request_;
    Completion completion_;
    LocalizedStringLookup localizationManager_;
    std::int64_t maximumBodySize_;
    std::shared_ptr<platform::URLConnection> connection_;
    std::optional<platform::HTTPURLResponse> response_;
    platform::Data responseData_;
    platform::ThreadChecker threadChecker_;
};

} // namespace nowforecast
