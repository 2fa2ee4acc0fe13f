#pragma once
// RMCConfigFetch: one fetch, from the caller's request to its completion. It decides locally first —
// a fresh cache, a fetch already in flight, the throttle — and otherwise refreshes the instance-id
// token (retrying a busy token service after 5, 10 and 15 seconds), takes the device check-in and the
// measurement engine's user properties, posts the gzip'd request to "/config", and applies the reply.
//
// A reply counts only when it arrives with a 2xx status and a body that inflates and parses; anything
// else is a failure (status 2, error 8003) that leaves the layers and the internal metadata as they
// were. Failures are throttled by their own list even before the first success. Every attempt ends
// with exactly one completion, on the main queue.
//
// Thread: call from any thread. Every step that changes the content or the settings runs as barrier
// work on the lock queue (ZVRRemoteConfig's queue) holding the state lock exclusively; the request is
// built holding it shared.

#include "platform/core/DispatchQueue.h"
#include "platform/core/Error.h"
#include "platform/net/UploadOutcome.h"
#include "services/remoteconfig/RMCConfigAnalytics.h"
#include "services/remoteconfig/RMCConfigContent.h"
#include "services/remoteconfig/RMCConfigSettings.h"
#include "services/remoteconfig/RMCConfigTransport.h"
#include "services/remoteconfig/RMCInstanceID.h"

#include <functional>
#include <memory>
#include <shared_mutex>

namespace zvr {

inline constexpr std::string_view kRMCConfigErrorDomain = "no.ze.weather.RemoteConfig.fetch";
inline constexpr std::string_view kRMCThrottledEndTimeKey = "error_throttled_end_time_seconds";
inline constexpr std::string_view kRMCConfigEndpointName = "remoteconfig.fetch";
inline constexpr std::string_view kRMCConfigEndpointDefault = "https://remoteconfig.ze-weather.example/config";
// Replies beyond these sizes are refused (a failure), so a hostile or broken reply cannot exhaust memory.
inline constexpr std::size_t kRMCMaximumReplyBytes = std::size_t{1} << 20;
inline constexpr std::size_t kRMCMaximumInflatedReplyBytes = std::size_t{8} << 20;
inline constexpr int kRMCMaximumTokenRetries = 3;

class RMCConfigFetch : public std::enable_shared_from_this<RMCConfigFetch> {
public:
    using Completion = std::function<void(int status, std::optional<platform::Error> error)>;

    RMCConfigFetch(std::shared_ptr<RMCConfigContent> content, std::shared_ptr<RMCConfigSettings> settings,
        std::shared_ptr<platform::DispatchQueue> lockQueue, std::shared_ptr<std::shared_mutex> stateLock,
        std::shared_ptr<RMCConfigTransport> transport);

    void fetchAllConfigsWithExpirationDuration(double expirationSeconds, Completion completion);

    // The parsed reply, or nothing when the bytes do not inflate (within the cap) or parse.
    static std::optional<RMCConfigFetchResponse> parseReply(const platform::Data& body);
    // Whether the reply carries a configuration (Sent) or the fetch failed (RetryLater, spaced out
    // by the fetch throttle).
    static platform::UploadOutcome outcomeForReply(const RMCConfigReply& reply);
    static platform::Error fetchError(int code, platform::Dictionary userInfo = {});

private:
    struct Attempt;
    void refreshInstanceIDTokenAndFetchCheckInInfo(std::shared_ptr<Attempt> attempt);
    void fetchCheckinInfo(std::shared_ptr<Attempt> attempt);
    void fetchWithUserProperties(std::shared_ptr<Attempt> attempt);
    void sendRequest(std::shared_ptr<Attempt> attempt, const platform::Dictionary& userProperties);
    void handleReply(std::shared_ptr<Attempt> attempt, RMCConfigReply reply);
    // On the lock queue: records a failure and completes the attempt with status 2.
    void fail(const std::shared_ptr<Attempt>& attempt);
    // Runs `task` as barrier work on the lock queue with the state lock held.
    void barrier(std::function<void()> task);
    static void complete(const std::shared_ptr<Attempt>& attempt, int status, std::optional<platform::Error> error);

    std::shared_ptr<RMCConfigContent> content_;
    std::shared_ptr<RMCConfigSettings> settings_;
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    std::shared_ptr<std::shared_mutex> stateLock_;
    std::shared_ptr<RMCConfigTransport> transport_;
    RMCConfigAnalytics analytics_;
};

} // namespace zvr
