// ZVRADatabase: raw events, their metadata and the bundle queue.

#include "services/measurement/ZVRADatabase.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "services/measurement/Data+MD5.h"
#include "services/measurement/Error+ZVRAAdditions.h"
#include "services/measurement/ZVRAMonitor.h"
#include "services/measurement/ZVRAPersistedConfig.h"
#include "services/measurement/ZVRARemoteConfig.h"
#include "services/toolbox/Data+TBXZLibAdditions.h"

#include <cmath>
#include <limits>

using platform::Result;
using platform::Value;

namespace {

// The SQL texts below also spell these table names out, so renaming a table means changing both.
constexpr const char* kRawEvents = "raw_events";
constexpr const char* kRawEventsMetadata = "raw_events_metadata";
constexpr const char* kQueue = "queue";

void report(int level, std::string_view message, std::vector<ZVRAMonitorContextValue> contexts = {})
{
    ZVRAMonitor::current()->logWithLevel(level, message, std::move(contexts));
}

// Seconds since 1970, the unit of the timestamp and bundle_end_timestamp columns it is compared
// with.
double now()
{
    return platform::Clock::current().now().timeIntervalSince1970();
}

// A message with no field set serialises to zero bytes, which is why callers treat an empty result
// as nothing to store.
platform::Data bytesOf(const google::protobuf::MessageLite& message)
{
    std::string bytes = message.SerializeAsString();
    return platform::Data(bytes.begin(), bytes.end());
}

// Zero bytes parse successfully into a message with no field set, so a caller for whom empty data
// means a damaged row has to test for that before calling.
template <typename Message>
std::optional<Message> messageFromData(const platform::Data& data)
{
    Message message;
    if (!message.ParseFromArray(data.data(), static_cast<int>(data.size())))
        return std::nullopt;
    return message;
}

// MAX over an empty table answers NULL; keeping that as nothing stops it from being taken for the
// time 0.
std::optional<double> optionalNumber(const Value& value)
{
    return value.isNull() ? std::nullopt : value.asNumber();
}

// For queries that answer 0 or 1, such as EXISTS. A failed query is passed on as an error, while
// an answer that is not an integer counts as false.
Result<bool> booleanQuery(ZVRASqliteStore& store, std::string_view query, const platform::Array& parameters = {})
{
    Value answer = ZE_TRY(store.numberForQuery(query, parameters));
    return answer.asInteger().value_or(0) != 0;
}

} // namespace

std::shared_ptr<ZVRARemoteConfig> ZVRADatabase::remoteConfig() const
{
    return remoteConfig_ ? remoteConfig_ : ZVRARemoteConfig::defaultInstance();
}

// Without a persisted config the time lives only in this object and is forgotten with it. The
// setter makes the same choice, and the two must agree or maybeDeleteStaleData would not see the
// time it saved.
double ZVRADatabase::lastDeleteStaleBundlesTimestamp() const
{
    return persistedConfig_ ? persistedConfig_->lastDeleteStaleBundlesTimestamp() : lastDeleteStaleBundlesTimestamp_;
}

void ZVRADatabase::setLastDeleteStaleBundlesTimestamp(double timestamp)
{
    if (persistedConfig_)
        persistedConfig_->setLastDeleteStaleBundlesTimestamp(timestamp);
    else
        lastDeleteStaleBundlesTimestamp_ = timestamp;
}

// ---- Metadata ----

Result<void> ZVRADatabase::insertIfNotExistsRawEventMetadata(const measurement::ACPMeasurementBundle& metadata)
{
    platform::Data bytes = bytesOf(metadata);
    if (bytes.empty()) {
        report(4, "Received empty measurement bundle metadata for getting dictionary representation");
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to insert/update unknown data type");
    }
    // The key is derived from the serialised bytes, so the same bytes lead to the same row and
    // many events can share one metadata row through their metadata_fingerprint.
    std::int64_t fingerprint = zvra_64LSBMD5(bytes);
    // Metadata already stored is left as it is, which also means that the table limit passed below
    // matters only for a fingerprint not seen before.
    std::int64_t existing = ZE_TRY(store_->rowCountForTable(kRawEventsMetadata, "metadata_fingerprint", fingerprint));
    if (existing > 0)
        return {};
    return upsertRecord({{"metadata_fingerprint", fingerprint}, {"metadata", std::move(bytes)}}, kRawEventsMetadata,
        "metadata_fingerprint", fingerprint, kZVRAMaxRawEventsMetadataCount);
}

