#pragma once
// Retries of event uploads and the kit's repeating timer.
//
// TLYNetworkRetryHandler decides, for every finished upload, whether to send the file again, and
// whether a file that is not sent again may be deleted. Statuses are read by the kit's table,
// kTLYNetworkStatusRules below (the kit host's row groups, HBRNetworkResponseHandler.h), row by row:
//   status or outcome                                   retried   file when not retried
//   a Success row (sent)                                no        deleted
//   a ClientError row (refused for good)                no        deleted
//   a status no row holds (Other)                       no        deleted
//   a cancelled transfer                                no        deleted
//   a Retryable or RateLimited row                      yes       kept once the retries are spent
//   a time-out or any other transport failure
//     (offline, refused, TLS)                           yes       kept once the retries are spent
// An answer the service gave is final unless it asks to be asked again: sending the same file
// after a 203 or a redirect gets the same answer, so it goes. Only the failures that say nothing
// reached the service keep the file, and the next launch sends it: events rotated while offline
// are never thrown away.
// The statuses, the back-off and the retry limit are TLYNetworkRetryHandler::kRetryPolicy: the
// n-th retry of a file waits jitter × max(Retry-After, 2)^n seconds, jitter uniform in [0.9, 1.1),
// capped at a day so that no server value can park a file for longer or overflow.
// Delays run on the injectable clock; the retry is then answered on the global queue (the caller
// hops back to its own queue).
//
// Certificate pinning is not decided here: the uploader's session trusts only the pinned roots,
// whatever the kit host's debug switch says.
//
// TLYTimer repeats a block on an operation queue; releasing the timer stops it.
//
// Thread: the retry handler and its back-off timers are used on the event queue only. TLYTimer may
// be made and released on any thread.

#include "services/kithost/HBRNetworkResponseHandler.h"

#include "platform/core/DispatchTimerSource.h"
#include "platform/core/Error.h"
#include "platform/core/OperationQueue.h"
#include "platform/net/Backoff.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/UploadOutcome.h"
#include "platform/net/URLRequest.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

inline constexpr const char* kTLYNetworkRetryHandlerIdentifierKey = "TLYNetworkRetryHandlerIdentifier";

enum TLYNetworkErrorCode : std::int64_t {
    TLYNetworkErrorRetryLimitReached = -6,
    TLYNetworkErrorNoIdentifier = -7,
};

// What to do with a finished upload.
struct TLYRetryDecision {
    bool retry = false;
    // When not retried: whether the file may be deleted (sent, or refused for good).
    bool deleteFile = true;
    std::optional<platform::Error> error;
};

// The back-off of one file's retries, kept per file by the retry handler: it counts the retries and
// computes each one's delay by the handler's policy, with this timer's jitter coefficient; the
// caller's scheduler does the waiting.
class TLYBackoffTimer {
public:
    using Scheduler = std::function<void(double delaySeconds, std::function<void()> block)>;
    // 0.1 as the single-precision number it always was stored as.
    static constexpr double kDefaultJitterCoefficient = static_cast<double>(0.1f);

    explicit TLYBackoffTimer(double initialValue = 0.0, double jitterCoefficient = kDefaultJitterCoefficient);
    // The back-off draws from this timer's own generator.
    TLYBackoffTimer(const TLYBackoffTimer&) = delete;
    TLYBackoffTimer& operator=(const TLYBackoffTimer&) = delete;

    static bool jitterCoefficientIsValid(double coefficient) { return coefficient >= 0.0 && coefficient < 1.0; }
    // jitter × max(initialValue, 2)^max(retryCount, 1), capped as the policy says; a non-finite base
    // counts as 2.
    static double computeDelay(double initialValue, std::uint64_t retryCount, double jitter);

    // Counts one more retry and hands `block` to `scheduler` with the delay; returns the delay.
    double executeBlockAfterNextInterval(std::function<void()> block, const Scheduler& scheduler);
    // In [1 - k, 1 + k); k falls back to the default when the stored one is not valid.
    double generateRandomJitter();
    double randomDoubleWithMin(double min, double max);

    double initialValue() const { return initialValue_; }
    double jitterCoefficient() const { return jitterCoefficient_; }
    std::uint64_t retryCount() const { return backoff_.failureCount(); }
    void seed(std::uint64_t value) { random_.seed(value); }

private:
    double validJitterCoefficient() const;

