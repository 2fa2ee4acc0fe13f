#pragma once
// HBRNetworkClient: the kit host's HTTP client. It starts data and download tasks on one URL session,
// lets HBRNetworkResponseHandler decide after each attempt whether the outcome may be retried, waits
// an exponentially growing, jittered delay between attempts, and gives up with error -6 once the
// caller's retry limit is spent. A request makes at most limit + 1 attempts; its handler is called
// exactly once.
//
// Delays run on the injectable clock (DispatchQueue::after), so tests step through them by hand.
// Which outcomes are retried, how long each retry waits and how many there are is kRetryPolicy.
//
// The session comes from the kit host's URL-session layer (MDYURLSession), as the kits' do: the
// platform's session where the system has that interface, else a compatibility session, which loads
// on the main run loop. Either way its connections verify servers with the pinner's roots and cap
// replies at the settings size.
//
// With pinned certificates every server-trust decision of the session goes through the pinner; no
// debug switch turns that off. A client made with an empty list refuses every server.
//
// Thread: any. Handlers run on the session's delegate queue (the given queue, or the session's own;
// a compatibility session's handlers run on their task's own queue) or, after a retry, on the global
// queue; error -3 (no task) is reported on the caller's thread.

#include "services/kithost/HBRCertificatePinner.h"
#include "services/kithost/HBRNetworkResponseHandler.h"

#include "services/kithost/MDYURLSession.h"

#include "platform/core/DispatchQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class HBRNetworkClient : public std::enable_shared_from_this<HBRNetworkClient> {
public:
    using DataCompletion = std::function<void(const platform::Data& data,
        const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error)>;
    using DownloadCompletion = std::function<void(const std::optional<std::string>& location,
        const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error)>;

    // The kit host client's rule. Retried: the Retryable and RateLimited rows of its table
    // (kHBRNetworkStatusRules, HBRNetworkResponseHandler.h) and a transport time-out. The wait before
    // the retry that follows try n (the first try is 0) is jitter × max(Retry-After, 2)^max(n, 1), jitter
    // uniform in [0.9, 1.1) (as the single-precision numbers they always were), and never longer than
    // an hour: Retry-After is already clamped, and the power is bounded before the jitter too, so the
    // jitter still spreads clients at the bound. 10 retries (11 attempts) unless the caller names its
    // own limit.
    static constexpr HBRRetryPolicy kRetryPolicy{
        .statusRules = kHBRNetworkStatusRules,
        .otherwise = HBRNetworkResponseType::Other,
        .backoff = {.initialDelay = 1.0,
            .factor = HBRNetworkResponseHandler::kDefaultRetryAfterSeconds,
            .maximumDelay = 3600.0,
            .capGrowth = platform::BackoffPolicy::CapGrowth::Yes,
            .jitterMin = static_cast<double>(0.9f),
            .jitterMax = static_cast<double>(1.1f),
            .retryAfter = platform::BackoffPolicy::RetryAfter::Power},
        .retryLimit = 10,
    };
    static constexpr unsigned kDefaultRetryLimit = kRetryPolicy.retryLimit;
    static constexpr double kMaximumDelaySeconds = kRetryPolicy.backoff.maximumDelay;

    static std::shared_ptr<HBRNetworkClient> create(std::shared_ptr<platform::DispatchQueue> queue = nullptr,
        std::optional<std::vector<platform::Data>> pinnedCertificates = std::nullopt);
    // `pinner`, when given, decides server trust on top of the configuration's own. A compatibility
    // configuration is copied, not changed. Nothing when no session could be made (a null
    // compatibility configuration).
    static std::shared_ptr<HBRNetworkClient> createWithSessionConfiguration(MDYAnySessionConfiguration configuration,
        std::shared_ptr<platform::DispatchQueue> queue, std::shared_ptr<HBRCertificatePinner> pinner);
    ~HBRNetworkClient();

    void startDataTaskWithRequest(const platform::URLRequest& request, DataCompletion completionHandler);
    void startDataTaskWithRequest(const platform::URLRequest& request, unsigned retryLimit, DataCompletion completionHandler);
    void startDataTaskWithRequest(const platform::URLRequest& request, unsigned retryLimit, unsigned tries,
        DataCompletion completionHandler);
    void startDownloadTaskWithRequest(const platform::URLRequest& request, DownloadCompletion completionHandler);
    void startDownloadTaskWithRequest(const platform::URLRequest& request, unsigned retryLimit,
        DownloadCompletion completionHandler);
    void startDownloadTaskWithRequest(const platform::URLRequest& request, unsigned retryLimit, unsigned tries,
        DownloadCompletion completionHandler);

    void invalidateAndCancel();

    double computeDelayForResponse(const std::optional<platform::HTTPURLResponse>& response, unsigned withRetryCount);
    void runAfterRetryValueFromResponse(const std::optional<platform::HTTPURLResponse>& response, unsigned attempts,
        std::function<void()> block);
    double generateRandomJitter();
    double randomDoubleWithMin(double min, double max);
    // Makes the jitter sequence repeatable.
    void seedJitter(std::uint64_t seed);
    // Where retries wait; by default the global queue's after(), which runs on the injectable clock.
    using RetryScheduler = std::function<void(double delaySeconds, std::function<void()> block)>;
    void setRetryScheduler(RetryScheduler scheduler);

    const std::shared_ptr<HBRCertificatePinner>& certPinner() const { return certPinner_; }
    // Never null in a client that was made.
    const MDYAnySession& session() const { return session_; }

private:
    HBRNetworkClient() = default;

    // What a finished attempt leads to: `deliver(outcome)` with the attempt's answer, `deliver` of the
    // retry-limit error once the tries are used up, or `again()` after the back-off.
    using Deliver = std::function<void(bool answered, const std::optional<platform::Error>& outcome)>;
    void finishAttempt(const platform::URLRequest& request, const std::optional<platform::HTTPURLResponse>& response,
        const std::optional<platform::Error>& error, unsigned retryLimit, unsigned tries, const Deliver& deliver,
        std::function<void()> again);

    std::shared_ptr<HBRCertificatePinner> certPinner_;
    MDYAnySession session_;
    std::mutex randomMutex_;
    unsigned short randomState_[3] = {0x330e, 0, 0};
    RetryScheduler scheduler_;
};