// Three outcomes: the bundle; nothing, when there is no row or its metadata is empty; an error,
// when the query fails or the bytes do not parse.
Result<std::optional<measurement::ACPMeasurementBundle>> ZVRADatabase::queryRawEventsMetadataWithFingerprint(std::int64_t fingerprint)
{
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery(
        "SELECT rowid, * FROM raw_events_metadata WHERE metadata_fingerprint = ?", {fingerprint}));
    if (rows.empty())
        return std::optional<measurement::ACPMeasurementBundle>();
    const Value* metadata = rows.front().find("metadata");
    // Points into `rows`, which must stay alive and unchanged until the bytes are parsed.
    const platform::Data* bytes = metadata ? metadata->asData() : nullptr;
    if (!bytes || bytes->empty()) {
        report(4, "Event metadata should not be empty for getting measurement bundle");
        return std::optional<measurement::ACPMeasurementBundle>();
    }
    std::optional<measurement::ACPMeasurementBundle> bundle = messageFromData<measurement::ACPMeasurementBundle>(*bytes);
    if (!bundle)
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to parse event metadata");
    return bundle;
}

Result<void> ZVRADatabase::deleteRawEventMetadataWithMetadataFingerprint(std::int64_t fingerprint)
{
    ZE_TRY(store_->deleteRecords(kRawEventsMetadata, "metadata_fingerprint == ?", {fingerprint}));
    return {};
}

// With no raw events left this removes all metadata. Metadata stored ahead of its first event
// therefore has to be followed by that event before this runs, or the event would refer to a
// missing row.
Result<void> ZVRADatabase::deleteUnusedRawEventsMetadata()
{
    ZE_TRY(store_->deleteRecords(
        kRawEventsMetadata, "metadata_fingerprint NOT IN (SELECT DISTINCT metadata_fingerprint FROM raw_events)", {}));
    return {};
}

// ---- Raw events ----

Result<std::int64_t> ZVRADatabase::deleteRawEventsOverAbsoluteLimit()
{
    // One less than the limit, to leave room for the event about to be added. With a limit of 5
    // and rowids 1 to 7, the offset is 4: rows 7 to 4 stay and 3 to 1 go. SQLite accepts OFFSET
    // only after LIMIT, hence the LIMIT -1, meaning no limit.
    std::int64_t keep = static_cast<std::int64_t>(remoteConfig()->maxEventsStored()) - 1;
    // With a limit of 0 the offset is -1, which SQLite reads as no offset: every row goes.
    return store_->deleteRecords(kRawEvents, "rowid IN (SELECT rowid FROM raw_events ORDER BY rowid DESC LIMIT -1 OFFSET ?)", {keep});
}

// Describes the same row that insertRawEvent writes; a change to the columns or to what is left
// out of `data` has to be made in both, and in eventFromDictionary, which reads them back.
ZVRARecord ZVRADatabase::dictionaryFromRawEvent(const ZVRAEvent& event, std::int64_t metadataFingerprint, bool isRealtime)
{
    measurement::ACPEvent wire = event.protoEvent();
    // The name lives in its own column only.
    wire.clear_name();
    return {{"name", event.name()}, {"timestamp", event.timestamp()}, {"metadata_fingerprint", metadataFingerprint},
        {"data", bytesOf(wire)}, {"is_realtime", std::int64_t(isRealtime ? 1 : 0)}};
}