    double initialValue_;
    double jitterCoefficient_;
    std::mt19937_64 random_{std::random_device{}()};
    platform::Backoff backoff_;
};

// The event kit's statuses, read as the table at the top of this file says.
inline constexpr auto kTLYNetworkStatusRules = hbrStatusRules(kHBRAnsweredRows, kHBRRefusedRows, kHBRRetriedRows);

class TLYNetworkRetryHandler {
public:
    // The event kit's rule. The back-off is the power form: the server's Retry-After (2 s when it gives
    // none or less) grown by itself with each retry of the file, jittered by the file's timer (0.1 by
    // default) and capped at a day. With the limit of 10, retries are scheduled while the file's count
    // is at most 10: eleven in all.
    static constexpr HBRRetryPolicy kRetryPolicy{
        .statusRules = kTLYNetworkStatusRules,
        .otherwise = HBRNetworkResponseType::Other,
        .backoff = {.initialDelay = 1.0,
            .factor = 2.0,
            .maximumDelay = 86400.0,
            .jitterMin = 1.0 - TLYBackoffTimer::kDefaultJitterCoefficient,
            .jitterMax = 1.0 + TLYBackoffTimer::kDefaultJitterCoefficient,
            .retryAfter = platform::BackoffPolicy::RetryAfter::Power},
        .retryLimit = 10,
    };
    static constexpr std::uint64_t kDefaultMaxRetries = kRetryPolicy.retryLimit;
    using Completion = std::function<void(const TLYRetryDecision& decision)>;

    // `scheduler` runs delayed retries; by default the global queue on the injectable clock.
    explicit TLYNetworkRetryHandler(TLYBackoffTimer::Scheduler scheduler = {});

    // How the event kit reads a finished upload: the kit host's status rules, except that every
    // transport failure but a cancelled task is RetryLater.
    static platform::UploadOutcome outcomeForUpload(const platform::URLRequest& request,
        const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error);
    // The event kit's scheduler. Sent, Refused or Unexpected: delete; RetryLater: retried after the
    // back-off. Answers at once for a final outcome, or after the back-off for a retry. With the default
    // maximum of 10, retries are scheduled while the count is at most 10 (eleven in all); the next
    // one wanted is refused with -6.
    void handleCompletedRequest(const platform::URLRequest& request, const std::optional<platform::HTTPURLResponse>& response,
        const std::string& identifier, const std::optional<platform::Error>& error, Completion completion,
        std::uint64_t maxRetries = kDefaultMaxRetries);
    // The upload of `identifier` is over: its back-off is forgotten.
    void finishedIdentifier(const std::string& identifier) { retryTimerMap_.erase(identifier); }

    static double retryValueForResponse(const std::optional<platform::HTTPURLResponse>& response);
    // Nothing for an empty identifier; an existing timer keeps its first value and count.
    TLYBackoffTimer* timerForIdentifier(const std::string& identifier, double initialRetryValue);
    static platform::Error errorWithCode(std::int64_t code, const std::string& identifier,
        const platform::URLRequest& request, const std::optional<platform::Error>& handlerError);

    std::size_t timerCount() const { return retryTimerMap_.size(); }

private:
    TLYBackoffTimer::Scheduler scheduler_;
    std::map<std::string, std::unique_ptr<TLYBackoffTimer>> retryTimerMap_;
};

class TLYTimer {
public:
    // Starts at once: first after `timeInterval`, then every `timeInterval`, with a leeway of a tenth.
    // Each firing adds `block` to `queue`. Requires: timeInterval > 0.
    TLYTimer(double timeInterval, std::shared_ptr<platform::OperationQueue> queue, std::string timerIdentifier,
        std::function<void()> block);
    ~TLYTimer();
    TLYTimer(const TLYTimer&) = delete;
    TLYTimer& operator=(const TLYTimer&) = delete;

    double timeInterval() const { return timeInterval_; }
    double tolerance() const { return timeInterval_ / 10.0; }
    const std::string& timerIdentifier() const { return timerIdentifier_; }

private:
    const double timeInterval_;
    const std::string timerIdentifier_;
    std::shared_ptr<platform::DispatchTimerSource> timerSource_;
};
