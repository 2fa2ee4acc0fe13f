#pragma once
// ZVRADatabase: the measurement engine's store of events, bundles and derived state on one SQLite
// file in "<application support>/Ravova/Measurement". It owns the schema (nine tables and their
// indexes; older files gain the columns and indexes added since in place), the single app_metadata row (rowid 1) that holds the
// bundle counter, the daily counts and the stored configuration, and the typed-row operations the
// table components build on.
//
// The raw-event, queue, aggregate and user-attribute operations read their limits from the engine's
// measurement configuration and keep the time of the last stale-data removal in its persisted state;
// without them they use the default settings and keep that time in memory.
//
// A database opened with the name of its marks (platform::StoreMarks) keeps its high-water marks
// there, raised after each commit: the events it ever stored (a count the file keeps beside them,
// "events_stored"), the events the service took ("events_sent", which the file keeps too), the last
// bundle index, the first-open time ("_fot") and the app the store is for (a digest of its service
// app id: marks of another app, whose store was deleted on purpose, are made anew). A file that
// opens behind them (its write-ahead log lost, the file cut to 0 or put back from an older copy)
// says once what was lost and carries on after them: the events the service took since the copy
// are dropped before anything is sent (the service takes them oldest first: the oldest the file
// holds), the bundle index goes on from the marked one, so the service never gets one index for two
// bundles, and the first-open time is put back, so an install that reported its first open does not
// report it again.
//
// Thread: the engine's worker queue only.

#include "platform/core/Result.h"
#include "platform/foundation/StoreMarks.h"
#include "services/measurement/model/ZVRAEvent.h"
#include "services/measurement/store/ZVRASqliteStore.h"
#include "services/measurement/model/ZVRAUserAttribute.h"
#include "services/measurement/proto/config.pb.h"
#include "services/measurement/proto/upload.pb.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// One column (name, declaration); the pair named "PRIMARY KEY" is a table constraint.
using ZVRAColumnInfo = std::vector<std::pair<std::string, std::string>>;

struct ZVRAAppMetadata {
    std::int32_t lastBundleIndex = 0;
    double lastBundleStartTimestamp = 0;
    double lastBundleEndTimestamp = 0;

    // The index wraps to 0 after INT32_MAX (logged).
    void incrementLastBundleIndex();
};

struct ZVRADailyCounts {
    std::int32_t day = 0;
    std::int32_t conversionsCount = 0;
    std::int32_t allEventsCount = 0;
    std::int32_t publicEventsCount = 0;
    std::int32_t errorEventsCount = 0;
    std::int32_t realtimeCount = 0;

    // A day other than the stored one starts the counts afresh.
    void incrementCountsForCurrentDay(std::int32_t currentDay, bool isPublicEvent, bool isConversion);
    void incrementErrorEventsCountForCurrentDay(std::int32_t currentDay);
    void incrementRealtimeCountsForCurrentDay(std::int32_t currentDay);
    // Not below 0.
    void decrementAllEventsCount();

    friend bool operator==(const ZVRADailyCounts&, const ZVRADailyCounts&) = default;
};

class ZVRAPersistedConfig;
class ZVRARemoteConfig;

// Per event name: how often it was logged and bundled, and when it last fired.
class ZVRAEventAggregates {
public:
    // Nothing for a name that is no valid internal event name, or (logged) a negative count.
    static std::optional<ZVRAEventAggregates> initWithName(const std::string& name, std::int32_t lifetimeCount,
        std::int32_t currentBundleCount, double lastFireTimestamp);

    const std::string& name() const { return name_; }
    std::int32_t lifetimeCount() const { return lifetimeCount_; }
    std::int32_t currentBundleCount() const { return currentBundleCount_; }
    double lastFireTimestamp() const { return lastFireTimestamp_; }
    void setLastFireTimestamp(double timestamp) { lastFireTimestamp_ = timestamp; }
    // Both wrap to 0 after INT32_MAX (logged).
    void incrementLifetimeCount();
    void incrementCurrentBundleCount();

