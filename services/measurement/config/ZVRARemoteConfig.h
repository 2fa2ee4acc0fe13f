#pragma once
// ZVRARemoteConfig: the measurement engine's tunables as the measurement service configures them. A
// configuration (ACPMeasurementConfig) holds named settings as text, per-event configuration and
// audience definitions; every getter answers its setting's default whenever the configuration says
// nothing valid. Durations arrive in milliseconds and are answered in seconds; a value outside its
// bounds falls back to the default rather than being clamped, so a typing slip on the service side
// cannot push the engine to an extreme.
//
// Setting texts are read in the C locale ("1.000" is one, never a thousand), whatever the device's
// language says.
//
// Thread: the setting getters, the event configuration and `version` from any thread (they go
// through locked caches); everything touching the database on the engine's worker queue.

#include "platform/core/Value.h"
#include "services/core/ZVRNetworkTypes.h"
#include "services/measurement/proto/config.pb.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class ZVRADatabase;

class ZVRARemoteConfig {
public:
    static constexpr const char* kPlatform = "ios";

    // One instance per process with no app id and no database: every setting at its default.
    static std::shared_ptr<ZVRARemoteConfig> defaultInstance();
    // Nothing (logged) without an app id or a database. Loads the stored configuration.
    static std::shared_ptr<ZVRARemoteConfig> initWithVAVAppID(const std::string& appID, const std::shared_ptr<ZVRADatabase>& database);
    // Applies `config` (stores it) when given, else loads the stored one.
    static std::shared_ptr<ZVRARemoteConfig> initWithVAVAppID(const std::string& appID, const std::shared_ptr<ZVRADatabase>& database,
        const std::optional<measurement::ACPMeasurementConfig>& config);

    const std::string& appIDFromVAV() const { return appIDFromVAV_; }
    bool isDefaultInstance() const { return isDefaultInstance_; }

    // Stores `config` in the database and makes it current; false (logged) for the default instance,
    // another app id or a failed store. Worker queue.
    bool updateACPMeasurementConfig(const measurement::ACPMeasurementConfig& config);
    // The stored configuration, or nothing (logged). Worker queue.
    std::optional<measurement::ACPMeasurementConfig> ACPMeasurementConfigFromDatabase();

    std::optional<measurement::ACPEventConfig> eventConfigWithName(std::string_view name) const;
    bool isEventBlacklisted(std::string_view name) const;
    bool isEventCustomConversion(std::string_view name) const;
    // The time of the last successful fetch, 0 when none: the stored one, or a later one this launch
    // could not store. Worker queue.
    double lastRemoteConfigUpdateTimestamp();
    // Keeps `timestamp` as the last fetch for this launch, for a store that could not take it: the
    // configuration then stays fresh for its cache time instead of being fetched again at once, and
    // again. Worker queue.
    void rememberFetchTimeNotStored(double timestamp) { fetchTimeNotStored_ = timestamp; }
    // Whether the last successful fetch is at least remoteConfigCacheTimeInterval old. Worker queue.
    bool isExpired();
    // The configuration's version, -1 when none.
    std::int64_t version() const;
    // Whether a configuration is in use (read from the store, or fetched and stored): without one, a
    // fetch must ask for the whole body, whatever an earlier store answered to.
    bool hasConfiguration() const;
    // "<service>/config/app/<app id>?app_instance_id=…&platform=…&vav_version=…"; nothing (logged)
    // for an empty app instance id or platform.
    std::optional<std::string> remoteConfigURLWithAppInstanceID(const std::string& appInstanceID, const std::string& platform,
        std::int64_t vavVersion) const;

    double uploadingBackoffInterval() const;
    std::int32_t maxAudienceCount() const;
    std::int32_t maxFiltersPerAudience() const;
    std::int32_t maxFilterResultCount() const;
    std::int32_t maxParametersPerFilter() const;
    double databaseDeleteStaleBundlesInterval() const;
    double adIDCacheTime() const;
    double maxQueueTime() const;
    double monitoringSamplePeriod() const;
    bool isNetworkBackgroundSessionEnabled() const;
    double networkTimeout() const;
    double sessionDefaultMinimumInterval() const;
    double sessionDefaultTimeoutInterval() const;
    double sessionEventUserEngagementInterval() const;
    bool uploadWhenAppInBackgroundEnabled() const;
    std::int32_t maxConversionsPerDay() const;
    std::int32_t maxEventsPerDay() const;
    std::int32_t maxPublicEventsPerDay() const;
    std::int32_t maxErrorEventsPerDay() const;
    std::int32_t maxTrackedCurrencies() const;
    std::int32_t maxEventsStored() const;
    double uploadingInterval() const;
    double uploadingInitialDelayInterval() const;
    std::int64_t uploadMaxBundlesLimit() const;
    std::int64_t uploadMaxEventsPerBundle() const;
    std::int64_t uploadMaxSizeLimitBytes() const;
    std::int32_t uploadingRetryCount() const;
    double uploadingRetryInterval() const;
    // Read through the same thousandths conversion as the durations, as the service defines it: a
    // configured "5000" gives 5, and "100" gives 0.1, which is below the minimum and so the default.
    std::int32_t maxBundlesCreatedPerIteration() const;
    std::int32_t maxRealtimeEventCountPerDay() const;
    double uploadingRealTimeInterval() const;
    bool blacklistInternal() const;
    bool blacklistPublic() const;
    double remoteConfigCacheTimeInterval() const;

    // The validated number of a setting: the cached one, else the parsed text (divided by 1000 when
    // `thousandths`), else the default; cached afterwards. Nothing for an empty key.
    std::optional<double> numberFromCacheWithKey(std::string_view key, double defaultValue, double maxValue, double minValue,
        bool thousandths) const;
    double timeIntervalInSecondsFromCacheWithKey(std::string_view key, double defaultValue, double maxValue, double minValue) const;
    std::int32_t intValueFromCacheWithKey(std::string_view key, std::int32_t defaultValue, std::int32_t maxValue, std::int32_t minValue) const;
    std::int64_t int64ValueFromCacheWithKey(std::string_view key, std::int64_t defaultValue, std::int64_t maxValue, std::int64_t minValue) const;
    std::int64_t int64ValueFromCacheWithKey(std::string_view key, std::int64_t defaultValue) const;

private:
    ZVRARemoteConfig(std::string appID, std::weak_ptr<ZVRADatabase> database, bool isDefaultInstance)
        : appIDFromVAV_(std::move(appID)), database_(std::move(database)), isDefaultInstance_(isDefaultInstance) {}
    void parseRemoteConfigFromMeasurementConfig(const measurement::ACPMeasurementConfig& config);
    bool isSwitchOn(std::string_view key, double defaultValue) const;

    const std::string appIDFromVAV_;
    const std::weak_ptr<ZVRADatabase> database_;
    const bool isDefaultInstance_;
    double fetchTimeNotStored_ = 0; // worker queue

    mutable std::mutex configMutex_;
    std::optional<measurement::ACPMeasurementConfig> remoteConfigProto_;
    // Key → the configuration's text until first read, then the validated number.
    mutable zvr::ZVRMutableDictionary<std::string, platform::Value> cachedValueByRemoteConfigKeys_;
    zvr::ZVRMutableDictionary<std::string, measurement::ACPEventConfig> cachedEventConfigByEventName_;
};
