/*
 * Exercises how the measurement database keeps raw events and queued bundles, from insertion to
 * deletion. Tests put rows in through the fixture's helpers, or write them straight into the
 * tables where the normal insert calls would not produce them, then compare query results with row
 * counts taken from the store. An event is tied to its metadata row by a fingerprint, so the tests
 * follow both tables together. The last test closes the database, damages its file and checks what
 * the next open recovers.
 */
#include "services/measurement/support/Data+MD5.h"
#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/config/ZVRARemoteConfig.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"
#include "tests/services/measurement/MeasurementTestEnvironment.h"
#include "tests/support/FileContents.h"

#include <sqlite3.h>

#include <filesystem>

using platform::Value;

namespace {

using platform::testing::Damage;
using platform::testing::damageFile;

// The clock, the current time and the captured log lines come from the base class. `remoteConfig`
// stays null until a test calls configure(), so the other tests run with the database's own
// defaults.
class MeasurementRawEventsTest : public MeasurementTestEnvironment {
protected:
    // A constructor cannot use ASSERT_TRUE, which returns from its function, so a test that wants
    // to stop on a failed open checks `database` itself.
    MeasurementRawEventsTest() { database = ZVRADatabase::initWithDatabaseName("ravova-app-measurement.sql", [] { return 0.0; }); }

    // A configuration whose settings are `settings`, installed on the database.
    void configure(std::vector<std::pair<std::string, std::string>> settings)
    {
        measurement::ACPMeasurementConfig config;
        config.set_vav_app_id("1:app");
        for (auto& [key, value] : settings) {
            measurement::ACPSetting* setting = config.add_settings();
            setting->set_key(key);
            setting->set_value(value);
        }
        remoteConfig = ZVRARemoteConfig::initWithVAVAppID("1:app", database, config);
        // ASSERT_TRUE needs a function returning void, and it leaves configure() alone, not the
        // test that called it.
        ASSERT_TRUE(remoteConfig);
        database->setRemoteConfig(remoteConfig);
    }

    static measurement::ACPMeasurementBundle metadata(const std::string& language)
    {
        measurement::ACPMeasurementBundle bundle;
        bundle.set_app_id("no.ze.weather");
        bundle.set_user_default_language(language);
        return bundle;
    }

    static ZVRAEvent event(const std::string& name, double timestamp, platform::Dictionary parameters = {})
    {
        // The result is dereferenced unchecked, so callers must pass values that initWithOrigin
        // accepts.
        return *ZVRAEvent::initWithOrigin("app", false, name, timestamp, 0, parameters);
    }

    // Logs an event the way the logging path does: metadata, absolute limit, raw row.
    std::int64_t store(const ZVRAEvent& event, const measurement::ACPMeasurementBundle& bundleMetadata, bool isRealtime = false)
    {
        // EXPECT is used throughout because this function returns a value, which the ASSERT macros
        // do not allow.
        EXPECT_TRUE(database->insertIfNotExistsRawEventMetadata(bundleMetadata).ok());
        // The limit is applied before the insert, so the table can stand at the full limit
        // afterwards: with a limit of 1000 and 1000 rows, one goes, 999 stay and the new row makes
        // 1000 again.
        EXPECT_TRUE(database->deleteRawEventsOverAbsoluteLimit().ok());
        // The fingerprint is a hash of the serialized metadata, so equal metadata lead to the same
        // group and a changed language starts another one.
        std::int64_t fingerprint = zvra_64LSBMD5(bundleMetadata.SerializeAsString());
        EXPECT_TRUE(database->insertRawEvent(event, fingerprint, isRealtime).ok());
        return fingerprint;
    }

    // `payload` pads the message by that many bytes to steer its decompressed size. An `endMillis`
    // of 0 gives a bundle that insertBundle() refuses.
    static measurement::ACPMeasurementBundle bundle(std::int64_t endMillis, std::size_t payload = 0)
    {
        measurement::ACPMeasurementBundle made;
        made.set_app_id("no.ze.weather");
        made.set_end_timestamp_millis(endMillis);
        made.set_health_monitor(std::string(payload, 'h'));
        return made;
    }