    friend bool operator==(const ZVRAEventAggregates&, const ZVRAEventAggregates&) = default;

private:
    ZVRAEventAggregates(std::string name, std::int32_t lifetimeCount, std::int32_t currentBundleCount, double lastFireTimestamp)
        : name_(std::move(name)), lifetimeCount_(lifetimeCount), currentBundleCount_(currentBundleCount), lastFireTimestamp_(lastFireTimestamp) {}

    std::string name_;
    std::int32_t lifetimeCount_;
    std::int32_t currentBundleCount_;
    double lastFireTimestamp_;
};

// Audience definitions and results as stored: one row per filter of an audience (the serialised
// ACPEventFilter / ACPPropertyFilter) and one per audience with its result bit sets (serialised
// ACPResultData, the current one and the one last reported in a bundle).
struct ZVRAEventFilter {
    std::int32_t audienceID = 0;
    std::int32_t filterID = 0;
    std::string eventName;
    std::string data;

    friend bool operator==(const ZVRAEventFilter&, const ZVRAEventFilter&) = default;
};

struct ZVRAPropertyFilter {
    std::int32_t audienceID = 0;
    std::int32_t filterID = 0;
    std::string propertyName;
    std::string data;

    friend bool operator==(const ZVRAPropertyFilter&, const ZVRAPropertyFilter&) = default;
};

struct ZVRAFilterResult {
    std::int32_t audienceID = 0;
    std::string currentResults;
    std::optional<std::string> previousResults; // nothing before the first report

    friend bool operator==(const ZVRAFilterResult&, const ZVRAFilterResult&) = default;
};

// Decides, from the number of raw events kept so far and the next one, whether to keep it and read on.
using ZVRARawEventFilter = std::function<bool(std::size_t acceptedCount, const ZVRARawEventData& event)>;

// A queued bundle and the row it is stored in.
using ZVRABundleRowIDPair = std::pair<measurement::ACPMeasurementBundle, std::int64_t>;

// One queued bundle named by its row id and its end time: the pair still names the same bundle at a
// later launch, when a row id alone may have gone to a newer bundle.
struct ZVRAQueuedBundleKey {
    std::int64_t rowID = 0;
    std::int64_t endTimestampMillis = 0;
    bool operator==(const ZVRAQueuedBundleKey&) const = default;
};

inline constexpr std::int64_t kZVRAMaxRawEventsMetadataCount = 100000;
inline constexpr std::int64_t kZVRARawEventsReadLimit = 1000;
inline constexpr std::int64_t kZVRAMaxEventAggregatesCount = 1000;
inline constexpr std::int64_t kZVRAMaxUserAttributesCount = 50;
inline constexpr const char* kZVRALifetimeValuePrefix = "_ltv_";

class ZVRADatabase {
public:
    // `midnightOffset` (seconds) places the start of the user's day for the daily counts.
    // `marksName`, when given, names the file of the store's marks (one a database), and `appID` the
    // app the store is for: marks of another app are made anew (its store is no loss).
    static std::shared_ptr<ZVRADatabase> initWithDatabaseName(const std::string& name, std::function<double()> midnightOffset,
        std::string marksName = {}, const std::string& appID = {});
    // Removes the database file with its companions. Requires: no database open on it.
    static platform::Result<void> deleteDatabaseFileWithName(const std::string& name);
    static std::string databasePathWithName(const std::string& name);

    static const std::vector<std::pair<std::string, ZVRAColumnInfo>>& elementaryTableDefinitions();
    static const std::vector<std::pair<std::string, ZVRAColumnInfo>>& addOnTableDefinitions();
    // The indexes every file gets (CREATE INDEX IF NOT EXISTS statements). Additive: files with them
    // stay readable by code that does not know them.
    static const std::vector<std::string>& indexDefinitions();
    static std::string constructCreateStatementForTable(const std::string& table, const ZVRAColumnInfo& columns);
    static std::string constructAlterStatementForTable(const std::string& table, const std::pair<std::string, std::string>& column);

