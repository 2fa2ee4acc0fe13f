/*
 * Checks how a remote configuration turns setting texts into typed values, keeps them in the
 * database and builds its fetch address. A test packs key and text pairs into an
 * ACPMeasurementConfig, hands it to ZVRARemoteConfig together with the fixture's database, and
 * reads the result through getters. One table drives the check of defaults, bounds and units,
 * while separate tests cover locale, event names, reloading, refusal of another app's
 * configuration and URL escaping. Expiry and update times are read against the test environment's
 * clock, so a test moves time forward instead of waiting.
 */
#include "services/measurement/model/ZVRADataTypeValidator.h"
#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/config/ZVRARemoteConfig.h"
#include "tests/services/measurement/MeasurementTestEnvironment.h"

#include <clocale>
#include <functional>

namespace {

// The colons matter to FetchAddress, which expects them in the path as %3A.
constexpr const char* kConfigAppID = "1:123:ios:abc";

class MeasurementRemoteConfigTest : public MeasurementTestEnvironment {
protected:
    // The database is opened before each test body, under the same file name that
    // StoredConfigurationReloadsAfterARestart opens again.
    MeasurementRemoteConfigTest() { database = ZVRADatabase::initWithDatabaseName("ravova-app-measurement.sql", [] { return 0.0; }); }

    // Builds a configuration with the fixed version 7, which tests later look for as proof that
    // this configuration was taken or reloaded. Passing another appID makes one that an instance
    // for kConfigAppID must refuse. No bounds are checked here, so bad texts reach the code under
    // test as they are.
    static measurement::ACPMeasurementConfig config(std::vector<std::pair<std::string, std::string>> settings, std::string appID = kConfigAppID)
    {
        measurement::ACPMeasurementConfig made;
        made.set_vav_app_id(appID);
        made.set_version(7);
        for (auto& [key, value] : settings) {
            measurement::ACPSetting* setting = made.add_settings();
            setting->set_key(key);
            setting->set_value(value);
        }
        return made;
    }

    // Goes through the same factory as a plain load, but with a configuration supplied. That also
    // writes it to the database: the reload test depends on this side effect.
    std::shared_ptr<ZVRARemoteConfig> configured(std::vector<std::pair<std::string, std::string>> settings)
    {
        return ZVRARemoteConfig::initWithVAVAppID(kConfigAppID, database, config(std::move(settings)));
    }

