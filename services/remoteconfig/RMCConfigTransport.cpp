/*
 * Compresses a serialised request, posts it in a URL session made for that one call and turns the
 * outcome into an RMCConfigReply. A payload that does not compress, or a task that cannot be made,
 * is reported through the handler before post() returns, so a caller must not hold a lock that its
 * handler also takes.
 */
#include "services/remoteconfig/RMCConfigTransport.h"

#include "platform/net/URLSession.h"
#include "platform/net/URLSessionConfiguration.h"
#include "platform/net/URLSessionTask.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

namespace zvr {

void RMCURLSessionTransport::post(const std::string& url, platform::Data payload, double readTimeout,
    double connectionTimeout, std::function<void(RMCConfigReply)> handler)
{
    std::optional<platform::Data> body = tbx_dataByGzippingData(payload);
    if (!body) {
        handler(RMCConfigReply{std::nullopt, std::nullopt, platform::Error::make("RemoteConfig", 3, "the request does not compress")});
        return;
    }
    platform::URLRequest request(url, readTimeout, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    request.setHTTPMethod("POST");
    request.setValue("application/x-protobuffer", "content-type");
    // The reply is inflated here, whatever wrapper it has: the transfer must not decode it first.
    request.setValue("identity", "Accept-Encoding");
    platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.timeoutIntervalForRequest = connectionTimeout;
    configuration.timeoutIntervalForResource = readTimeout;
    configuration.maximumBodySize = platform::kSettingsMaximumBodySize;
    // The fetch carries the instance's identifiers and token: to the configuration server only.
    configuration.followsRedirectsToOtherHosts = false;
    std::shared_ptr<platform::URLSession> session = platform::URLSession::make(configuration);
    // The completion owns a reference to the session, which keeps it alive after post() returns.
    auto task = session->uploadTaskWithRequestFromData(std::move(request), std::move(*body),
        [session, handler](const platform::Data& data, const std::optional<platform::HTTPURLResponse>& response,
            const std::optional<platform::Error>& error) {
            RMCConfigReply reply;
            if (response)
                reply.statusCode = response->statusCode();
            // An HTTP failure status is not an error here: a 500 delivered without a transport
            // error gives statusCode 500, the body and no error, so callers have to look at the
            // status too. With an error, the body stays empty even if data came with it.
            if (!error)
                reply.body = data;
            reply.error = error;
            // One request per session: let it go once the reply is in.
            session->finishTasksAndInvalidate();
            handler(std::move(reply));
        });
    if (!task) {
        // The completion captured a copy of handler, so the original can still be called here.
        handler(RMCConfigReply{std::nullopt, std::nullopt, platform::Error::make("RemoteConfig", 4, "no request could be made")});
        return;
    }
    task->resume();
}

} // namespace zvr