    ZVRASqliteStore& store() { return *store_; }
    // Raises the store's marks after a commit.
    bool performTransaction(const std::function<bool()>& block);
    // Writes the app metadata row back unchanged, in a transaction of its own: whether the file
    // takes a write now (a full disk, a read-only file or a failing device refuse it).
    platform::Result<void> checkWritable();

    platform::Result<ZVRAAppMetadata> queryAppMetadata();
    platform::Result<void> updateAppMetadata(const ZVRAAppMetadata& metadata);
    platform::Result<ZVRADailyCounts> dailyCounts();
    platform::Result<void> updateDailyCounts(const ZVRADailyCounts& counts);
    // Today's day number: floor((now - midnight offset) / 86400).
    std::int32_t currentDay() const;

    platform::Result<void> updateRemoteConfig(const measurement::ACPMeasurementConfig& config);
    platform::Result<void> updateRemoteConfigSuccessfulTimestamp(double timestamp);
    // Nothing when none is stored.
    platform::Result<std::optional<measurement::ACPMeasurementConfig>> queryACPMeasurementConfig();
    platform::Result<std::optional<double>> lastRemoteConfigUpdateTimestamp();

    // Inserts or replaces the row whose `column` is `value`; a new row is refused when the table
    // already holds `tableLimit` rows.
    platform::Result<void> upsertRecord(const ZVRARecord& record, const std::string& table, const std::string& column,
        const platform::Value& value, std::int64_t tableLimit);

    void setRemoteConfig(std::shared_ptr<ZVRARemoteConfig> remoteConfig) { remoteConfig_ = std::move(remoteConfig); }
    void setPersistedConfig(std::shared_ptr<ZVRAPersistedConfig> persistedConfig) { persistedConfig_ = std::move(persistedConfig); }

    // ---- Raw events and their metadata ----
    // Stores the metadata under its fingerprint unless a row holds it already (at most 100000 rows).
    platform::Result<void> insertIfNotExistsRawEventMetadata(const measurement::ACPMeasurementBundle& metadata);
    // Nothing without error when no row holds the fingerprint.
    platform::Result<std::optional<measurement::ACPMeasurementBundle>> queryRawEventsMetadataWithFingerprint(std::int64_t fingerprint);
    platform::Result<void> deleteRawEventMetadataWithMetadataFingerprint(std::int64_t fingerprint);
    // Removes the metadata rows no raw event points to.
    platform::Result<void> deleteUnusedRawEventsMetadata();
    // Removes the raw events whose metadata row is gone (lost with a damaged page), which can never
    // be bundled; answers how many were removed.
    platform::Result<std::int64_t> deleteRawEventsWithoutMetadata();
    // Removes the oldest raw events so that one more insert leaves at most maxEventsStored rows;
    // answers how many were removed.
    platform::Result<std::int64_t> deleteRawEventsOverAbsoluteLimit();
    platform::Result<void> insertRawEvent(const ZVRAEvent& event, std::int64_t metadataFingerprint, bool isRealtime);
    // At most 1000 raw events of the fingerprint, oldest first, while `eventFilter` accepts them.
    // Rows that do not decode can never be bundled: they are left out and deleted (logged).
    platform::Result<std::vector<ZVRARawEventData>> rawEventsWithMetadataFingerprint(std::int64_t fingerprint,
        const ZVRARawEventFilter& eventFilter = nullptr);
    // The fingerprint of the oldest raw event; nothing for an empty table.
    platform::Result<std::optional<std::int64_t>> nextMetadataFingerprintToProcess();
    platform::Result<bool> containsRawEventWithMetadataFingerprint(std::int64_t fingerprint);
    // Removes the raw events of `metadataFingerprint` up to and including `maxRowID`. Only that
    // fingerprint's rows: rows of other metadata logged in between were not bundled with them and
    // must stay until their own bundle is made.
    platform::Result<void> deleteRawEventsWithMaxRowID(std::int64_t maxRowID, std::int64_t metadataFingerprint);
    platform::Result<bool> isRawEventsTableEmpty();
    platform::Result<std::optional<double>> queryLatestRawEventTime();
    platform::Result<bool> containsRealtimeRawEvents();
    // Removes raw events whose time differs from now by more than `maxAge` seconds, either way, and
    // then the metadata left unused.
    platform::Result<void> deleteStaleRawEventsDataOlderThanMaxAge(double maxAge);