    std::shared_ptr<ZVRADatabase> database;
};

// Values are held as double so that counts, switches and intervals fit one table. The texts for
// intervals are in milliseconds and the expected values in seconds, as with "7200000" read as
// 7200.
struct Setting {
    const char* key;
    std::function<double(const ZVRARemoteConfig&)> get;
    double defaultValue;
    const char* configured; // a valid text and what it reads as
    double expected;
    const char* outOfRange; // a text outside the bounds
};

// The lambda captures nothing and casts the getter's result to double, so a bool getter compares
// as 0 or 1.
#define GETTER(name) [](const ZVRARemoteConfig& c) { return static_cast<double>(c.name()); }

// The table is a function-local static, built on the first call and shared by later ones. Several
// valid texts sit exactly on a bound, with the out-of-range text one step beyond: retry_count
// accepts "24" and refuses "25", and network_timeout accepts "30000" and refuses "29999". Changing
// a bound in the engine therefore means changing its row here.
const std::vector<Setting>& settingTable()
{
    static const std::vector<Setting> table = {
        {"measurement.upload.backoff_period", GETTER(uploadingBackoffInterval), 43200, "7200000", 7200, "3599999"},
        {"measurement.audience.max_count", GETTER(maxAudienceCount), 50, "500", 500, "501"},
        {"measurement.audience.filter_max_count_per_audience", GETTER(maxFiltersPerAudience), 10, "0", 0, "101"},
        {"measurement.audience.filter_result_max_count", GETTER(maxFilterResultCount), 200, "2000", 2000, "-1"},
        {"measurement.audience.parameter_max_count_filter", GETTER(maxParametersPerFilter), 25, "250", 250, "251"},
        {"measurement.upload.stale_data_deletion_interval", GETTER(databaseDeleteStaleBundlesInterval), 86400, "3600000", 3600, "604800001"},
        {"measurement.ad_id_cache_time", GETTER(adIDCacheTime), 1, "0", 0, "86400001"},
        {"measurement.upload.max_queue_time", GETTER(maxQueueTime), 2419200, "604800000", 604800, "604799999"},
        {"measurement.monitoring.sample_period_millis", GETTER(monitoringSamplePeriod), 86400, "1500", 1.5, "604801000"},
        {"measurement.network.background_session_enabled", GETTER(isNetworkBackgroundSessionEnabled), 0, "1", 1, "2"},
        {"measurement.network.network_timeout", GETTER(networkTimeout), 60, "30000", 30, "29999"},
        {"measurement.session.default_minimum_interval", GETTER(sessionDefaultMinimumInterval), 10, "0", 0, "-1000"},
        {"measurement.session.default_timeout_interval", GETTER(sessionDefaultTimeoutInterval), 1800, "86400000", 86400, "86401000"},
        {"measurement.session.event_user_engagement_interval", GETTER(sessionEventUserEngagementInterval), 3600, "60000", 60, "86400001"},
        {"measurement.upload.upload_when_app_in_background_enabled", GETTER(uploadWhenAppInBackgroundEnabled), 1, "0", 0, "2"},
        {"measurement.upload.max_conversions_per_day", GETTER(maxConversionsPerDay), 500, "1000000", 1000000, "1000001"},
        {"measurement.upload.max_events_per_day", GETTER(maxEventsPerDay), 100000, "0", 0, "1000001"},
        {"measurement.upload.max_public_events_per_day", GETTER(maxPublicEventsPerDay), 50000, "10", 10, "-5"},
        {"measurement.upload.max_error_events_per_day", GETTER(maxErrorEventsPerDay), 1000, "1", 1, "1000001"},
        {"measurement.lifetimevalue.max_currency_tracked", GETTER(maxTrackedCurrencies), 4, "100", 100, "0"},
        {"measurement.store.max_stored_events_per_app", GETTER(maxEventsStored), 100000, "1000", 1000, "1000001"},
        {"measurement.upload.interval", GETTER(uploadingInterval), 3600, "600000", 600, "5000"},
        {"measurement.upload.initial_upload_delay_time", GETTER(uploadingInitialDelayInterval), 15, "1000", 1, "999"},
        {"measurement.upload.max_bundles", GETTER(uploadMaxBundlesLimit), 100, "10000", 10000, "0"},
        {"measurement.upload.max_events_per_bundle", GETTER(uploadMaxEventsPerBundle), 1000, "1", 1, "0"},
        {"measurement.upload.max_batch_size", GETTER(uploadMaxSizeLimitBytes), 65536, "0", 0, "10485761"},
        {"measurement.upload.retry_count", GETTER(uploadingRetryCount), 6, "24", 24, "25"},
        {"measurement.upload.retry_time", GETTER(uploadingRetryInterval), 1800, "60000", 60, "59999"},
        {"measurement.upload.max_bundles_created_per_iteration", GETTER(maxBundlesCreatedPerIteration), 100, "5000", 5, "100"},
        {"measurement.upload.max_realtime_events_per_day", GETTER(maxRealtimeEventCountPerDay), 10, "0", 0, "11"},
        {"measurement.upload.realtime_upload_interval", GETTER(uploadingRealTimeInterval), 10, "15000", 15, "9999"},
        {"measurement.upload.blacklist_internal", GETTER(blacklistInternal), 0, "1", 1, "-1"},
        {"measurement.upload.blacklist_public", GETTER(blacklistPublic), 0, "1", 1, "2"},
        {"measurement.config.cache_time", GETTER(remoteConfigCacheTimeInterval), 3600, "60000", 60, "86400001"},
    };
    return table;
}

} // namespace

