/*
 * Holds the measurement configuration of one app and answers typed questions about it. A
 * configuration comes from the database or from a caller, is kept whole under configMutex_, and is
 * then split into two caches: setting texts by key and event configurations by event name. The
 * getters at the end each name a key, a default and a range, and go through
 * numberFromCacheWithKey, which turns a text into a checked number on first use and stores the
 * number back. The remaining methods decide whether the configuration has expired and build the
 * URL to fetch a new one.
 */
#include "services/measurement/config/ZVRARemoteConfig.h"

#include "platform/core/Clock.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "services/measurement/support/Dictionary+ZVRNSDictionaryQuery.h"
#include "services/measurement/model/ZVRADataTypeValidator.h"
#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/diagnostics/ZVRAErrorEvents.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <cmath>

using platform::Value;

namespace {

constexpr const char* kConfigEndpointKey = "measurement.config";
constexpr const char* kConfigDefaultAddress = "https://app-measurement.ze-weather.example/config/app/";

// The int64 of a parsed number, or nothing when it lies outside int64.
std::optional<std::int64_t> truncatedInt64(double number)
{
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well. The upper bound is 2^63, one more than the largest int64, and casting a
    // double outside the range would be undefined behaviour.
    if (!(number > -9223372036854775808.0 && number < 9223372036854775808.0))
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

} // namespace

std::shared_ptr<ZVRARemoteConfig> ZVRARemoteConfig::defaultInstance()
{
    // The default instance has no app ID and no database. updateACPMeasurementConfig refuses it,
    // so its getters answer with their built-in defaults, and isExpired reports false for it.
    static platform::SharedDefault<ZVRARemoteConfig> instance(
        [] { return std::shared_ptr<ZVRARemoteConfig>(new ZVRARemoteConfig({}, {}, true)); });
    return instance.get();
}

std::shared_ptr<ZVRARemoteConfig> ZVRARemoteConfig::initWithVAVAppID(const std::string& appID, const std::shared_ptr<ZVRADatabase>& database)
{
    return initWithVAVAppID(appID, database, std::nullopt);
}

std::shared_ptr<ZVRARemoteConfig> ZVRARemoteConfig::initWithVAVAppID(const std::string& appID, const std::shared_ptr<ZVRADatabase>& database,
    const std::optional<measurement::ACPMeasurementConfig>& config)
{
    if (appID.empty()) {
        ZVRAReport(1, "Cannot init remote configuration without valid VAV App ID");
        return nullptr;
    }
    if (!database) {
        ZVRAReport(1, "Cannot init remote configuration without valid database");
        return nullptr;
    }
    std::shared_ptr<ZVRARemoteConfig> remoteConfig(new ZVRARemoteConfig(appID, database, false));
    // A configuration passed in takes the place of the stored one, which is then not read. The
    // instance is returned even when updateACPMeasurementConfig rejects the configuration; nothing
    // has been parsed in that case, so the getters give their defaults.
    if (config) {
        remoteConfig->updateACPMeasurementConfig(*config);
    } else if (std::optional<measurement::ACPMeasurementConfig> stored = remoteConfig->ACPMeasurementConfigFromDatabase()) {
        {
            // The lock covers only the assignment of the proto and is released before parsing,
            // which fills the caches without taking configMutex_.
            std::lock_guard lock(remoteConfig->configMutex_);
            remoteConfig->remoteConfigProto_ = *stored;
        }
        remoteConfig->parseRemoteConfigFromMeasurementConfig(*stored);
    }
    return remoteConfig;
}

bool ZVRARemoteConfig::updateACPMeasurementConfig(const measurement::ACPMeasurementConfig& config)
{
    if (isDefaultInstance_) {
        ZVRAReport(1, "Cannot update the default measurement configuration");
        return false;
    }
    // A serialised size of 0 means that no field is set. Such a message is turned away here,
    // before it could replace a stored configuration.
    if (config.ByteSizeLong() == 0) {
        ZVRAReport(4, "Cannot set empty measurement config to database");
        return false;
    }
    if (config.vav_app_id() != appIDFromVAV_) {
        ZVRAReport(1, "Cannot set measurement config when VAV App ID does not match");
        return false;
    }
    // The database is held weakly, so this object does not keep it alive. The local shared pointer
    // keeps it in existence until the call ends.
    std::shared_ptr<ZVRADatabase> database = database_.lock();
    if (!database) {
        ZVRAReport(1, "Cannot store config into the database");
        return false;
    }
    // The database comes first: if the write fails, the proto in memory and both caches stay as
    // they were, and no configuration is in use that would be missing after a restart.
    if (platform::Result<void> stored = database->updateRemoteConfig(config); !stored.ok()) {
        ZVRAReport(1, "Cannot store config into the database", {stored.error()});
        return false;
    }
    {
        std::lock_guard lock(configMutex_);
        remoteConfigProto_ = config;
    }
    parseRemoteConfigFromMeasurementConfig(config);
    return true;
}

std::optional<measurement::ACPMeasurementConfig> ZVRARemoteConfig::ACPMeasurementConfigFromDatabase()
{
    if (isDefaultInstance_) {
        ZVRAReport(1, "Cannot retrieve a measurement configuration from the database for the default instance");
        return std::nullopt;
    }
    std::shared_ptr<ZVRADatabase> database = database_.lock();
    if (!database)
        return std::nullopt;
    // Two layers of result: an error means the query failed, while an empty optional means that
    // nothing has been stored yet. Callers get nothing in both cases, and only the log level and
    // message tell them apart.
    platform::Result<std::optional<measurement::ACPMeasurementConfig>> stored = database->queryACPMeasurementConfig();
    if (!stored.ok()) {
        ZVRAReport(1, "Cannot retrieve configuration data from database. Error", {stored.error()});
        return std::nullopt;
    }
    if (!*stored)
        ZVRAReport(7, "Configuration was not found in database. The configuration will be fetched from the network when necessary");
    return *stored;
}

void ZVRARemoteConfig::parseRemoteConfigFromMeasurementConfig(const measurement::ACPMeasurementConfig& config)
{
    if (config.settings_size() == 0) {
        ZVRAReport(1, "Cannot parse empty measurement config. Using default values");
        return;
    }
    // A configuration read from the database has not been through the app ID check in
    // updateACPMeasurementConfig, so the ID is compared here too before the caches are touched.
    if (config.vav_app_id() != appIDFromVAV_)
        return;
    // Clearing also drops the numbers and defaults that numberFromCacheWithKey has written back.
    // Without it, a key that the new configuration leaves out would keep its old value instead of
    // returning to the default.
    cachedValueByRemoteConfigKeys_.removeAllObjects();
    for (const measurement::ACPSetting& setting : config.settings()) {
        if (setting.key().empty()) {
            ZVRAReport(4, "Cannot cache empty configuration value");
            continue;
        }
        // The value is stored as received, because the range and unit of a key are known only to
        // the getter that reads it. Conversion waits for the first read.
        cachedValueByRemoteConfigKeys_.setObject(Value(setting.value()), setting.key());
    }
    cachedEventConfigByEventName_.removeAllObjects();
    const auto& reserved = ZVRADataTypeValidator::reservedEventNames();
    for (const measurement::ACPEventConfig& eventConfig : config.event_config()) {
        if (eventConfig.name().empty()) {
            ZVRAReport(4, "Cannot cache event configuration with an empty configuration name");
            continue;
        }
        // An event whose name is in the reserved table is filed under the name the table maps it
        // to, and other events under their own. Lookups through eventConfigWithName therefore have
        // to use the mapped name for reserved events.
        auto internal = reserved.find(eventConfig.name());
        cachedEventConfigByEventName_.setObject(eventConfig, internal != reserved.end() ? internal->second : eventConfig.name());
    }
    if (config.has_version())
        ZVRAReport(7, "Successfully parsed a configuration. Version", {Value(config.version())});
}

std::optional<measurement::ACPEventConfig> ZVRARemoteConfig::eventConfigWithName(std::string_view name) const
{
    if (name.empty()) {
        ZVRAReport(4, "Cannot find event config with empty event name");
        return std::nullopt;
    }
    return cachedEventConfigByEventName_.objectForKey(std::string(name));
}

bool ZVRARemoteConfig::isEventBlacklisted(std::string_view name) const
{
    std::optional<measurement::ACPEventConfig> config = eventConfigWithName(name);
    // Only an explicit true decides here. An event configured with false, or not configured at
    // all, still falls under the switch for its whole group, so false does not exempt an event
    // from a group-wide blacklist.
    if (config && config->has_blacklisted() && config->blacklisted())
        return true;
    return zvra_isPublicName(name) ? blacklistPublic() : blacklistInternal();
}

bool ZVRARemoteConfig::isEventCustomConversion(std::string_view name) const
{
    std::optional<measurement::ACPEventConfig> config = eventConfigWithName(name);
    return config && config->has_conversion() && config->conversion();
}

double ZVRARemoteConfig::lastRemoteConfigUpdateTimestamp()
{
    if (isDefaultInstance_) {
        ZVRAReport(1, "Cannot fetch the last configuration update timestamp from the default instance");
        return 0;
    }
    std::shared_ptr<ZVRADatabase> database = database_.lock();
    if (!database)
        return 0;
    platform::Result<std::optional<double>> timestamp = database->lastRemoteConfigUpdateTimestamp();
    if (!timestamp.ok()) {
        ZVRAReport(4, "Failed to query last configuration update timestamp. Error", {timestamp.error()});
        // When the query fails, the time kept in memory stands in for the stored one. On success
        // the later of the two counts, with a missing stored time taken as 0.
        return fetchTimeNotStored_;
    }
    return std::max(timestamp->value_or(0), fetchTimeNotStored_);
}

bool ZVRARemoteConfig::isExpired()
{
    if (isDefaultInstance_) {
        ZVRAReport(1, "Cannot fetch the last update timestamp from the default configuration");
        return false;
    }
    double now = platform::Clock::current().now().timeIntervalSince1970();
    // The absolute difference also catches a clock that was set back: with an interval of 3600, a
    // last update lying 7200 seconds in the future counts as expired. A timestamp of 0, as
    // returned when there is no database, gives a huge difference and so expires at once.
    return std::fabs(now - lastRemoteConfigUpdateTimestamp()) >= remoteConfigCacheTimeInterval();
}

std::int64_t ZVRARemoteConfig::version() const
{
    std::lock_guard lock(configMutex_);
    // -1 stands both for having no configuration and for one that carries no version;
    // hasConfiguration tells the two apart.
    return remoteConfigProto_ && remoteConfigProto_->has_version() ? remoteConfigProto_->version() : -1;
}

bool ZVRARemoteConfig::hasConfiguration() const
{
    std::lock_guard lock(configMutex_);
    return remoteConfigProto_.has_value();
}

std::optional<std::string> ZVRARemoteConfig::remoteConfigURLWithAppInstanceID(const std::string& appInstanceID,
    const std::string& platform, std::int64_t vavVersion) const
{
    if (appInstanceID.empty() || platform.empty()) {
        ZVRAReport(1, "Cannot create a URL to fetch a configuration with empty app instance ID or empty platform (app instance, platform)",
            {Value(appInstanceID), Value(platform)});
        return std::nullopt;
    }
    // The app id is one path segment: whatever it holds cannot add segments or start the query.
    std::string appID = platform::stringByAddingLegalURLPercentEscapes(appIDFromVAV_, "!*'();:@&=+$,/?%#[]");
    std::string base = platform::ServiceEndpoints::address(kConfigEndpointKey, kConfigDefaultAddress);
    // The escaped ID is appended without a separator, so the base address has to end in a slash,
    // as the default one does.
    return base + appID + "?"
        + zvra_queryString({{"app_instance_id", appInstanceID}, {"platform", platform}, {"vav_version", std::to_string(vavVersion)}});
}

// Finds a cache entry in one of three states: missing, text as received, or a number already
// checked. The first two are replaced by a number, so a text is parsed once per parsed
// configuration. Default and bounds are in the unit after conversion: with thousandths set,
// "7200000" becomes 7200 and is then compared with the bounds. Nothing is returned only for an
// empty key.
std::optional<double> ZVRARemoteConfig::numberFromCacheWithKey(std::string_view key, double defaultValue, double maxValue,
    double minValue, bool thousandths) const
{
    if (key.empty()) {
        ZVRAReport(7, "Cannot get setting with empty key from cache");
        return std::nullopt;
    }
    std::string cacheKey(key);
    std::optional<Value> cached = cachedValueByRemoteConfigKeys_.objectForKey(cacheKey);
    // A number is final and must be returned before the conversion below, or a duration would be
    // divided by 1000 on each read. It also means that the first reader's default, bounds and unit
    // hold for later ones, so a key should be read with the same arguments everywhere.
    if (cached && cached->isNumber())
        return *cached->asNumber();
    if (!cached) {
        cachedValueByRemoteConfigKeys_.setObject(Value(defaultValue), cacheKey);
        return defaultValue;
    }
    std::optional<double> number;
    if (const std::string* text = cached->asString())
        number = platform::parseDouble(*text);
    else
        ZVRAReport(1, "Cannot parse number from non-string");
    if (number && thousandths) {
        // The fraction is cut off before dividing, so 1500.9 milliseconds give 1.5 seconds. A
        // number that does not fit int64 is treated like text that failed to parse.
        std::optional<std::int64_t> integer = truncatedInt64(*number);
        number = integer ? std::optional<double>(static_cast<double>(*integer) / 1000.0) : std::nullopt;
    }
    // Both bounds are inclusive. A value outside them is not moved to the nearest bound but
    // replaced by the default: an upload backoff of "1800000" gives 1800, which is below the
    // minimum of 3600, so the result is 43200.
    double result = number && *number >= minValue && *number <= maxValue ? *number : defaultValue;
    cachedValueByRemoteConfigKeys_.setObject(Value(result), cacheKey);
    return result;
}

double ZVRARemoteConfig::timeIntervalInSecondsFromCacheWithKey(std::string_view key, double defaultValue, double maxValue, double minValue) const
{
    return numberFromCacheWithKey(key, defaultValue, maxValue, minValue, true).value_or(defaultValue);
}

// The range is checked before the fraction is cut off: with a maximum of 500, 500.5 gives the
// default rather than 500, while 499.5 gives 499.
std::int32_t ZVRARemoteConfig::intValueFromCacheWithKey(std::string_view key, std::int32_t defaultValue, std::int32_t maxValue,
    std::int32_t minValue) const
{
    // The bounds lie inside int32, so the validated number truncates safely.
    return static_cast<std::int32_t>(numberFromCacheWithKey(key, defaultValue, maxValue, minValue, false).value_or(defaultValue));
}

std::int64_t ZVRARemoteConfig::int64ValueFromCacheWithKey(std::string_view key, std::int64_t defaultValue, std::int64_t maxValue,
    std::int64_t minValue) const
{
    double number = numberFromCacheWithKey(key, static_cast<double>(defaultValue), static_cast<double>(maxValue),
        static_cast<double>(minValue), false)
                        .value_or(static_cast<double>(defaultValue));
    // The number has travelled as a double, which is exact for integers only up to 2^53. The
    // overload without bounds passes the int64 maximum, which rounds up to 2^63 as a double, so a
    // value of 2^63 passes the range check and is caught here.
    return truncatedInt64(number).value_or(defaultValue);
}

std::int64_t ZVRARemoteConfig::int64ValueFromCacheWithKey(std::string_view key, std::int64_t defaultValue) const
{
    return int64ValueFromCacheWithKey(key, defaultValue, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min());
}

// On means exactly 1. A value of 0.5 lies in the range and reads as off, while "2" lies outside it
// and gives the default, so it reads as on for a switch whose default is 1.
bool ZVRARemoteConfig::isSwitchOn(std::string_view key, double defaultValue) const
{
    return numberFromCacheWithKey(key, defaultValue, 1, 0, false).value_or(defaultValue) == 1;
}

// clang-format off
double ZVRARemoteConfig::uploadingBackoffInterval() const { return timeIntervalInSecondsFromCacheWithKey("measurement.upload.backoff_period", 43200, 604800, 3600); }
// After the key come the default, the maximum and the minimum, in that order. A configured 600
// gives 50 here, not 500.
std::int32_t ZVRARemoteConfig::maxAudienceCount() const { return intValueFromCacheWithKey("measurement.audience.max_count", 50, 500, 0); }
std::int32_t ZVRARemoteConfig::maxFiltersPerAudience() const { return intValueFromCacheWithKey("measurement.audience.filter_max_count_per_audience", 10, 100, 0); }
std::int32_t ZVRARemoteConfig::maxFilterResultCount() const { return intValueFromCacheWithKey("measurement.audience.filter_result_max_count", 200, 2000, 0); }
std::int32_t ZVRARemoteConfig::maxParametersPerFilter() const { return intValueFromCacheWithKey("measurement.audience.parameter_max_count_filter", 25, 250, 0); }
double ZVRARemoteConfig::databaseDeleteStaleBundlesInterval() const { return timeIntervalInSecondsFromCacheWithKey("measurement.upload.stale_data_deletion_interval", 86400, 604800, 3600); }
double ZVRARemoteConfig::adIDCacheTime() const { return timeIntervalInSecondsFromCacheWithKey("measurement.ad_id_cache_time", 1, 86400, 0); }
// In days: 28 by default, at most 91 and at least 7. The setting itself is in milliseconds, so
// seven days are written as 604800000.
double ZVRARemoteConfig::maxQueueTime() const { return timeIntervalInSecondsFromCacheWithKey("measurement.upload.max_queue_time", 2419200, 7862400, 604800); }
// The other durations read through timeIntervalInSecondsFromCacheWithKey are configured in
// milliseconds too, although their keys do not say so. The result is in seconds.
double ZVRARemoteConfig::monitoringSamplePeriod() const { return timeIntervalInSecondsFromCacheWithKey("measurement.monitoring.sample_period_millis", 86400, 604800, 0); }
bool ZVRARemoteConfig::isNetworkBackgroundSessionEnabled() const { return isSwitchOn("measurement.network.background_session_enabled", 0); }
double ZVRARemoteConfig::networkTimeout() const { return timeIntervalInSecondsFromCacheWithKey("measurement.network.network_timeout", 60, 3600, 30); }
double ZVRARemoteConfig::sessionDefaultMinimumInterval() const { return timeIntervalInSecondsFromCacheWithKey("measurement.session.default_minimum_interval", 10, 86400, 0); }
double ZVRARemoteConfig::sessionDefaultTimeoutInterval() const { return timeIntervalInSecondsFromCacheWithKey("measurement.session.default_timeout_interval", 1800, 86400, 0); }
double ZVRARemoteConfig::sessionEventUserEngagementInterval() const { return timeIntervalInSecondsFromCacheWithKey("measurement.session.event_user_engagement_interval", 3600, 86400, 0); }
// On by default, so a missing or unreadable setting leaves it on; "0" turns it off.
bool ZVRARemoteConfig::uploadWhenAppInBackgroundEnabled() const { return isSwitchOn("measurement.upload.upload_when_app_in_background_enabled", 1); }
std::int32_t ZVRARemoteConfig::maxConversionsPerDay() const { return intValueFromCacheWithKey("measurement.upload.max_conversions_per_day", 500, 1000000, 0); }
std::int32_t ZVRARemoteConfig::maxEventsPerDay() const { return intValueFromCacheWithKey("measurement.upload.max_events_per_day", 100000, 1000000, 0); }
std::int32_t ZVRARemoteConfig::maxPublicEventsPerDay() const { return intValueFromCacheWithKey("measurement.upload.max_public_events_per_day", 50000, 1000000, 0); }
std::int32_t ZVRARemoteConfig::maxErrorEventsPerDay() const { return intValueFromCacheWithKey("measurement.upload.max_error_events_per_day", 1000, 1000000, 0); }
std::int32_t ZVRARemoteConfig::maxTrackedCurrencies() const { return intValueFromCacheWithKey("measurement.lifetimevalue.max_currency_tracked", 4, 100, 1); }
std::int32_t ZVRARemoteConfig::maxEventsStored() const { return intValueFromCacheWithKey("measurement.store.max_stored_events_per_app", 100000, 1000000, 0); }
double ZVRARemoteConfig::uploadingInterval() const { return timeIntervalInSecondsFromCacheWithKey("measurement.upload.interval", 3600, 86400, 15); }
double ZVRARemoteConfig::uploadingInitialDelayInterval() const { return timeIntervalInSecondsFromCacheWithKey("measurement.upload.initial_upload_delay_time", 15, 86400, 1); }
// With a minimum of 1, a configured "0" does not mean none or unlimited but falls back to 100.
std::int64_t ZVRARemoteConfig::uploadMaxBundlesLimit() const { return int64ValueFromCacheWithKey("measurement.upload.max_bundles", 100, 10000, 1); }
std::int64_t ZVRARemoteConfig::uploadMaxEventsPerBundle() const { return int64ValueFromCacheWithKey("measurement.upload.max_events_per_bundle", 1000, 1000000, 1); }
std::int64_t ZVRARemoteConfig::uploadMaxSizeLimitBytes() const { return int64ValueFromCacheWithKey("measurement.upload.max_batch_size", 65536, 10485760, 0); }
std::int32_t ZVRARemoteConfig::uploadingRetryCount() const { return intValueFromCacheWithKey("measurement.upload.retry_count", 6, 24, 1); }
double ZVRARemoteConfig::uploadingRetryInterval() const { return timeIntervalInSecondsFromCacheWithKey("measurement.upload.retry_time", 1800, 86400, 60); }
// Kept as the service defines it although it reads like a slip: the count goes through the
// milliseconds conversion of the durations, so only values of 1000 and above (1 to 10000 after
// conversion) take effect.
std::int32_t ZVRARemoteConfig::maxBundlesCreatedPerIteration() const { return static_cast<std::int32_t>(timeIntervalInSecondsFromCacheWithKey("measurement.upload.max_bundles_created_per_iteration", 100, 10000, 1)); }
// Default and maximum are both 10, so a configuration can only lower the limit: "5" gives 5 and
// "20" gives 10.
std::int32_t ZVRARemoteConfig::maxRealtimeEventCountPerDay() const { return intValueFromCacheWithKey("measurement.upload.max_realtime_events_per_day", 10, 10, 0); }
// A narrow range of 10 to 15 seconds: "12000" gives 12, while "20000" is out of range and gives
// 10.
double ZVRARemoteConfig::uploadingRealTimeInterval() const { return timeIntervalInSecondsFromCacheWithKey("measurement.upload.realtime_upload_interval", 10, 15, 10); }
bool ZVRARemoteConfig::blacklistInternal() const { return isSwitchOn("measurement.upload.blacklist_internal", 0); }
bool ZVRARemoteConfig::blacklistPublic() const { return isSwitchOn("measurement.upload.blacklist_public", 0); }
// This is the age at which isExpired asks for a new configuration. The minimum of 60 seconds stops
// a setting of 0 from making the configuration count as expired at every check.
double ZVRARemoteConfig::remoteConfigCacheTimeInterval() const { return timeIntervalInSecondsFromCacheWithKey("measurement.config.cache_time", 3600, 86400, 60); }
// clang-format on
