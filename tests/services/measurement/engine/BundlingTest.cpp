#include "tests/services/measurement/EngineTestEnvironment.h"

#include <google/protobuf/text_format.h>

namespace {

// Bundling passes run by hand on the engine's worker queue, with a measurement configuration of the
// test's own.
class MeasurementBundlingTest : public EngineTestEnvironment {
protected:
    void configure(const std::vector<std::pair<std::string, std::string>>& settings, const std::vector<std::string>& conversions = {})
    {
        measurement::ACPMeasurementConfig config;
        config.set_vav_app_id(kAppID);
        config.set_version(1);
        for (const auto& [key, value] : settings) {
            auto* setting = config.add_settings();
            setting->set_key(key);
            setting->set_value(value);
        }
        for (const std::string& name : conversions) {
            auto* event = config.add_event_config();
            event->set_name(name);
            event->set_conversion(true);
        }
        onWorker([&](ZVRADatabase&) { ASSERT_TRUE(ZVRAMeasurement::currentRemoteConfig()->updateACPMeasurementConfig(config)); });
    }
    // Bundles until a pass makes nothing; answers how many bundles were made.
    int bundleAll()
    {
        int bundles = 0;
        onWorker([&](ZVRADatabase&) {
            while (ZVRAMeasurement::sharedInstance()->bundler()->bundleRawEvents())
                ++bundles;
        });
        return bundles;
    }
    // The event names of each queued bundle, oldest first.
    std::vector<std::vector<std::string>> queuedBundles()
    {
        std::vector<std::vector<std::string>> all;
        onWorker([&](ZVRADatabase& database) {
            for (const ZVRABundleRowIDPair& bundle : database.queryBundlesWithCountLimit(1000, std::int64_t(1) << 40).valueOr({})) {
                std::vector<std::string> names;
                for (const measurement::ACPEvent& event : bundle.first.events())
                    names.push_back(event.name());
                all.push_back(names);
            }
        });
        return all;
    }
    ZVRADailyCounts counts()
    {
        ZVRADailyCounts read;
        onWorker([&](ZVRADatabase& database) { read = database.dailyCounts().value(); });
        return read;
    }
};

} // namespace

// An event larger than the bundle size limit is bundled alone rather than refused: refusing the
// first row of the oldest group would stop every later bundle behind it until the data went stale.
TEST_F(MeasurementBundlingTest, AnOversizedEventIsBundledAloneAndBlocksNothing)
{
    start();
    configure({{"measurement.upload.max_batch_size", "400"}});
    platform::Dictionary parameters;
    for (char c = 'a'; c < 'a' + 20; ++c)
        parameters.set(std::string(1, c), std::string(36, c));
    RUZOzodidavo::logEventWithName("big", parameters);
    RUZOzodidavo::logEventWithName("small");
    RUZOzodidavo::logEventWithName("small");
    bundleAll();
    EXPECT_TRUE(storedEvents().empty());
    std::vector<std::vector<std::string>> bundles = queuedBundles();
    auto holding = [&](const std::string& name) {
        return std::find_if(bundles.begin(), bundles.end(), [&](const auto& names) { return std::count(names.begin(), names.end(), name) > 0; });
    };
    ASSERT_NE(holding("big"), bundles.end());
    EXPECT_EQ(*holding("big"), std::vector<std::string>{"big"});
    ASSERT_NE(holding("small"), bundles.end());
    std::size_t smalls = 0;
    for (const auto& names : bundles)
        smalls += static_cast<std::size_t>(std::count(names.begin(), names.end(), "small"));
    EXPECT_EQ(smalls, 2u);
}

// A conversion is counted among all events when it is logged, and among conversions (only) when it
// is bundled: counting it twice would spend the daily event limit twice.
TEST_F(MeasurementBundlingTest, AConversionCountsOnceAgainstTheDailyLimit)
{
    start();
    configure({{"measurement.upload.interval", "3600000"}}, {"share"});
    bundleAll();
    onWorker([&](ZVRADatabase& database) {
        ZVRADailyCounts zero;
        zero.day = database.currentDay();
        ASSERT_TRUE(database.updateDailyCounts(zero));
    });
    RUZOzodidavo::logEventWithName("share");
    EXPECT_EQ(counts().allEventsCount, 1);
    EXPECT_EQ(counts().publicEventsCount, 1);
    EXPECT_EQ(bundleAll(), 1);
    ZVRADailyCounts after = counts();
    EXPECT_EQ(after.allEventsCount, 1);
    EXPECT_EQ(after.conversionsCount, 1);
    EXPECT_EQ(after.realtimeCount, 1);
}