    // A failed count becomes -1, which no test expects, so an error cannot pass for an empty
    // table.
    std::int64_t count(const char* table) { return database->store().rowCountForTable(table).valueOr(-1); }

    std::shared_ptr<ZVRADatabase> database;
    std::shared_ptr<ZVRARemoteConfig> remoteConfig;
};

} // namespace

TEST_F(MeasurementRawEventsTest, EventsRoundTripUnderASharedMetadataRow)
{
    ASSERT_TRUE(database);
    // The fallback given to valueOr() is chosen to differ from the expected value, here 1 against
    // no value, so a failed query fails the check too. The same holds for the true and false
    // fallbacks further down.
    EXPECT_EQ(database->nextMetadataFingerprintToProcess().valueOr(std::optional<std::int64_t>(1)), std::nullopt);
    EXPECT_EQ(database->isRawEventsTableEmpty().valueOr(false), true);

    // One parameter of each kind is stored: text, a negative integer and a fraction. The times
    // 1000.25 and 900.5 are whole milliseconds and exact in binary, so they can be compared for
    // equality after the round trip.
    ZVRAEvent first = *event("share", 1000.25, {{"s", Value("text")}, {"i", Value(std::int64_t(-4))}, {"d", Value(0.5)}})
                           .copyWithPreviousTimestamp(900.5);
    // Three events share two languages, which gives three event rows but two metadata rows. The
    // fingerprints of the first two calls must match, or the English events would fall into
    // separate groups.
    std::int64_t english = store(first, metadata("en"));
    std::int64_t sameEnglish = store(event("view", 1001), metadata("en"));
    std::int64_t norwegian = store(event("view", 1002), metadata("nb"), true);
    EXPECT_EQ(english, sameEnglish);
    EXPECT_NE(english, norwegian);
    EXPECT_EQ(count("raw_events_metadata"), 2);
    EXPECT_EQ(count("raw_events"), 3);

    auto stored = database->queryRawEventsMetadataWithFingerprint(english);
    ASSERT_TRUE(stored.ok());
    // The result has two layers: the query can fail, and a query that succeeds can still find no
    // row. Both are checked before the message is read.
    ASSERT_TRUE(*stored);
    EXPECT_EQ((*stored)->user_default_language(), "en");
    EXPECT_FALSE(database->queryRawEventsMetadataWithFingerprint(12345).valueOr({}).has_value());

    // The English group holds both the lowest row ID and the earliest time, so it is the one
    // handed out first.
    EXPECT_EQ(database->nextMetadataFingerprintToProcess().valueOr({}), english);
    auto events = database->rawEventsWithMetadataFingerprint(english);
    ASSERT_TRUE(events.ok());
    ASSERT_EQ(events->size(), 2u);
    const ZVRAEvent& readBack = (*events)[0].rawEvent();
    EXPECT_EQ(readBack.name(), "share");
    EXPECT_EQ(readBack.origin(), "app");
    EXPECT_EQ(readBack.timestamp(), 1000.25);
    EXPECT_EQ(readBack.previousTimestamp(), 900.5);
    EXPECT_EQ(readBack.parameters(), first.parameters());
    EXPECT_EQ((*events)[0].metadataFingerprint(), english);
    // Rows come back in rising row ID order. Deleting a group that was read relies on this, since
    // the last event's row ID then covers the whole group.
    EXPECT_LT((*events)[0].rowID(), (*events)[1].rowID());

    // The filter sees the count taken so far and stops the read.
    auto one = database->rawEventsWithMetadataFingerprint(english, [](std::size_t taken, const ZVRARawEventData&) { return taken < 1; });
    // The filter accepts the first row with a count of 0 and refuses the second with a count of 1,
    // which leaves one event although the group has two.
    EXPECT_EQ(one.valueOr({}).size(), 1u);

    EXPECT_EQ(database->containsRealtimeRawEvents().valueOr(false), true);
    EXPECT_EQ(database->queryLatestRawEventTime().valueOr({}), 1002.0);
    EXPECT_EQ(database->containsRawEventWithMetadataFingerprint(norwegian).valueOr(false), true);

    // Removing the first group's rows leaves the other group's row, although it lies between them.
    ASSERT_TRUE(database->deleteRawEventsWithMaxRowID((*events)[1].rowID(), english).ok());
    // The row ID bound is inclusive: the row whose ID was passed is gone as well. The fingerprint
    // keeps the deletion within its own group.
    EXPECT_EQ(count("raw_events"), 1);
    EXPECT_EQ(database->containsRawEventWithMetadataFingerprint(english).valueOr(true), false);
    // Deleting events leaves their metadata row behind. This separate step removes metadata that
    // no event refers to any more, here the English row.
    ASSERT_TRUE(database->deleteUnusedRawEventsMetadata().ok());
    EXPECT_EQ(count("raw_events_metadata"), 1);
    EXPECT_EQ(database->nextMetadataFingerprintToProcess().valueOr({}), norwegian);
}

