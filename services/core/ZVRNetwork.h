#pragma once
// ZVRNetwork: the HTTP entry point of the service libraries. A POST gzips its payload and carries
// "Content-Encoding: gzip", "Content-Type: application/x-www-form-urlencoded" and the compressed
// length; a GET sends the caller's headers. Each request runs in its own ZVRNetworkURLSession; the
// outstanding ones are kept by session identifier until their handler is queued. A reachability
// checker tells whether the network is connected.
//
// Lines go to the logger delegate when one is set, else to the platform log (debug lines only in
// debug mode).
//
// Thread: start requests from any thread; handlers run on the given queue (main when none). The
// reachability checker lives on the main run loop.

#include "platform/core/DispatchQueue.h"
#include "services/core/ZVRNetworkURLSession.h"
#include "services/core/ZVRReachabilityChecker.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace zvr {

// The host whose reachability the facade watches.
inline constexpr std::string_view kZVRNetworkReachabilityHost = "app-measurement.ze-weather.example";

class ZVRNetwork : public ZVRReachabilityDelegate,
                   public ZVRNetworkLoggerDelegate,
                   public std::enable_shared_from_this<ZVRNetwork> {
public:
    using CompletionHandler = std::function<void(const std::optional<platform::HTTPURLResponse>& response,
        const std::optional<platform::Data>& data, const std::optional<platform::Error>& error)>;

    // Nothing when the reachability checker does not start. `api` replaces the platform's
    // reachability operations (tests).
    static std::shared_ptr<ZVRNetwork> make(
        std::string reachabilityHost = std::string(kZVRNetworkReachabilityHost), std::optional<ZVRReachabilityApi> api = std::nullopt);
    ~ZVRNetwork() override;

    std::optional<std::string> postURL(const std::string& url, const platform::Data& payload,
        std::shared_ptr<platform::DispatchQueue> queue, bool usingBackgroundSession, CompletionHandler handler);
    std::optional<std::string> getURL(const std::string& url, const platform::Dictionary& headers,
        std::shared_ptr<platform::DispatchQueue> queue, bool usingBackgroundSession, CompletionHandler handler);
    static void handleEventsForBackgroundURLSessionID(const std::string& identifier, std::function<void()> completionHandler)
    {
        ZVRNetworkURLSession::handleEventsForBackgroundURLSessionID(identifier, std::move(completionHandler));
    }

    bool hasUploadInProgress() const { return requests_.count() > 0; }
    bool isNetworkConnected() const { return connected_; }
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
    bool isDebugModeEnabled() const { return debugMode_; }
    void setDebugModeEnabled(bool enabled) { debugMode_ = enabled; }
    void setReachabilityDelegate(std::weak_ptr<ZVRNetworkReachabilityDelegate> delegate);
    std::shared_ptr<ZVRNetworkReachabilityDelegate> reachabilityDelegate() const;
    void setLoggerDelegate(std::weak_ptr<ZVRNetworkLoggerDelegate> delegate);
    ZVRReachabilityChecker& reachabilityChecker() { return *checker_; }

    void reachabilityStatusChanged(ZVRReachabilityChecker& checker, ZVRReachabilityStatus status) override;

    using ZVRNetworkLoggerDelegate::zvrNetwork_logWithLevel;
    void zvrNetwork_logWithLevel(
        ZVRNetworkLogLevel level, std::string_view message, const std::vector<std::string>& contexts) override;

private:
    ZVRNetwork() = default;
    // The request for `url` with the time-out (60 s when 0), ignoring local cache data; nothing for
    // an empty URL.
    std::optional<platform::URLRequest> requestForURL(const std::string& url) const;
    void handleError(std::int64_t code, std::shared_ptr<platform::DispatchQueue> queue, CompletionHandler handler);
    std::optional<std::string> run(const platform::URLRequest& request, bool post, std::shared_ptr<platform::DispatchQueue> queue,
        bool background, CompletionHandler handler);

    std::shared_ptr<ZVRReachabilityChecker> checker_;
    ZVRMutableDictionary<std::string, std::shared_ptr<ZVRNetworkURLSession>> requests_;
    std::atomic<double> timeoutInterval_ = 60;
    std::atomic<bool> connected_ = false;
    std::atomic<bool> debugMode_ = false;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<ZVRNetworkReachabilityDelegate> reachabilityDelegate_;
    std::weak_ptr<ZVRNetworkLoggerDelegate> loggerDelegate_;
};

} // namespace zvr