// Audience results and what they were computed from are stored together or not at all: when the
// results cannot be written, a user property is not set and a bundling pass keeps its raw events.
TEST_F(MeasurementBundlingTest, AudienceResultsThatCannotBeStoredKeepTheirInputsUnchanged)
{
    start();
    bundleAll();
    const std::size_t queued = queuedBundles().size();
    onWorker([](ZVRADatabase& database) {
        measurement::ACPMeasurementConfig config;
        ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
            "audiences { audience_id: 1 event_filters { id: 0 event_name: 'share' } }"
            "audiences { audience_id: 2 property_filters { id: 0 property_name: 'units' filter { string_filter { match_type: Exact expression: 'metric' } } } }",
            &config));
        ASSERT_TRUE(ZVRAMeasurement::sharedInstance()->audience()->updateACPAudiences(config.audiences()));
        ASSERT_TRUE(database.store()
                        .executeSQL("CREATE TRIGGER refuse BEFORE INSERT ON audience_filter_values BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                        .ok());
    });

    RUZOzodidavo::setUserPropertyString(platform::Value("metric"), "units");
    std::optional<platform::Dictionary> properties = userProperties(false);
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->find("units"), nullptr);
    EXPECT_TRUE(printedLineContaining("Unable to evaluate user property"));

    RUZOzodidavo::logEventWithName("share");
    EXPECT_EQ(bundleAll(), 0);
    EXPECT_EQ(storedEventsNamed("share").size(), 1u);
    EXPECT_EQ(queuedBundles().size(), queued);

    onWorker([](ZVRADatabase& database) { ASSERT_TRUE(database.store().executeSQL("DROP TRIGGER refuse").ok()); });
    EXPECT_EQ(bundleAll(), 1);
    EXPECT_TRUE(storedEventsNamed("share").empty());
}

// The first-open time comes from "_fot" when it is stored, else from the oldest user property; with
// none, or none readable, it is 0 and says why.
TEST_F(MeasurementBundlingTest, FirstOpenTimestampPrefersFirstOpenTimeThenTheOldestProperty)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, double>> properties; // name, time set
        bool unreadable;
        double expected;
        const char* line; // the line it must print, if any
    };
    const Case cases[] = {
        {"first open time stored", {{"units", 100}, {"_fot", 900}, {"theme", 50}}, false, 900, nullptr},
        {"no first open time", {{"units", 500}, {"theme", 300}, {"lang", 700}}, false, 300, nullptr},
        {"no properties", {}, false, 0, "Unable to extract first open timestamp. Empty user properties"},
        {"properties unreadable", {{"units", 500}}, true, 0, "Unable to query current user properties. Error"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double timestamp = -1;
        onWorker([&](ZVRADatabase& database) {
            ASSERT_TRUE(database.store().deleteAllRecords("user_attributes").ok());
            for (const auto& [name, setTime] : c.properties) {
                auto attribute = ZVRAUserAttribute::initWithName(name, ZVRAValue(std::int64_t(1)), setTime);
                ASSERT_TRUE(attribute);
                ASSERT_TRUE(database.updateUserAttribute(*attribute).ok());
            }
            if (c.unreadable) {
                ASSERT_TRUE(database.store().executeSQL("ALTER TABLE user_attributes RENAME TO broken_user_attributes").ok());
            }
            timestamp = ZVRAMeasurement::sharedInstance()->bundler()->firstOpenTimestamp();
            if (c.unreadable) {
                ASSERT_TRUE(database.store().executeSQL("ALTER TABLE broken_user_attributes RENAME TO user_attributes").ok());
            }
        });
        EXPECT_EQ(timestamp, c.expected);
        if (c.line) {
            EXPECT_TRUE(printedLineContaining(c.line));
        }
    }
}

// A raw event whose group header (its metadata row) was lost with a damaged page, or no longer
// reads, can never be bundled: it is dropped with one line and the groups after it are bundled, where
// it used to fail every pass until the data went stale.
TEST_F(MeasurementBundlingTest, EventsWhoseMetadataIsLostAreDroppedAndBlockNothing)
{
    const struct {
        const char* name;
        const char* damage;
    } cases[] = {
        {"metadata row gone", "DELETE FROM raw_events_metadata WHERE metadata_fingerprint = ?"},
        {"metadata unreadable", "UPDATE raw_events_metadata SET metadata = x'ffffffff0a' WHERE metadata_fingerprint = ?"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bundleAll();
        const std::size_t queued = queuedBundles().size();
        RUZOzodidavo::setUserPropertyString(platform::Value(std::string(c.name)), "case");
        RUZOzodidavo::logEventWithName("lost");
        onWorker([&](ZVRADatabase& database) {
            auto fingerprint = database.nextMetadataFingerprintToProcess();
            ASSERT_TRUE(fingerprint.ok() && *fingerprint);
            ASSERT_TRUE(database.store().statementForQuery(c.damage, {**fingerprint}).value().run().ok());
        });
        RUZOzodidavo::setUserPropertyString(platform::Value(std::string("after")), "case");
        RUZOzodidavo::logEventWithName("kept");
        const std::size_t linesBefore = printed().size();

        bundleAll();
        EXPECT_TRUE(storedEvents().empty());
        const std::vector<std::vector<std::string>> bundles = queuedBundles();
        ASSERT_GT(bundles.size(), queued);
        std::vector<std::string> bundled;
        for (std::size_t i = queued; i < bundles.size(); ++i)
            bundled.insert(bundled.end(), bundles[i].begin(), bundles[i].end());
        EXPECT_EQ(std::count(bundled.begin(), bundled.end(), "kept"), 1);
        EXPECT_EQ(std::count(bundled.begin(), bundled.end(), "lost"), 0);

        std::vector<std::string> lines = printed();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
        const auto errors = std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("ERROR") != std::string::npos; });
        EXPECT_EQ(errors, 1) << ::testing::PrintToString(lines);
        EXPECT_TRUE(printedLineContaining("Dropped raw events whose metadata was lost"));
    }
}