Result<void> ZVRADatabase::insertRawEvent(const ZVRAEvent& event, std::int64_t metadataFingerprint, bool isRealtime)
{
    // Every logged event passes here: one cached statement with the row's values bound, rather than
    // the generic upsert that builds its SQL from a record.
    measurement::ACPEvent wire = event.protoEvent();
    wire.clear_name();
    // ByteSizeLong also caches the sizes that SerializeWithCachedSizesToArray depends on, and the
    // latter does not check the buffer's length. The name must be cleared before this line, and
    // the message must not change between the two calls.
    platform::Data data(wire.ByteSizeLong());
    wire.SerializeWithCachedSizesToArray(data.data());
    platform::SQLiteStatement statement = ZE_TRY(store_->statementForQuery(
        "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) VALUES (?, ?, ?, ?, ?)",
        {event.name(), event.timestamp(), metadataFingerprint, std::move(data), std::int64_t(isRealtime ? 1 : 0)}));
    if (Result<void> ran = statement.run(); !ran.ok())
        return zvra_errorWithCode(ZVRAErrorCodeSQLiteFailure, "Failed to insert raw event",
            store_->monitorContextForDatabaseOperation("insert raw event", static_cast<int>(ran.error().code())));
    return {};
}

// Rebuilds an event from two sources: name and timestamp come from their columns, the previous
// timestamp and the parameters from the serialised `data`. A missing name becomes an empty string
// and a missing timestamp 0; whether such an event is accepted is left to initWithOrigin.
Result<ZVRAEvent> ZVRADatabase::eventFromDictionary(const ZVRARecord& record)
{
    const Value* data = record.find("data");
    std::optional<measurement::ACPEvent> wire;
    if (data && data->asData())
        wire = messageFromData<measurement::ACPEvent>(*data->asData());
    if (!wire)
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to parse event from data");
    const Value* nameValue = record.find("name");
    std::string name = nameValue && nameValue->asString() ? *nameValue->asString() : std::string();
    const Value* timestampValue = record.find("timestamp");
    double timestamp = timestampValue ? timestampValue->asNumber().value_or(0) : 0;
    // Stored in milliseconds but used in seconds: 1500 becomes 1.5.
    double previousTimestamp = static_cast<double>(wire->previous_timestamp_millis()) / 1000.0;

    std::string origin;
    ZVRAParameters parameters;
    for (const measurement::ACPEventParam& param : wire->params()) {
        // The origin is stored among the parameters as "_o". It is taken out here and handed to
        // initWithOrigin by itself, so it does not show up in `parameters`.
        if (param.name() == "_o") {
            if (!param.has_string_value())
                return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Cannot create an event from database. Origin parameter is not a string");
            origin = param.string_value();
        } else if (param.has_string_value()) {
            parameters.insert_or_assign(param.name(), ZVRAValue(param.string_value()));
        } else if (param.has_int_value()) {
            parameters.insert_or_assign(param.name(), ZVRAValue(static_cast<std::int64_t>(param.int_value())));
        } else if (param.has_double_value()) {
            parameters.insert_or_assign(param.name(), ZVRAValue(param.double_value()));
        } else {
            // Only this parameter is dropped; the event is still built from the others.
            report(4, "Unknown event parameter type from converting an event from database", {Value(param.name())});
        }
    }
    // Also catches a row whose `data` is empty: it parses without error but has no parameters, and
    // so no origin.
    if (origin.empty())
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Cannot create an event from database. Missing origin parameter");
    std::optional<ZVRAEvent> event = ZVRAEvent::initWithOrigin(origin, false, name, timestamp, previousTimestamp, parameters);
    if (!event)
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to initialize event from dictionary");
    return std::move(*event);
}

Result<ZVRARawEventData> ZVRADatabase::rawEventDataFromDictionary(const ZVRARecord& record)
{
    if (record.empty())
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Received empty dictionary for getting raw event data");
    // A column that is there but NULL counts as missing, so the checks below cover both cases.
    auto present = [&](std::string_view key) {
        const Value* value = record.find(key);
        return value && !value->isNull();
    };
    if (!present("rowid"))
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Unable to find row ID in the database dictionary");
    if (!present("data"))
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Unable to find event data in the database dictionary");
    if (!present("metadata_fingerprint"))
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Unable to find event metadata in the database dictionary");
    ZVRAEvent event = ZE_TRY(eventFromDictionary(record));
    // The checks above ensure that both columns are found. Their values may still not be integers,
    // in which case `raw` stays empty and the error below is returned.
    std::optional<std::int64_t> rowID = record.find("rowid")->asInteger();
    std::optional<std::int64_t> fingerprint = record.find("metadata_fingerprint")->asInteger();
    std::optional<ZVRARawEventData> raw;
    if (rowID && fingerprint)
        raw = ZVRARawEventData::initWithRawEvent(std::move(event), *rowID, *fingerprint);
    if (!raw)
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to initialize raw event data from dictionary");
    return std::move(*raw);
}

