#include "services/remoteconfig/RMCConfigTransport.h"

#include "services/core/ZVRNetwork.h"

#include <mutex>

namespace zvr {

std::shared_ptr<RMCNetworkTransport> RMCNetworkTransport::make()
{
    std::shared_ptr<ZVRNetwork> network = ZVRNetwork::make();
    return network ? std::make_shared<RMCNetworkTransport>(std::move(network)) : nullptr;
}

void RMCNetworkTransport::post(
    const std::string& url, platform::Data payload, double timeoutSeconds, std::function<void(RMCConfigReply)> handler)
{
    network_->setTimeoutInterval(timeoutSeconds);
    network_->postURL(url, payload, "application/x-protobuffer", nullptr, false,
        [handler = std::move(handler)](const std::optional<platform::HTTPURLResponse>& response,
            const std::optional<platform::Data>& data, const std::optional<platform::Error>& error) {
            RMCConfigReply reply;
            if (response)
                reply.statusCode = response->statusCode();
            reply.body = data;
            reply.error = error;
            handler(std::move(reply));
        });
}


} // namespace zvr