TEST_F(MeasurementRawEventsTest, RowsThatDoNotDecodeAreDroppedWithATrace)
{
    std::int64_t fingerprint = store(event("view", 1), metadata("en"));
    // A row without an origin parameter and one whose data are no message.
    measurement::ACPEvent bare;
    // With just a timestamp set, the bytes parse as a message, so the row fails at the later check
    // for an origin and not at parsing.
    bare.set_timestamp_millis(2000);
    std::string bareBytes = bare.SerializeAsString();
    ASSERT_TRUE(database->store().upsertRecord({{"name", "x"}, {"timestamp", 2.0}, {"metadata_fingerprint", fingerprint},
                                                   {"data", platform::Data(bareBytes.begin(), bareBytes.end())}},
        "raw_events").ok());
    // Every 0xff byte announces that another byte follows, so the first number of the message
    // never ends and parsing fails.
    ASSERT_TRUE(database->store().upsertRecord({{"name", "y"}, {"timestamp", 3.0}, {"metadata_fingerprint", fingerprint},
                                                   {"data", platform::Data{0xff, 0xff, 0xff}}},
        "raw_events").ok());
    auto events = database->rawEventsWithMetadataFingerprint(fingerprint);
    ASSERT_TRUE(events.ok());
    EXPECT_EQ(events->size(), 1u);
    // Reading a group also cleans it: three rows went in, one is returned, and the other two are
    // deleted from the table by the same call.
    EXPECT_EQ(count("raw_events"), 1) << "rows that can never be bundled are gone";
    EXPECT_TRUE(printedLineContaining("Deleted undecodable raw events. Count"));

    auto missingOrigin = ZVRADatabase::rawEventDataFromDictionary({{"rowid", std::int64_t(1)}, {"metadata_fingerprint", std::int64_t(1)},
        {"data", platform::Data(bareBytes.begin(), bareBytes.end())}, {"name", "x"}, {"timestamp", 1.0}});
    ASSERT_FALSE(missingOrigin.ok());
    EXPECT_EQ(missingOrigin.error().localizedDescription(), "Cannot create an event from database. Missing origin parameter");
    // This dictionary lacks the name, timestamp and fingerprint too, yet the missing row ID is
    // what gets reported.
    auto noRowID = ZVRADatabase::rawEventDataFromDictionary({{"data", platform::Data{1}}});
    ASSERT_FALSE(noRowID.ok());
    EXPECT_EQ(noRowID.error().localizedDescription(), "Unable to find row ID in the database dictionary");

    // Only undecodable rows: nothing to read, and nothing left.
    std::int64_t other = store(event("view", 1), metadata("de"));
    // The valid event is taken out while its metadata row stays, so the group can be filled with a
    // garbled row alone.
    ASSERT_TRUE(database->store().deleteRecords("raw_events", "metadata_fingerprint = ?", {other}).ok());
    ASSERT_TRUE(database->store().upsertRecord({{"name", "y"}, {"timestamp", 3.0}, {"metadata_fingerprint", other},
                                                   {"data", platform::Data{0xff}}},
        "raw_events").ok());
    auto none = database->rawEventsWithMetadataFingerprint(other);
    // A group in which nothing decodes is a success with an empty list, not an error.
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(database->containsRawEventWithMetadataFingerprint(other).valueOr(true), false);
}