// Returns the oldest matching events first, up to the read limit; further rows wait for a later
// read. A row that cannot be rebuilt is skipped without a log entry here, so the result may be
// shorter than the number of rows read.
Result<std::vector<ZVRARawEventData>> ZVRADatabase::rawEventsWithMetadataFingerprint(std::int64_t fingerprint,
    const ZVRARecordFilter& eventFilter)
{
    std::vector<ZVRARecord> records = ZE_TRY(store_->recordsForQuery(
        "SELECT rowid, * FROM raw_events WHERE metadata_fingerprint = ? ORDER BY rowid ASC LIMIT ?",
        {fingerprint, kZVRARawEventsReadLimit}, eventFilter));
    std::vector<ZVRARawEventData> events;
    std::optional<platform::Error> lastError;
    for (const ZVRARecord& record : records) {
        Result<ZVRARawEventData> raw = rawEventDataFromDictionary(record);
        if (raw.ok())
            events.push_back(std::move(*raw));
        else
            lastError = raw.error();
    }
    // An error is returned only when rows were read and none was usable: one bad row in three
    // gives two events, three bad rows give the last error. `lastError` is set here because each
    // row has failed.
    if (!records.empty() && events.empty())
        return *lastError;
    return events;
}

Result<std::optional<std::int64_t>> ZVRADatabase::nextMetadataFingerprintToProcess()
{
    // In SQLite a plain column next to MIN() takes its value from the row holding the minimum, so
    // this is the fingerprint of the oldest row. An empty table still answers with one row, of
    // NULLs, which becomes nothing below.
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery("SELECT metadata_fingerprint, MIN(rowid) FROM raw_events", {}));
    if (rows.size() != 1)
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Only one event metadata should be processed");
    const Value* fingerprint = rows.front().find("metadata_fingerprint");
    if (!fingerprint || fingerprint->isNull())
        return std::optional<std::int64_t>();
    return fingerprint->asInteger();
}

Result<bool> ZVRADatabase::containsRawEventWithMetadataFingerprint(std::int64_t fingerprint)
{
    return booleanQuery(*store_, "SELECT EXISTS (SELECT 1 FROM raw_events WHERE metadata_fingerprint = ? LIMIT 1)", {fingerprint});
}

// The rowid bound spares events added after a read, since SQLite numbers a new row above the
// highest one present. The fingerprint keeps older events of other metadata in place.
Result<void> ZVRADatabase::deleteRawEventsWithMaxRowID(std::int64_t maxRowID, std::int64_t metadataFingerprint)
{
    ZE_TRY(store_->deleteRecords(kRawEvents, "metadata_fingerprint = ? AND rowid <= ?", {metadataFingerprint, maxRowID}));
    return {};
}

Result<bool> ZVRADatabase::isRawEventsTableEmpty()
{
    return booleanQuery(*store_, "SELECT NOT EXISTS (SELECT 1 FROM raw_events LIMIT 1)");
}

Result<std::optional<double>> ZVRADatabase::queryLatestRawEventTime()
{
    Value latest = ZE_TRY(store_->numberForQuery("SELECT MAX(timestamp) FROM raw_events"));
    return optionalNumber(latest);
}

Result<bool> ZVRADatabase::containsRealtimeRawEvents()
{
    return booleanQuery(*store_, "SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = 1 LIMIT 1)");
}