    static ZVRARecord dictionaryFromRawEvent(const ZVRAEvent& event, std::int64_t metadataFingerprint, bool isRealtime);
    static platform::Result<ZVRAEvent> eventFromDictionary(const ZVRARecord& record);
    // The event of a stored row from its columns: name, time and wire form (stored without the name).
    static platform::Result<ZVRAEvent> eventFromStoredColumns(std::string name, double timestamp, const platform::Data& data);
    static platform::Result<ZVRARawEventData> rawEventDataFromDictionary(const ZVRARecord& record);

    // ---- The bundle queue ----
    // Stores the bundle gzip-compressed, after removing stale data when due.
    platform::Result<void> insertBundle(const measurement::ACPMeasurementBundle& bundle, bool isRealtime);
    // Queued bundles, oldest end time first: at most `countLimit`, and no more than `sizeLimit`
    // decompressed bytes together, except that the first is always taken. Rows that do not decode
    // can never be sent: they are skipped and deleted (logged).
    platform::Result<std::vector<ZVRABundleRowIDPair>> queryBundlesWithCountLimit(std::int64_t countLimit, std::int64_t sizeLimit);
    // Every element must be an integer row id.
    platform::Result<void> deleteBundlesWithRowIDs(const platform::Array& rowIDs);
    // Deletes the queued bundles the keys name; a key whose bundle is gone is no error.
    platform::Result<void> deleteBundlesWithKeys(const std::vector<ZVRAQueuedBundleKey>& keys);
    // Counts `count` more events the service took (for the store's marks); in the transaction that
    // removes their bundles.
    platform::Result<void> countEventsSent(std::int64_t count);
    platform::Result<bool> isQueuedBundleTableEmpty();
    platform::Result<std::optional<double>> queryLatestBundleTime();
    platform::Result<bool> containsRealtimeBundles();
    // Removes stale raw events and bundles when the last removal is more than
    // databaseDeleteStaleBundlesInterval away; answers whether it ran now.
    platform::Result<bool> maybeDeleteStaleData();
    platform::Result<void> deleteStaleBundlesOlderThanMaxAge(double maxAge);

    // ---- Event aggregates ----
    platform::Result<std::int64_t> publicEventCount();
    platform::Result<std::optional<ZVRAEventAggregates>> eventAggregatesWithName(const std::string& name);
    platform::Result<void> updateEventAggregates(const ZVRAEventAggregates& aggregates);
    platform::Result<std::vector<ZVRAEventAggregates>> allEventAggregates();

    // ---- User attributes ----
    platform::Result<std::int64_t> publicUserAttributeCount();
    platform::Result<bool> containsUserAttributeWithName(const std::string& name);
    platform::Result<std::optional<ZVRAUserAttribute>> userAttributeWithName(const std::string& name);
    // All rows in rowid order; without internal ones, also without the reserved names and prefix.
    platform::Result<std::vector<ZVRAUserAttribute>> userAttributesIncludingInternal(bool includingInternal);
    // The lifetime-value totals ("_ltv_" and a currency), newest first.
    platform::Result<std::vector<ZVRAUserAttribute>> allLifetimeValueUserAttributes();
    platform::Result<void> updateUserAttribute(const ZVRAUserAttribute& attribute);
    platform::Result<void> deleteUserAttributeWithName(const std::string& name);
    static std::optional<ZVRAUserAttribute> userAttributeFromDictionary(const ZVRARecord& record);