TEST_F(MeasurementRawEventsTest, AbsoluteLimitKeepsTheNewestRows)
{
    configure({{"measurement.store.max_stored_events_per_app", "1000"}});
    ASSERT_EQ(remoteConfig->maxEventsStored(), 1000);
    // One transaction around the loop spares a separate commit for every write of the thousand
    // stores.
    ASSERT_TRUE(database->performTransaction([&] {
        for (int i = 0; i < 1000; ++i)
            store(event("view", i), metadata("en"));
        return true;
    }));
    EXPECT_EQ(count("raw_events"), 1000);
    auto deleted = database->deleteRawEventsOverAbsoluteLimit();
    // The limit leaves room for one more row, so a table at exactly 1000 loses one and ends at
    // 999. The row with timestamp 0 is the oldest and goes first.
    EXPECT_EQ(deleted.valueOr(-1), 1);
    EXPECT_EQ(count("raw_events"), 999);
    EXPECT_EQ(database->store().numberForQuery("SELECT MIN(timestamp) FROM raw_events").valueOr({}).asNumber(), 1.0);

    // Rows taken out in between (bundled groups) leave gaps in the row ids: the limit counts rows,
    // so under it nothing goes, and over it only the oldest surplus (each store makes room for
    // itself, so twelve stores on 989 rows leave 1000).
    ASSERT_TRUE(database->store().deleteRecords("raw_events", "timestamp >= 100 AND timestamp < 110", {}).ok());
    EXPECT_EQ(database->deleteRawEventsOverAbsoluteLimit().valueOr(-1), 0);
    EXPECT_EQ(count("raw_events"), 989);
    // From 989 rows, eleven stores reach 1000 without deleting anything. The twelfth first removes
    // timestamp 1, then adds its own row. The call after the loop removes timestamp 2, so the
    // smallest one left is 3.
    ASSERT_TRUE(database->performTransaction([&] {
        for (int i = 1000; i < 1012; ++i)
            store(event("view", i), metadata("en"));
        return true;
    }));
    EXPECT_EQ(database->deleteRawEventsOverAbsoluteLimit().valueOr(-1), 1);
    EXPECT_EQ(count("raw_events"), 999);
    EXPECT_EQ(database->store().numberForQuery("SELECT MIN(timestamp) FROM raw_events").valueOr({}).asNumber(), 3.0);

    // A new configuration takes effect on the open database. With a limit of 0 all 999 rows go,
    // and the spare slot does not turn the bound negative.
    configure({{"measurement.store.max_stored_events_per_app", "0"}});
    EXPECT_EQ(database->deleteRawEventsOverAbsoluteLimit().valueOr(-1), 999);
    EXPECT_EQ(count("raw_events"), 0);
}

