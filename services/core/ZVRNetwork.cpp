/*
 * Turns a URL and payload into one HTTP exchange and brings its result back on the caller's queue.
 * postURL and getURL both build their request with requestForURL and end in run, which starts a
 * session and stores it in requests_ so that hasUploadInProgress can count it. Input that fails
 * before run goes to handleError, which reports through the same kind of handler. Separately, the
 * reachability checker reports into reachabilityStatusChanged, which updates connected_ and tells
 * the delegate. Both delegates are weak, guarded by delegateMutex_, and called only after that
 * lock is released.
 */
#include "services/core/ZVRNetwork.h"

#include "platform/core/Log.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

namespace zvr {

std::shared_ptr<ZVRNetwork> ZVRNetwork::make(std::string reachabilityHost, std::optional<ZVRReachabilityApi> api)
{
    // The constructor is private, so make_shared cannot reach it. The checker is made afterwards
    // because it is handed a shared_ptr to this object, which does not exist during construction.
    std::shared_ptr<ZVRNetwork> network(new ZVRNetwork());
    network->checker_ = ZVRReachabilityChecker::make(network, network, reachabilityHost);
    if (!network->checker_)
        return nullptr;
    if (api)
        network->checker_->setReachabilityApi(std::move(*api));
    if (!network->checker_->start())
        return nullptr;
    return network;
}

ZVRNetwork::~ZVRNetwork()
{
    // checker_ is null when make gave up before it had a checker.
    if (checker_) {
        checker_->setReachabilityDelegate({});
        checker_->stop();
    }
}

void ZVRNetwork::setReachabilityDelegate(std::weak_ptr<ZVRNetworkReachabilityDelegate> delegate)
{
    std::lock_guard lock(delegateMutex_);
    reachabilityDelegate_ = std::move(delegate);
}

std::shared_ptr<ZVRNetworkReachabilityDelegate> ZVRNetwork::reachabilityDelegate() const
{
    // The caller gets a strong reference, so the delegate cannot go away during the call made on
    // it; empty when it is already gone.
    std::lock_guard lock(delegateMutex_);
    return reachabilityDelegate_.lock();
}

void ZVRNetwork::setLoggerDelegate(std::weak_ptr<ZVRNetworkLoggerDelegate> delegate)
{
    // An empty or expired pointer is refused and the earlier delegate stays, so this setter cannot
    // clear it; setReachabilityDelegate does accept an empty one.
    if (delegate.expired()) {
        platform::Log::error({}, "<Zevurivi/Network/ERROR> Cannot set the network logger delegate: delegate does not "
                                 "conform to the network logger protocol.");
        return;
    }
    std::lock_guard lock(delegateMutex_);
    loggerDelegate_ = std::move(delegate);
}

void ZVRNetwork::reachabilityStatusChanged(ZVRReachabilityChecker&, ZVRReachabilityStatus status)
{
    // Set before the delegate is told, so a delegate asking isNetworkConnected sees the new state.
    // A move from Wi-Fi to cellular leaves the value true but is still reported.
    connected_ = status == kZVRReachabilityViaWifi || status == kZVRReachabilityViaCellular;
    if (auto delegate = reachabilityDelegate())
        delegate->reachabilityDidChange();
}

void ZVRNetwork::zvrNetwork_logWithLevel(
    ZVRNetworkLogLevel level, std::string_view message, const std::vector<std::string>& contexts)
{
    std::shared_ptr<ZVRNetworkLoggerDelegate> logger;
    {
        // Only the pointer is fetched under the lock: the mutex is not recursive, so a logger that
        // called setLoggerDelegate from its callback would otherwise deadlock.
        std::lock_guard lock(delegateMutex_);
        logger = loggerDelegate_.lock();
    }
    if (logger) {
        logger->zvrNetwork_logWithLevel(level, message, contexts);
        return;
    }
    // Levels are compared by number, so the enum's order matters. The test comes after the
    // delegate's branch, so a delegate receives every level whatever the debug mode.
    if (static_cast<int>(level) >= static_cast<int>(ZVRNetworkLogLevel::Info) && !debugMode_)
        return;
    std::string line = "<Zevurivi/Network/" + std::string(ZVRNetworkLogLevelName(level)) + "> ";
    line += message.empty() ? "(Message was empty)" : std::string(message);
    if (!contexts.empty()) {
        line += ": ";
        // Contexts "7" and "timeout" after the message "Code, error" give "Code, error: 7,
        // timeout".
        for (std::size_t i = 0; i < contexts.size(); ++i)
            line += (i ? ", " : "") + contexts[i];
    }
    platform::Log::write(level == ZVRNetworkLogLevel::Error ? platform::LogLevel::Error
            : level == ZVRNetworkLogLevel::Warning          ? platform::LogLevel::Warning
                                                            : platform::LogLevel::Info,
        {}, line);
}

void ZVRNetwork::handleError(std::int64_t code, std::shared_ptr<platform::DispatchQueue> queue, CompletionHandler handler)
{
    platform::Error error = ZVRNetworkError(code);
    zvrNetwork_logWithLevel(ZVRNetworkLogLevel::Warning, "Failed to create network request. Code, error",
        {std::to_string(code), error.localizedDescription()});
    if (!handler)
        return;
    if (!queue)
        queue = platform::DispatchQueue::main();
    // Queued even though the failure is already known, so the handler does not run inside the
    // postURL or getURL call that caused it.
    queue->async([handler = std::move(handler), error] { handler(std::nullopt, std::nullopt, error); });
}

std::optional<platform::URLRequest> ZVRNetwork::requestForURL(const std::string& url) const
{
    if (url.empty())
        return std::nullopt;
    // A negative interval also falls back to 60 seconds.
    double timeout = timeoutInterval_ > 0 ? timeoutInterval_.load() : 60;
    return platform::URLRequest(url, timeout, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
}

std::optional<std::string> ZVRNetwork::postURL(const std::string& url, const platform::Data& payload,
    std::shared_ptr<platform::DispatchQueue> queue, bool usingBackgroundSession, CompletionHandler handler)
{
    std::optional<platform::URLRequest> request = requestForURL(url);
    if (!request) {
        handleError(ZVRErrorCodeNetworkInvalidURL, std::move(queue), std::move(handler));
        return std::nullopt;
    }
    platform::Data body;
    // An empty payload skips compression and is posted as an empty body with length 0.
    if (!payload.empty()) {
        auto compressed = tbx_dataByGzippingData(payload);
        if (!compressed) {
            handleError(ZVRErrorCodeNetworkPayloadCompression, std::move(queue), std::move(handler));
            return std::nullopt;
        }
        body = std::move(*compressed);
    }
    // The length is read before the next line moves the body away.
    request->setValue(std::to_string(body.size()), "Content-Length");
    request->setHTTPBody(std::move(body));
    request->setHTTPMethod("POST");
    request->setValue("application/x-www-form-urlencoded", "Content-Type");
    request->setValue("gzip", "Content-Encoding");
    return run(*request, true, std::move(queue), usingBackgroundSession, std::move(handler));
}

std::optional<std::string> ZVRNetwork::getURL(const std::string& url, const platform::Dictionary& headers,
    std::shared_ptr<platform::DispatchQueue> queue, bool usingBackgroundSession, CompletionHandler handler)
{
    std::optional<platform::URLRequest> request = requestForURL(url);
    if (!request) {
        handleError(ZVRErrorCodeNetworkInvalidURL, std::move(queue), std::move(handler));
        return std::nullopt;
    }
    // Header values that are not strings are skipped without an error.
    for (const auto& entry : headers)
        if (const std::string* value = entry.value.asString())
            request->setValue(*value, entry.key);
    return run(*request, false, std::move(queue), usingBackgroundSession, std::move(handler));
}

std::optional<std::string> ZVRNetwork::run(const platform::URLRequest& request, bool post,
    std::shared_ptr<platform::DispatchQueue> queue, bool background, CompletionHandler handler)
{
    auto session = ZVRNetworkURLSession::make(weak_from_this());
    session->setBackgroundNetworkEnabled(background);
    if (!queue)
        queue = platform::DispatchQueue::main();
    std::weak_ptr<ZVRNetwork> weak = weak_from_this();
    // Kept before the request starts: a reply may arrive before the identifier is returned.
    requests_.setObject(session, session->sessionID());
    // Holds the network weakly, so an outstanding request does not keep it alive; once the network
    // is gone, a late reply is dropped and the handler is not called.
    auto done = [weak, queue, handler](const std::optional<platform::HTTPURLResponse>& response,
                    const std::optional<platform::Data>& data, const std::string& sessionID,
                    const std::optional<platform::Error>& error) {
        auto self = weak.lock();
        if (!self)
            return;
        queue->async([self, handler, response, data, sessionID, error] {
            // Removed before the handler runs, so a handler that asks hasUploadInProgress does not
            // count its own request.
            self->requests_.removeObjectForKey(sessionID);
            if (handler)
                handler(response, data, error);
        });
    };
    std::optional<std::string> identifier = post ? session->sessionIDFromAsyncPOSTRequest(request, done)
                                                 : session->sessionIDFromAsyncGETRequest(request, done);
    if (!identifier) {
        // The entry was stored before the start, so a request that did not start must be taken out
        // here, or hasUploadInProgress would stay true.
        requests_.removeObjectForKey(session->sessionID());
        return std::nullopt;
    }
    zvrNetwork_logWithLevel(ZVRNetworkLogLevel::Debug, post ? "Uploading data. Host" : "Downloading data. Host", request.url());
    return identifier;
}

} // namespace zvr
