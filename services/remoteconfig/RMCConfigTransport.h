#pragma once
// RMCConfigTransport: how a fetch request reaches the configuration service. The fetcher hands it the
// serialised request; the transport compresses and posts it and reports the reply once.
// RMCNetworkTransport posts through the service core's network facade (gzip'd body, content type
// "application/x-protobuffer"); tests inject their own.
//
// Thread: post from any thread; the handler runs on any queue.

#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zvr {

class ZVRNetwork;

struct RMCConfigReply {
    std::optional<int> statusCode;
    std::optional<platform::Data> body;
    std::optional<platform::Error> error;
};

class RMCConfigTransport {
public:
    virtual ~RMCConfigTransport() = default;
    virtual void post(const std::string& url, platform::Data payload, double timeoutSeconds,
        std::function<void(RMCConfigReply)> handler) = 0;
};

class RMCNetworkTransport final : public RMCConfigTransport {
public:
    // Nothing when the network facade cannot start.
    static std::shared_ptr<RMCNetworkTransport> make();
    explicit RMCNetworkTransport(std::shared_ptr<ZVRNetwork> network) : network_(std::move(network)) {}
    void post(const std::string& url, platform::Data payload, double timeoutSeconds,
        std::function<void(RMCConfigReply)> handler) override;

private:
    std::shared_ptr<ZVRNetwork> network_;
};

} // namespace zvr