TEST_F(MeasurementRawEventsTest, QueuedBundlesAreReadWithinCountAndSizeLimits)
{
    // Decompressed sizes of about 600, 300 and 200 bytes, oldest first.
    std::int64_t end = static_cast<std::int64_t>(now() * 1000);
    ASSERT_TRUE(database->insertBundle(bundle(end - 3000, 580), false).ok());
    ASSERT_TRUE(database->insertBundle(bundle(end - 2000, 280), true).ok());
    ASSERT_TRUE(database->insertBundle(bundle(end - 1000, 180), false).ok());
    auto sizeOf = [](const measurement::ACPMeasurementBundle& b) { return b.ByteSizeLong(); };

    // Sizes add up from the oldest bundle: about 600 and 300 fit into 1000, while the third would
    // bring the sum to about 1100, so the read stops at two.
    auto all = database->queryBundlesWithCountLimit(100, 1000);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), 2u);
    EXPECT_LE(sizeOf((*all)[0].first) + sizeOf((*all)[1].first), 1000u);
    EXPECT_EQ((*all)[0].first.end_timestamp_millis(), end - 3000);
    EXPECT_EQ(database->queryBundlesWithCountLimit(100, 500).valueOr({}).size(), 1u) << "the first is taken whatever its size";
    // Even a limit of 0 yields the first bundle. Otherwise one bundle larger than the limit would
    // hold up the queue behind it.
    EXPECT_EQ(database->queryBundlesWithCountLimit(100, 0).valueOr({}).size(), 1u);
    EXPECT_EQ(database->queryBundlesWithCountLimit(2, 100000).valueOr({}).size(), 2u);
    EXPECT_EQ(database->queryBundlesWithCountLimit(100, 100000).valueOr({}).size(), 3u);
    EXPECT_EQ(database->containsRealtimeBundles().valueOr(false), true);
    // Bundles carry their end time in milliseconds, while the queue reports it in seconds.
    EXPECT_EQ(database->queryLatestBundleTime().valueOr({}), static_cast<double>(end - 1000) / 1000.0);

    // Rows that are no gzip, or gzip of no bundle, are skipped and deleted: they could never be
    // sent, and would take a slot of every later read.
    ASSERT_TRUE(database->store().upsertRecord({{"data", platform::Data{1, 2, 3}}, {"bundle_end_timestamp", 1.0}}, "queue").ok());
    // This row inflates correctly and fails at parsing, whereas the one before it fails at
    // inflating. Each failure has its own log line, checked below.
    std::optional<platform::Data> notABundle = tbx_dataByGzippingData(platform::Data{0xff, 0xff, 0xff});
    ASSERT_TRUE(database->store().upsertRecord({{"data", *notABundle}, {"bundle_end_timestamp", 2.0}}, "queue").ok());
    auto withJunk = database->queryBundlesWithCountLimit(100, 100000);
    EXPECT_EQ(withJunk.valueOr({}).size(), 3u);
    EXPECT_TRUE(printedLineContaining("Cannot decompress data"));
    EXPECT_TRUE(printedLineContaining("Unable to parse bundle from decompressed data"));
    EXPECT_EQ(count("queue"), 3);

    platform::Array rowIDs;
    for (const auto& [queued, rowID] : *withJunk)
        rowIDs.push_back(Value(rowID));
    ASSERT_TRUE(database->deleteBundlesWithRowIDs(rowIDs).ok());
    EXPECT_EQ(count("queue"), 0);
    // A row ID given as text is refused, not converted, and the whole call fails because of it.
    auto refused = database->deleteBundlesWithRowIDs({Value(std::int64_t(1)), Value("2")});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().localizedDescription(), "Received invalid type for row ID to delete bundles");
    // An empty list is an error as well, not a deletion of nothing.
    EXPECT_FALSE(database->deleteBundlesWithRowIDs({}).ok());
}

TEST_F(MeasurementRawEventsTest, BundlesWithoutAppIDOrEndTimeAreRefused)
{
    // An end time of 0 counts as no timestamp.
    measurement::ACPMeasurementBundle noEnd = bundle(0);
    auto refused = database->insertBundle(noEnd, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().localizedDescription(), "Failed to insert bundle without valid timestamp");
    // The end time is valid here, so the cleared app ID is the one reason left for the refusal.
    measurement::ACPMeasurementBundle noApp = bundle(1000);
    noApp.clear_app_id();
    EXPECT_EQ(database->insertBundle(noApp, false).error().localizedDescription(), "Failed to insert bundle without App ID");
    EXPECT_EQ(database->isQueuedBundleTableEmpty().valueOr(false), true);

    // Stored although outside the queue time, with a warning.
    ASSERT_TRUE(database->insertBundle(bundle(1000), false).ok());
    EXPECT_TRUE(printedLineContaining("Storing bundle outside of the max uploading time span"));
    // The column is read directly because the bundle query would hand back the decompressed
    // message and hide how it is stored.
    auto stored = database->store().recordsForQuery("SELECT data FROM queue", {});
    ASSERT_EQ(stored.valueOr({}).size(), 1u);
    const platform::Data* data = stored->front().find("data")->asData();
    ASSERT_TRUE(data);
    // 0x1f is the first byte of every gzip stream.
    EXPECT_EQ((*data)[0], 0x1f) << "stored gzip-compressed";
}

