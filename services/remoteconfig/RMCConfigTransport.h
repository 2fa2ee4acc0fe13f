#pragma once
// RMCConfigTransport: how a fetch request reaches the configuration service. The fetcher hands it the
// serialised request; the transport compresses and posts it and reports the reply once.
// RMCURLSessionTransport posts over HTTPS in a URL session of its own for each request, with the
// connection and read time-outs the service set; tests inject their own transport.
//
// Thread: post from any thread; the handler runs on any queue.

#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zvr {

struct RMCConfigReply {
    std::optional<int> statusCode;
    std::optional<platform::Data> body;
    std::optional<platform::Error> error;
};

class RMCConfigTransport {
public:
    virtual ~RMCConfigTransport() = default;
    virtual void post(const std::string& url, platform::Data payload, double readTimeout, double connectionTimeout,
        std::function<void(RMCConfigReply)> handler) = 0;
};

// A POST of the gzip'd payload with "content-type: application/x-protobuffer", ignoring any local
// cache. The reply's bytes come back as sent (the client inflates them itself).
class RMCURLSessionTransport final : public RMCConfigTransport {
public:
    void post(const std::string& url, platform::Data payload, double readTimeout, double connectionTimeout,
        std::function<void(RMCConfigReply)> handler) override;
};

} // namespace zvr