Result<void> ZVRADatabase::deleteStaleRawEventsDataOlderThanMaxAge(double maxAge)
{
    if (maxAge < 0)
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Cannot delete stale raw events given negative time period");
    // The distance counts in both directions, so events dated too far ahead go too: at time 1000
    // with a maximum age of 100, 899 and 1101 are removed while 900 and 1100 stay. The casts make
    // SQLite compare numbers whatever type the values are bound as.
    std::int64_t deleted = ZE_TRY(store_->deleteRecords(kRawEvents, "abs(timestamp - cast(? as REAL)) > cast(? as REAL)", {now(), maxAge}));
    // Removing no event cannot leave metadata without events, so the second deletion is skipped.
    if (deleted > 0)
        return deleteUnusedRawEventsMetadata();
    return {};
}

// ---- The bundle queue ----

Result<void> ZVRADatabase::insertBundle(const measurement::ACPMeasurementBundle& bundle, bool isRealtime)
{
    platform::Data bytes = bytesOf(bundle);
    if (bytes.empty())
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Failed to insert nil bundle");
    if (bundle.app_id().empty())
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Failed to insert bundle without App ID");
    if (bundle.end_timestamp_millis() <= 0)
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Failed to insert bundle without valid timestamp");
    ZE_TRY(maybeDeleteStaleData());
    double endTime = static_cast<double>(bundle.end_timestamp_millis()) / 1000.0;
    // Such a bundle is only logged and still stored. The stale removal has already had its turn in
    // this call, so the row remains until it is sent or a later removal finds it too old.
    if (std::fabs(now() - endTime) > remoteConfig()->maxQueueTime())
        report(4, "Storing bundle outside of the max uploading time span");
    std::optional<platform::Data> compressed = tbx_dataByGzippingData(bytes);
    if (!compressed || compressed->empty())
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to compress bundle");
    report(7, "Saving bundle. size (bytes)", {Value(std::to_string(compressed->size()))});
    return store_->upsertRecord({{"bundle_end_timestamp", endTime}, {"data", std::move(*compressed)},
                                    {"is_realtime", std::int64_t(isRealtime ? 1 : 0)}},
        kQueue);
}

// Reads bundles by end time, oldest first, within a count and a size limit; the size is that of
// the uncompressed data. Undecodable rows use up the count too: if the limit is 2 and the two
// oldest rows are damaged, the result is empty although later rows exist, and the next read
// reaches those once the damaged ones are deleted.
Result<std::vector<ZVRABundleRowIDPair>> ZVRADatabase::queryBundlesWithCountLimit(std::int64_t countLimit, std::int64_t sizeLimit)
{
    std::vector<ZVRABundleRowIDPair> bundles;
    std::int64_t total = 0;
    bool full = false;
    // Rows that can never be sent: left in place they would take a slot of every later read.
    platform::Array undecodable;
    auto rowID = [](const ZVRARecord& record) { return record.find("rowid") ? record.find("rowid")->asInteger().value_or(0) : 0; };
    // Rows are decoded as they are read, so the read stops at the size limit instead of copying
    // every row the count limit allows.
    auto take = [&](std::size_t, const ZVRARecord& record) {
        if (full)
            return false;
        const Value* data = record.find("data");
        const platform::Data* compressed = data ? data->asData() : nullptr;
        if (!compressed || compressed->empty()) {
            report(1, "Cannot decompress an empty bundle data");
            undecodable.push_back(Value(rowID(record)));
            // Returning true moves on to the next row, so one damaged row does not end the read.
            return true;
        }
        std::optional<platform::Data> inflated = tbx_dataByInflatingData(*compressed);
        if (!inflated || inflated->empty()) {
            report(1, "Cannot decompress data");
            undecodable.push_back(Value(rowID(record)));
            return true;
        }
        std::int64_t size = static_cast<std::int64_t>(inflated->size());
        // The first bundle goes whatever its size, so one large bundle cannot block the queue.
        if (!bundles.empty() && total + size > sizeLimit)
            return false;
        std::optional<measurement::ACPMeasurementBundle> bundle = messageFromData<measurement::ACPMeasurementBundle>(*inflated);
        if (!bundle) {
            report(1, "Unable to parse bundle from decompressed data");
            undecodable.push_back(Value(rowID(record)));
            return true;
        }
        bundles.emplace_back(std::move(*bundle), rowID(record));
        total += size;
        // Becomes true only when the first bundle alone exceeds the limit, as later ones are
        // tested before they are added. The next row then ends the read without being
        // decompressed.
        full = total > sizeLimit;
        return true;
    };
    ZE_TRY(store_->recordsForQuery("SELECT rowid, data FROM queue ORDER BY bundle_end_timestamp ASC LIMIT ?", {countLimit}, take));
    // Deletion waits until the query has finished, so the table does not change while it is being
    // read. If it fails, the decoded bundles are still returned and the damaged rows come up again
    // at the next read.
    if (!undecodable.empty()) {
        if (auto removed = deleteBundlesWithRowIDs(undecodable); !removed)
            report(1, "Unable to delete undecodable bundles. Error", {removed.error()});
        else
            report(4, "Deleted undecodable bundles. Count", {Value(static_cast<std::int64_t>(undecodable.size()))});
    }
    return bundles;
}