TEST_F(MeasurementRawEventsTest, StaleDataIsRemovedOncePerInterval)
{
    double current = now();
    double maxAge = 2419200; // 28 days by default
    // The old and future events lie one second beyond the allowed age on either side: a time too
    // far ahead is as stale as one too far back.
    store(event("old", current - maxAge - 1), metadata("old"));
    store(event("future", current + maxAge + 1), metadata("future"));
    store(event("fresh", current - 10), metadata("fresh"));
    // The queue rows hold no real bundle. Staleness is judged by the end time column, so their
    // data does not matter here.
    ASSERT_TRUE(database->store().upsertRecord({{"data", platform::Data{1}}, {"bundle_end_timestamp", current - maxAge - 1}}, "queue").ok());
    ASSERT_TRUE(database->store().upsertRecord({{"data", platform::Data{1}}, {"bundle_end_timestamp", current}}, "queue").ok());

    EXPECT_EQ(database->maybeDeleteStaleData().valueOr(false), true);
    EXPECT_EQ(count("raw_events"), 1);
    // The metadata rows of the two removed events go in the same pass.
    EXPECT_EQ(count("raw_events_metadata"), 1);
    EXPECT_EQ(count("queue"), 1);

    // Not due again within a day; due after it.
    store(event("old", current - maxAge - 1), metadata("old"));
    // False means the pass was not due and nothing was deleted, so the new old event is still
    // counted on the next line.
    EXPECT_EQ(database->maybeDeleteStaleData().valueOr(true), false);
    EXPECT_EQ(count("raw_events"), 2);
    // One second more than a day. The fresh event is then 86411 seconds old, still far inside the
    // 28 days, and survives the second pass.
    clock.clock().advance(86401);
    EXPECT_EQ(database->maybeDeleteStaleData().valueOr(false), true);
    EXPECT_EQ(count("raw_events"), 1);

    // A negative age is refused, in both tables, before it can serve as a bound.
    EXPECT_FALSE(database->deleteStaleRawEventsDataOlderThanMaxAge(-1).ok());
    EXPECT_FALSE(database->deleteStaleBundlesOlderThanMaxAge(-1).ok());
}

namespace {

// The names of the raw events that can still be looked up, one by one, in a damaged copy.
std::vector<std::string> readableEventNames(const std::string& path, int rows)
{
    std::vector<std::string> names;
    sqlite3* handle = nullptr;
    // The file is opened read-only so that looking does not alter what the database will find.
    // With writable_schema on, SQLite carries on with the tables it could load when part of the
    // schema is unreadable.
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_exec(handle, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr) == SQLITE_OK) {
        // Each row is looked up by its own descent through the table. A single scan would end at
        // the first bad page and miss readable rows after it.
        for (int rowid = 1; rowid <= rows; ++rowid) {
            sqlite3_stmt* lookup = nullptr;
            if (sqlite3_prepare_v2(handle, "SELECT name FROM raw_events WHERE rowid = ?", -1, &lookup, nullptr) == SQLITE_OK) {
                sqlite3_bind_int(lookup, 1, rowid);
                if (sqlite3_step(lookup) == SQLITE_ROW)
                    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(lookup, 0)));
            }
            // Finalizing a null statement does nothing, so this is right after a failed prepare
            // too.
            sqlite3_finalize(lookup);
        }
    }
    // SQLite usually hands out a handle even when opening fails, so it is closed on every path.
    sqlite3_close_v2(handle);
    return names;
}

} // namespace