    // ---- Audience definitions and results ----
    platform::Result<std::vector<ZVRAEventFilter>> eventFiltersForEventName(const std::string& name);
    platform::Result<std::vector<ZVRAPropertyFilter>> propertyFiltersForPropertyName(const std::string& name);
    // Nothing without error when the audience has no row.
    platform::Result<std::optional<ZVRAFilterResult>> filterResultForAudienceID(std::int32_t audienceID);
    platform::Result<std::map<std::int32_t, ZVRAFilterResult>> allFilterResults();
    // The rows of these audiences (those that have one), read at once.
    platform::Result<std::map<std::int32_t, ZVRAFilterResult>> filterResultsForAudienceIDs(const std::set<std::int32_t>& audienceIDs);
    // The audiences that have definitions (event or property filters).
    platform::Result<std::set<std::int32_t>> allAudienceIDs();
    // Each writes every row, stopping at the first failure; an empty list is refused.
    platform::Result<void> updateEventFilters(const std::vector<ZVRAEventFilter>& filters);
    platform::Result<void> updatePropertyFilters(const std::vector<ZVRAPropertyFilter>& filters);
    platform::Result<void> updateFilterResults(const std::vector<ZVRAFilterResult>& results);
    // Removes the rows of the results' audiences; an empty list is refused.
    platform::Result<void> deleteFilterResults(const std::vector<ZVRAFilterResult>& results);
    platform::Result<void> deleteAllEventFilters();
    platform::Result<void> deleteAllPropertyFilters();

private:
    ZVRADatabase(std::unique_ptr<ZVRASqliteStore> store, std::function<double()> midnightOffset)
        : store_(std::move(store)), midnightOffset_(std::move(midnightOffset)) {}
    // What is kept of a damaged file: its raw events whose metadata was lost can never be bundled
    // and are dropped. Answers what was lost, for the line the store says.
    static std::string reviewSalvage(platform::SQLiteSalvage& salvage);
    // Whether a queued bundle's stored bytes (a salvaged "data" value) inflate and parse: one that
    // does not could never be sent.
    static bool isReadableQueuedBundle(const platform::Value& data);
    // Whether a raw event's stored bytes parse as an event.
    static bool isReadableRawEvent(const platform::Value& data);
    // Copies what could be read of a damaged file the store set aside into the new one.
    void salvageDamagedCopy();
    bool ensureAllTables();
    void ensureIndexes();
    bool initializeAppMetadata();
    // What the file holds of what its marks count: "events", "events_sent", "bundle_index" and,
    // once the file has it, "first_open_time" and "first_open_set" (milliseconds).
    platform::Result<platform::StoreMarks::Values> markedValues();
    // At the open: a file behind its marks says once what was lost and takes the marked numbers.
    void catchUpWithMarks();
    // Deletes the `count` oldest events the file holds (whole bundles first, oldest first, then raw
    // events): those the service took since the file's copy was made. How many went.
    platform::Result<std::int64_t> dropEventsTakenAlready(std::int64_t count);
    void raiseMarks();
    platform::Result<ZVRARecord> metadataRow();
    platform::Result<void> updateMetadataRow(const ZVRARecord& record);

    std::shared_ptr<ZVRARemoteConfig> remoteConfig() const;
    double lastDeleteStaleBundlesTimestamp() const;
    void setLastDeleteStaleBundlesTimestamp(double timestamp);

    std::unique_ptr<ZVRASqliteStore> store_;
    std::function<double()> midnightOffset_;
    std::shared_ptr<ZVRARemoteConfig> remoteConfig_;
    std::shared_ptr<ZVRAPersistedConfig> persistedConfig_;
    double lastDeleteStaleBundlesTimestamp_ = 0; // without persisted state
    std::optional<platform::StoreMarks> marks_;
    // The digest of the app the store is for, as its "app" mark.
    std::int64_t app_ = 0;
    // The marks as this launch last raised them: a commit that moved none of them writes nothing.
    platform::StoreMarks::Values raised_;
};