// Deletes all the given rows in one statement or, if any ID is not an integer, none of them. An
// empty list is an error, so callers have to test for it first.
Result<void> ZVRADatabase::deleteBundlesWithRowIDs(const platform::Array& rowIDs)
{
    if (rowIDs.empty())
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Received empty row IDs to delete bundles");
    std::string placeholders;
    for (const Value& rowID : rowIDs) {
        if (!rowID.isInteger())
            return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Received invalid type for row ID to delete bundles");
        // One placeholder for each ID, "?,?,?" for three; the IDs themselves are bound as
        // parameters and do not become part of the SQL text.
        placeholders += placeholders.empty() ? "?" : ",?";
    }
    ZE_TRY(store_->deleteRecords(kQueue, "rowid IN (" + placeholders + ")", rowIDs));
    return {};
}

Result<bool> ZVRADatabase::isQueuedBundleTableEmpty()
{
    return booleanQuery(*store_, "SELECT NOT EXISTS (SELECT 1 FROM queue LIMIT 1)");
}

Result<std::optional<double>> ZVRADatabase::queryLatestBundleTime()
{
    Value latest = ZE_TRY(store_->numberForQuery("SELECT MAX(bundle_end_timestamp) FROM queue"));
    return optionalNumber(latest);
}

Result<bool> ZVRADatabase::containsRealtimeBundles()
{
    return booleanQuery(*store_, "SELECT EXISTS (SELECT 1 FROM queue WHERE is_realtime = 1 LIMIT 1)");
}

// Gives true when a removal ran and false when none was due. An elapsed time equal to the interval
// is not yet due: with an interval of 3600 and a last removal at 10000, 13600 does nothing and
// 13601 removes.
Result<bool> ZVRADatabase::maybeDeleteStaleData()
{
    std::shared_ptr<ZVRARemoteConfig> config = remoteConfig();
    double current = now();
    // A clock set back makes the removal due as well.
    if (std::fabs(current - lastDeleteStaleBundlesTimestamp()) <= config->databaseDeleteStaleBundlesInterval())
        return false;
    ZE_TRY(deleteStaleRawEventsDataOlderThanMaxAge(config->maxQueueTime()));
    ZE_TRY(deleteStaleBundlesOlderThanMaxAge(config->maxQueueTime()));
    // Saved only after both deletions have succeeded, so a failed removal is still due at the next
    // call.
    setLastDeleteStaleBundlesTimestamp(current);
    return true;
}

// Uses the same two-sided distance as the raw events, applied to the bundle's end time; a bundle
// dated too far in the future is removed as well.
Result<void> ZVRADatabase::deleteStaleBundlesOlderThanMaxAge(double maxAge)
{
    if (maxAge < 0)
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Cannot delete stale bundles after negative time period");
    ZE_TRY(store_->deleteRecords(kQueue, "abs(bundle_end_timestamp - cast(? as REAL)) > cast(? as REAL)", {now(), maxAge}));
    return {};
}