// Each row is read four ways: from the default instance, and from configurations whose texts are
// all valid, all out of range or all unreadable. Setting every key at once also shows that one bad
// text does not disturb another key's value.
TEST_F(MeasurementRemoteConfigTest, EverySettingHasItsDefaultBoundsAndUnit)
{
    // The fixed size makes the test fail when a row is added or lost without this number being
    // changed as well.
    ASSERT_EQ(settingTable().size(), 34u);
    std::shared_ptr<ZVRARemoteConfig> defaults = ZVRARemoteConfig::defaultInstance();
    std::vector<std::pair<std::string, std::string>> valid;
    std::vector<std::pair<std::string, std::string>> outOfRange;
    std::vector<std::pair<std::string, std::string>> unreadable;
    for (const Setting& setting : settingTable()) {
        EXPECT_EQ(setting.get(*defaults), setting.defaultValue) << setting.key;
        valid.emplace_back(setting.key, setting.configured);
        outOfRange.emplace_back(setting.key, setting.outOfRange);
        unreadable.emplace_back(setting.key, "abc");
    }
    std::shared_ptr<ZVRARemoteConfig> validConfig = configured(valid);
    std::shared_ptr<ZVRARemoteConfig> outOfRangeConfig = configured(outOfRange);
    std::shared_ptr<ZVRARemoteConfig> unreadableConfig = configured(unreadable);
    for (const Setting& setting : settingTable()) {
        EXPECT_EQ(setting.get(*validConfig), setting.expected) << setting.key << " = " << setting.configured;
        // The getter is called twice on the same object because a value converted from
        // milliseconds must not be converted again on a later read: 7200 must stay 7200, not
        // become 7.2.
        EXPECT_EQ(setting.get(*validConfig), setting.expected) << setting.key << " read again from the cache";
        // A value beyond a bound falls back to the default and is not clamped to the bound:
        // retry_count "25" gives 6, not 24.
        EXPECT_EQ(setting.get(*outOfRangeConfig), setting.defaultValue) << setting.key << " = " << setting.outOfRange;
        EXPECT_EQ(setting.get(*unreadableConfig), setting.defaultValue) << setting.key;
    }
}

TEST_F(MeasurementRemoteConfigTest, SettingTextsAreReadWhateverTheLocale)
{
    // Under a locale with decimal commas a locale-aware reading would take "1,5" for 1.5 and "1.000"
    // for a thousand; the service writes C-locale numbers.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the string that the returned
    // pointer refers to.
    std::string saved = previous ? previous : "C";
    // Where this locale is not installed, setlocale returns null and leaves the current one in
    // place. The expectations below hold in that case too, but the decimal comma is then not
    // exercised.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    std::shared_ptr<ZVRARemoteConfig> remoteConfig = configured({{"measurement.store.max_stored_events_per_app", "1.000"},
        {"measurement.upload.max_events_per_day", "1,000"}, {"measurement.upload.interval", "600000.9"},
        {"measurement.audience.max_count", " 12"}});
    // The point is a decimal point, so "1.000" is one, which is within bounds and thus kept.
    EXPECT_EQ(remoteConfig->maxEventsStored(), 1);
    // The comma makes the whole text unreadable. It is not cut down to the leading 1, so the
    // default of 100000 applies.
    EXPECT_EQ(remoteConfig->maxEventsPerDay(), 100000);
    // The fraction is dropped before the change to seconds: 600000.9 becomes 600000, then exactly
    // 600.
    EXPECT_EQ(remoteConfig->uploadingInterval(), 600);
    // A leading space makes the text unreadable, so the result is the default 50 and not 12.
    EXPECT_EQ(remoteConfig->maxAudienceCount(), 50);
    // The locale belongs to the whole process and would leak into later tests. The checks above
    // are EXPECT, not ASSERT, so a failed one still reaches this line.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(MeasurementRemoteConfigTest, EventConfigurationUsesInternalNames)
{
    measurement::ACPMeasurementConfig withEvents = config({{"measurement.upload.blacklist_public", "1"}});
    // Any reserved name will do, so the first entry is taken. The configuration is given the
    // public name, and the lookups below show that it is filed under the internal one only.
    const auto& [publicName, internalName] = *ZVRADataTypeValidator::reservedEventNames().begin();
    measurement::ACPEventConfig* reserved = withEvents.add_event_config();
    reserved->set_name(publicName);
    reserved->set_conversion(true);
    measurement::ACPEventConfig* blocked = withEvents.add_event_config();
    blocked->set_name("_s");
    blocked->set_blacklisted(true);
    withEvents.add_event_config(); // no name: ignored
    auto remoteConfig = ZVRARemoteConfig::initWithVAVAppID(kConfigAppID, database, withEvents);
    ASSERT_TRUE(remoteConfig);
    EXPECT_TRUE(remoteConfig->isEventCustomConversion(internalName));
    EXPECT_FALSE(remoteConfig->isEventCustomConversion(publicName));
    EXPECT_TRUE(remoteConfig->isEventBlacklisted("_s"));
    EXPECT_FALSE(remoteConfig->isEventBlacklisted("_e"));
    // "share" has no event entry of its own and is blocked by the setting alone. "_e" has none
    // either, but blacklist_public does not reach it.
    EXPECT_TRUE(remoteConfig->isEventBlacklisted("share")) << "public events follow blacklist_public";
    EXPECT_EQ(remoteConfig->eventConfigWithName(""), std::nullopt);
    EXPECT_TRUE(printedLineContaining("Cannot cache event configuration with an empty configuration name"));
    // The nameless entry is skipped alone; the rest of the configuration, version included, is
    // still taken.
    EXPECT_EQ(remoteConfig->version(), 7);
}

