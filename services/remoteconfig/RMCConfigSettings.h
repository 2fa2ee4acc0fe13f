#pragma once
// RMCConfigSettings: everything a fetch needs besides the value layers — the fetch history behind the
// throttling rule, the last status and error, the apply and set-defaults times, the device context of
// the last success, the custom variables, the service's internal metadata (limits and time-outs),
// the identity values — and the building of the next request.
//
// Persisted in fetch_metadata (one row, replaced whole in one transaction) and internal_metadata.
// Times are seconds since 1970 on the injectable clock.
//
// Thread: not locked; used only from work on ZVRRemoteConfig's queue (barrier work for changes).
// The internal metadata is loaded at creation, before any fetch can read it.

#include "services/remoteconfig/RMCConfigDBManager.h"
#include "services/remoteconfig/proto/rmc_config.pb.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zvr {

using rmc::config::RMCConfigFetchRequest;

enum RMCConfigFetchStatus : int {
    RMCConfigFetchStatusNoFetchYet = 0,
    RMCConfigFetchStatusSuccess = 1,
    RMCConfigFetchStatusFailure = 2,
    RMCConfigFetchStatusThrottled = 3,
};

enum RMCConfigErrorCode : int {
    RMCConfigErrorCodeSuccess = 8001,
    RMCConfigErrorCodeThrottled = 8002,
    RMCConfigErrorCodeFailure = 8003,
};

inline constexpr std::string_view kRMCDeveloperModeKey = "_rmc_developer";
inline constexpr std::string_view kRMCThrottlingSuccessRate = "throttling_success_rate";
inline constexpr std::string_view kRMCThrottlingSuccessInterval = "throttling_success_interval_seconds";
inline constexpr std::string_view kRMCThrottlingFailureRate = "throttling_failure_rate";
inline constexpr std::string_view kRMCThrottlingFailureInterval = "throttling_failure_interval_seconds";
inline constexpr std::string_view kRMCHTTPReadTimeout = "http_read_timeout_millis";
inline constexpr std::string_view kRMCHTTPConnectionTimeout = "http_connection_timeout_millis";
inline constexpr std::string_view kRMCAllPackagesPrefix = "all_packages";

class RMCConfigSettings {
public:
    RMCConfigSettings(std::shared_ptr<RMCConfigDBManager> database, std::string bundleIdentifier);

    // Takes the stored row's fields; returns the row (the caller takes "digest_per_ns" from it).
    platform::Dictionary loadConfigFromMetadataTable();
    // Replaces the bundle-specific internal metadata with the response's.
    void updateInternalContentWithResponse(const rmc::config::RMCConfigFetchResponse& response);
    // Records a finished fetch and rewrites the row.
    void updateMetadata(bool success, std::map<std::string, std::string> namespaceToDigest);
    void updateFetchTimeWithSuccessFetch(bool success);
    void updateMetadataTable();
    RMCConfigFetchRequest nextRequestWithUserProperties(const platform::Dictionary& userProperties) const;

    // Throttling.
    bool hasCachedData() const { return !successFetchTimes_.empty(); }
    bool isCachedDataFresh() const;
    double cachedDataThrottledEndTimestamp() const;
    static double dataThrottledEndTimeForTimes(const std::vector<double>& times, std::int32_t rate, double window, double now);
    std::int32_t internalMetadataValueForKey(std::string_view key, std::int32_t minValue, std::int32_t maxValue,
        std::int32_t defaultValue) const;
    std::int32_t successRate() const;
    std::int32_t failureRate() const;
    // The read and connection time-outs, in whole seconds.
    double readTimeout() const;
    double connectionTimeout() const;

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    double lastFetchTimeInterval() const { return lastFetchTimeInterval_; }
    const std::vector<double>& successFetchTimes() const { return successFetchTimes_; }
    const std::vector<double>& failureFetchTimes() const { return failureFetchTimes_; }
    const platform::Dictionary& deviceContext() const { return deviceContext_; }
    const std::map<std::string, std::string>& customVariables() const { return customVariables_; }
    void setCustomVariables(std::map<std::string, std::string> variables);
    const std::map<std::string, platform::Data>& internalMetadata() const { return internalMetadata_; }
    void setInternalMetadata(std::map<std::string, platform::Data> metadata) { internalMetadata_ = std::move(metadata); }
    const std::map<std::string, std::string>& namespaceToDigest() const { return namespaceToDigest_; }
    void setNamespaceToDigest(std::map<std::string, std::string> digests) { namespaceToDigest_ = std::move(digests); }
    int lastFetchStatus() const { return lastFetchStatus_; }
    void setLastFetchStatus(int status) { lastFetchStatus_ = status; }
    int lastFetchError() const { return lastFetchError_; }
    void setLastFetchError(int error);
    double lastApplyTimeInterval() const { return lastApplyTimeInterval_; }
    void setLastApplyTimeInterval(double time);
    double lastSetDefaultsTimeInterval() const { return lastSetDefaultsTimeInterval_; }
    void setLastSetDefaultsTimeInterval(double time);
    bool hasFetched() const { return hasFetched_; }
    void setHasFetched(bool fetched) { hasFetched_ = fetched; }
    double expirationInSeconds() const { return expirationInSeconds_; }
    void setExpirationInSeconds(double seconds) { expirationInSeconds_ = seconds < 0 ? 0 : seconds; }

    // Identity values for the request. The check-in secret is never logged or stored.
    std::optional<std::string> deviceAuthID, secretToken, deviceDataVersion, configInstanceID, configInstanceIDToken,
        VAVProjectIdentifier, senderID;

    static double now();

private:
    std::shared_ptr<RMCConfigDBManager> database_;
    std::string bundleIdentifier_;
    double lastFetchTimeInterval_ = 0;
    std::vector<double> successFetchTimes_;
    std::vector<double> failureFetchTimes_;
    platform::Dictionary deviceContext_;
    std::map<std::string, std::string> customVariables_;
    std::map<std::string, platform::Data> internalMetadata_;
    std::map<std::string, std::string> namespaceToDigest_;
    int lastFetchStatus_ = RMCConfigFetchStatusNoFetchYet;
    int lastFetchError_ = 0;
    double lastApplyTimeInterval_ = 0;
    double lastSetDefaultsTimeInterval_ = 0;
    bool hasFetched_ = false;
    double expirationInSeconds_ = 43200;
};

} // namespace zvr