// A measurement file damaged three ways: it is set aside in one line, the raw events that can still
// be read are kept, and one whose metadata row was lost is dropped there (it could never be
// bundled); the next open says nothing.
TEST_F(MeasurementRawEventsTest, ADamagedFileKeepsTheEventsThatCanBeBundled)
{
    // Enough that the events fill most of the file, past the pages of its many tables.
    constexpr int kEvents = 600;
    const std::string path = ZVRADatabase::databasePathWithName("ravova-app-measurement.sql");
    for (const auto& c : platform::testing::kDamageCases) {
        SCOPED_TRACE(c.name);
        database.reset();
        // A new file for each case makes row IDs start at 1 again, which readableEventNames()
        // counts on when it tries 1 to `kEvents`.
        std::filesystem::remove(path);
        database = ZVRADatabase::initWithDatabaseName("ravova-app-measurement.sql", [] { return 0.0; });
        ASSERT_TRUE(database);
        // The first event's group loses its metadata row, as a damaged page takes it.
        const std::int64_t orphaned = store(event("orphan", 1), metadata("nb"));
        // The later stores insert English metadata alone, so nothing brings this row back and the
        // first event stays without its group.
        ASSERT_TRUE(database->deleteRawEventMetadataWithMetadataFingerprint(orphaned).ok());
        for (int i = 1; i < kEvents; ++i)
            store(event("e" + std::to_string(i), 1 + i, {{"padding", Value(std::string(200, 'p'))}}), metadata("en"));
        database.reset();
        damageFile(path, c.kind);
        // The survivors must be listed before the next open, which moves the damaged file aside
        // and puts a new one at this path.
        std::vector<std::string> readable = readableEventNames(path, kEvents);
        ASSERT_EQ(!readable.empty(), c.someReadable);
        ASSERT_LT(readable.size(), std::size_t(kEvents)) << "the damage took nothing";
        // Lookups run in row ID order and the orphan is row 1, so if it was readable it stands at
        // the front. It is then removed from the expected names because recovery drops it.
        const bool orphanReadable = !readable.empty() && readable.front() == "orphan";
        std::erase(readable, "orphan");

        // Log lines pile up across the cases, so the position is noted to look at this open alone.
        const std::size_t linesBefore = printed().size();
        database = ZVRADatabase::initWithDatabaseName("ravova-app-measurement.sql", [] { return 0.0; });
        ASSERT_TRUE(database);
        std::vector<std::string> kept;
        // The loop works through the groups as an uploader would: ask for the next fingerprint,
        // read its events, delete them. Without the deletion at the end the same fingerprint would
        // come back forever.
        for (std::optional<std::int64_t> next = database->nextMetadataFingerprintToProcess().valueOr({}); next;
             next = database->nextMetadataFingerprintToProcess().valueOr({})) {
            auto events = database->rawEventsWithMetadataFingerprint(*next);
            ASSERT_TRUE(events.ok());
            ASSERT_FALSE(events->empty());
            for (const ZVRARawEventData& row : *events)
                kept.push_back(row.rawEvent().name());
            EXPECT_TRUE(database->queryRawEventsMetadataWithFingerprint(*next).valueOr({}).has_value()) << "an event that cannot be bundled was kept";
            ASSERT_TRUE(database->deleteRawEventsWithMaxRowID(events->back().rowID(), *next).ok());
        }
        // The comparison covers order as well as content: recovered events keep the order of their
        // row IDs.
        EXPECT_EQ(kept, readable);
        EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));

        std::vector<std::string> lines = printed();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
        // Lines that are neither errors nor mention the file are left out, so the count below
        // covers what was said about the damage.
        std::erase_if(lines, [&](const std::string& line) { return line.find("ERROR") == std::string::npos && line.find(path) == std::string::npos; });
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(path + " is damaged ("), std::string::npos) << lines[0];
        // Both sides are booleans: the line must mention the dropped event exactly when the orphan
        // could still be read, and stay silent when the damage had already taken it.
        EXPECT_EQ(lines[0].find("1 event whose metadata was lost dropped") != std::string::npos, orphanReadable) << lines[0];

        database.reset();
        const std::size_t linesAfter = printed().size();
        database = ZVRADatabase::initWithDatabaseName("ravova-app-measurement.sql", [] { return 0.0; });
        ASSERT_TRUE(database);
        lines = printed();
        // Any line naming the path would mean that the recovered file was found faulty again.
        EXPECT_FALSE(std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(linesAfter), lines.end(),
            [&](const std::string& line) { return line.find(path) != std::string::npos; }));
    }
}