TEST_F(MeasurementRemoteConfigTest, StoredConfigurationReloadsAfterARestart)
{
    // The object made here is released at once, so the values read below can come only from the
    // database.
    ASSERT_TRUE(configured({{"measurement.upload.interval", "600000"}}));
    // The old database is let go before the same file is opened again, as a restart would do.
    database.reset();
    database = ZVRADatabase::initWithDatabaseName("ravova-app-measurement.sql", [] { return 0.0; });
    std::shared_ptr<ZVRARemoteConfig> reloaded = ZVRARemoteConfig::initWithVAVAppID(kConfigAppID, database);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->uploadingInterval(), 600);
    EXPECT_EQ(reloaded->version(), 7);
    EXPECT_DOUBLE_EQ(reloaded->lastRemoteConfigUpdateTimestamp(), now());
    EXPECT_FALSE(reloaded->isExpired());
    // No cache time was configured, so the default of 3600 seconds applies. An age of exactly 3600
    // already counts as expired.
    clock.clock().advance(3600);
    EXPECT_TRUE(reloaded->isExpired());
}

TEST_F(MeasurementRemoteConfigTest, ConfigurationsOfAnotherAppAreRefused)
{
    std::shared_ptr<ZVRARemoteConfig> remoteConfig = configured({{"measurement.upload.interval", "600000"}});
    // The refused update must leave the earlier value whole: the interval stays 600 and does not
    // become 900.
    EXPECT_FALSE(remoteConfig->updateACPMeasurementConfig(config({{"measurement.upload.interval", "900000"}}, "2:other")));
    EXPECT_TRUE(printedLineContaining("Cannot set measurement config when VAV App ID does not match"));
    EXPECT_EQ(remoteConfig->uploadingInterval(), 600);
    // The default instance takes no configuration, even one with no settings for the usual app id,
    // and it does not expire.
    EXPECT_FALSE(ZVRARemoteConfig::defaultInstance()->updateACPMeasurementConfig(config({})));
    EXPECT_FALSE(ZVRARemoteConfig::defaultInstance()->isExpired());
    // Without an app id or a database the factory returns null, so callers must check its result.
    EXPECT_FALSE(ZVRARemoteConfig::initWithVAVAppID("", database));
    EXPECT_FALSE(ZVRARemoteConfig::initWithVAVAppID(kConfigAppID, nullptr));
    // A fresh database has no configuration: never fetched, so expired.
    auto fresh = ZVRARemoteConfig::initWithVAVAppID(kConfigAppID, ZVRADatabase::initWithDatabaseName("other.sql", [] { return 0.0; }));
    ASSERT_TRUE(fresh);
    // A version of -1 marks the absence of a configuration.
    EXPECT_EQ(fresh->version(), -1);
    EXPECT_TRUE(fresh->isExpired());
}

TEST_F(MeasurementRemoteConfigTest, FetchAddress)
{
    std::shared_ptr<ZVRARemoteConfig> remoteConfig = configured({});
    EXPECT_EQ(remoteConfig->remoteConfigURLWithAppInstanceID("ABC123", "ios", 3404),
        "https://app-measurement.ze-weather.example/config/app/1%3A123%3Aios%3Aabc?app_instance_id=ABC123&platform=ios&vav_version=3404");
    // An empty instance id or platform yields no address at all, not one with an empty query
    // value.
    EXPECT_EQ(remoteConfig->remoteConfigURLWithAppInstanceID("", "ios", 3404), std::nullopt);
    EXPECT_EQ(remoteConfig->remoteConfigURLWithAppInstanceID("A", "", 3404), std::nullopt);
    // An app id cannot add path segments or query keys.
    auto odd = ZVRARemoteConfig::initWithVAVAppID("a/b?c=d&e", database);
    // All four reserved characters are escaped: / as %2F, ? as %3F, = as %3D and & as %26. The one
    // literal question mark left is the one that starts the query.
    EXPECT_EQ(odd->remoteConfigURLWithAppInstanceID("A", "ios", 1),
        "https://app-measurement.ze-weather.example/config/app/a%2Fb%3Fc%3Dd%26e?app_instance_id=A&platform=ios&vav_version=1");
}
