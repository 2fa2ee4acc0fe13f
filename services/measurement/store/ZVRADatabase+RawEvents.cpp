// ZVRADatabase: raw events, their metadata and the bundle queue.

#include "services/measurement/store/ZVRADatabase.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "services/measurement/support/Data+MD5.h"
#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "services/measurement/store/ZVRAPersistedConfig.h"
#include "services/measurement/config/ZVRARemoteConfig.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include <algorithm>
#include <cmath>
#include <limits>

using platform::Result;
using platform::Value;

namespace {

constexpr const char* kRawEvents = "raw_events";
constexpr const char* kRawEventsMetadata = "raw_events_metadata";
constexpr const char* kQueue = "queue";

// A message with no field set serializes to zero bytes, and SerializeAsString also gives an empty
// string when it fails, so insertBundle and insertIfNotExistsRawEventMetadata take an empty result
// as nothing to store.
platform::Data bytesOf(const google::protobuf::MessageLite& message)
{
    std::string bytes = message.SerializeAsString();
    return platform::Data(bytes.begin(), bytes.end());
}

// Gives nullopt when the bytes do not parse. Zero bytes are a legal encoding of a message without
// required fields, so a caller for which an empty blob means a broken row has to test for that
// before the call.
template <typename Message>
std::optional<Message> messageFromData(const platform::Data& data)
{
    Message message;
    if (!message.ParseFromArray(data.data(), static_cast<int>(data.size())))
        return std::nullopt;
    return message;
}

// MAX over an empty table answers one row holding NULL. That NULL becomes an absent optional here,
// so that "no row yet" is not mistaken for time zero.
std::optional<double> optionalNumber(const Value& value)
{
    return value.isNull() ? std::nullopt : value.asNumber();
}

// Steps a read to its next row: true on a row, false past the last. A failed step is a SQLite failure
// named by `failure`, with the store's context for the monitor.
Result<bool> nextRow(ZVRASqliteStore& store, platform::SQLiteStatement& statement, std::string_view failure)
{
    Result<bool> row = statement.step();
    if (!row.ok())
        return zvra_errorWithCode(ZVRAErrorCodeSQLiteFailure, failure,
            store.monitorContextForDatabaseOperation("query records", static_cast<int>(row.error().code())));
    return row;
}

// Deletes the rows of `table` whose row ids `rowIDs` lists (integers only; `what` names the rows).
Result<void> deleteRowsWithIDs(ZVRASqliteStore& store, std::string_view table, const platform::Array& rowIDs, std::string_view what)
{
    // One placeholder is built for each id, so three ids give "rowid IN (?,?,?)", and the ids
    // themselves are bound as values. The types are checked before the delete runs: one id that is
    // no integer refuses the whole call and no row goes. Both callers,
    // rawEventsWithMetadataFingerprint and deleteBundlesWithRowIDs, make sure the list is not
    // empty.
    std::string placeholders;
    for (const Value& rowID : rowIDs) {
        if (!rowID.isInteger())
            return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, platform::strCat("Received invalid type for row ID to delete ", what));
        placeholders += placeholders.empty() ? "?" : ",?";
    }
    ZE_TRY(store.deleteRecords(table, "rowid IN (" + placeholders + ")", rowIDs));
    return {};
}

// Reads the 0 or 1 of an EXISTS query. An answer that is NULL or no integer counts as false, while
// a failed query comes back as an error, so a caller can tell "no such row" from "could not look".
Result<bool> booleanQuery(ZVRASqliteStore& store, std::string_view query, const platform::Array& parameters = {})
{
    Value answer = ZE_TRY(store.numberForQuery(query, parameters));
    return answer.asInteger().value_or(0) != 0;
}

} // namespace

// Without a config of its own the database takes its limits, such as maxEventsStored and
// maxQueueTime, from the shared default instance.
std::shared_ptr<ZVRARemoteConfig> ZVRADatabase::remoteConfig() const
{
    return remoteConfig_ ? remoteConfig_ : ZVRARemoteConfig::defaultInstance();
}

// The persisted config holds the time when there is one. Otherwise a member does, and the time
// then lasts no longer than this object. The setter makes the same choice, and the two must agree,
// or maybeDeleteStaleData would not read back the time it wrote.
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
        ZVRAReport(4, "Received empty measurement bundle metadata for getting dictionary representation");
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to insert/update unknown data type");
    }
    // The fingerprint is computed from the serialized bytes, so events logged under the same bytes
    // share one metadata row and refer to it by this number. A row already there is left as it is.
    // A new one is refused by upsertRecord once the table holds kZVRAMaxRawEventsMetadataCount
    // rows.
    std::int64_t fingerprint = zvra_64LSBMD5(bytes);
    std::int64_t existing = ZE_TRY(store_->rowCountForTable(kRawEventsMetadata, "metadata_fingerprint", fingerprint));
    if (existing > 0)
        return {};
    return upsertRecord({{"metadata_fingerprint", fingerprint}, {"metadata", std::move(bytes)}}, kRawEventsMetadata,
        "metadata_fingerprint", fingerprint, kZVRAMaxRawEventsMetadataCount);
}

// A missing row and a row with an empty blob both give an absent optional, the second with a
// report. Bytes that are there but do not parse are an error instead, so the caller can tell
// unknown metadata from damaged metadata.
Result<std::optional<measurement::ACPMeasurementBundle>> ZVRADatabase::queryRawEventsMetadataWithFingerprint(std::int64_t fingerprint)
{
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery(
        "SELECT rowid, * FROM raw_events_metadata WHERE metadata_fingerprint = ?", {fingerprint}));
    if (rows.empty())
        return std::optional<measurement::ACPMeasurementBundle>();
    const Value* metadata = rows.front().find("metadata");
    const platform::Data* bytes = metadata ? metadata->asData() : nullptr;
    if (!bytes || bytes->empty()) {
        ZVRAReport(4, "Event metadata should not be empty for getting measurement bundle");
        return std::optional<measurement::ACPMeasurementBundle>();
    }
    std::optional<measurement::ACPMeasurementBundle> bundle = messageFromData<measurement::ACPMeasurementBundle>(*bytes);
    if (!bundle)
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to parse event metadata");
    return bundle;
}

// Does not look whether raw events still use the fingerprint, and the tables declare no foreign
// key that would stop it. Events left behind this way are the very rows
// deleteRawEventsWithoutMetadata removes, so ask containsRawEventWithMetadataFingerprint first
// when they must be kept.
Result<void> ZVRADatabase::deleteRawEventMetadataWithMetadataFingerprint(std::int64_t fingerprint)
{
    ZE_TRY(store_->deleteRecords(kRawEventsMetadata, "metadata_fingerprint == ?", {fingerprint}));
    return {};
}

// In SQL, NOT IN is not true for any row once its list holds a NULL, and the delete would then
// remove nothing. It works here, and in deleteRawEventsWithoutMetadata, because
// metadata_fingerprint is declared NOT NULL in both tables.
Result<void> ZVRADatabase::deleteUnusedRawEventsMetadata()
{
    ZE_TRY(store_->deleteRecords(
        kRawEventsMetadata, "metadata_fingerprint NOT IN (SELECT DISTINCT metadata_fingerprint FROM raw_events)", {}));
    return {};
}

Result<std::int64_t> ZVRADatabase::deleteRawEventsWithoutMetadata()
{
    return store_->deleteRecords(
        kRawEvents, "metadata_fingerprint NOT IN (SELECT metadata_fingerprint FROM raw_events_metadata)", {});
}

// ---- Raw events ----

Result<std::int64_t> ZVRADatabase::deleteRawEventsOverAbsoluteLimit()
{
    // Every logged event passes here, so the check must not walk the table. The span of row ids
    // bounds the count and costs two look-ups; only near the limit are the rows counted (over the
    // narrow time index, not the wide rows), and the oldest surplus removed by row id.
    const std::int64_t keep = std::max<std::int64_t>(0, static_cast<std::int64_t>(remoteConfig()->maxEventsStored()) - 1);
    // On an empty table MAX and MIN are NULL, so the span is NULL and nothing is done. Gaps make
    // the span larger than the count, never smaller. With a limit of 1000, keep is 999: row ids 1
    // to 1200 with 1000 rows left give a span of 1200, the count then gives 1000, and the one
    // oldest row goes. That leaves room for one more row within the limit.
    Value span = ZE_TRY(store_->numberForQuery("SELECT (SELECT MAX(rowid) FROM raw_events) - (SELECT MIN(rowid) FROM raw_events) + 1"));
    if (span.isNull() || span.asInteger().value_or(0) <= keep)
        return std::int64_t(0);
    Value count = ZE_TRY(store_->numberForQuery("SELECT COUNT(*) FROM raw_events"));
    const std::int64_t surplus = count.asInteger().value_or(0) - keep;
    if (surplus <= 0)
        return std::int64_t(0);
    return store_->deleteRecords(kRawEvents, "rowid IN (SELECT rowid FROM raw_events ORDER BY rowid ASC LIMIT ?)", {surplus});
}

// Builds the same row that insertRawEvent binds by hand, with the same five columns and the name
// cleared from the blob, so a change to the stored form has to be made in both places and in
// eventFromStoredColumns, which takes the name from its column.
ZVRARecord ZVRADatabase::dictionaryFromRawEvent(const ZVRAEvent& event, std::int64_t metadataFingerprint, bool isRealtime)
{
    measurement::ACPEvent wire = event.protoEvent();
    // The name lives in its own column only.
    wire.clear_name();
    return {{"name", event.name()}, {"timestamp", event.timestamp()}, {"metadata_fingerprint", metadataFingerprint},
        {"data", bytesOf(wire)}, {"is_realtime", std::int64_t(isRealtime ? 1 : 0)}};
}

// Writes the event and then the running count in app_metadata, as two statements. No transaction
// is opened here, so the two stand or fall together only inside one opened by the caller;
// performTransaction also raises the marks once it has committed.
Result<void> ZVRADatabase::insertRawEvent(const ZVRAEvent& event, std::int64_t metadataFingerprint, bool isRealtime)
{
    // Every logged event passes here: one cached statement with the row's values bound, rather than
    // the generic upsert that builds its SQL from a record.
    measurement::ACPEvent wire = event.protoEvent();
    wire.clear_name();
    // ByteSizeLong works out the size and caches the sizes of the nested messages, which
    // SerializeWithCachedSizesToArray then relies on. The message must therefore not change
    // between the two calls, and clear_name has to come before both.
    platform::Data data(wire.ByteSizeLong());
    wire.SerializeWithCachedSizesToArray(data.data());
    platform::SQLiteStatement statement = ZE_TRY(store_->statementForQuery(
        "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) VALUES (?, ?, ?, ?, ?)",
        {event.name(), event.timestamp(), metadataFingerprint, std::move(data), std::int64_t(isRealtime ? 1 : 0)}));
    if (Result<void> ran = statement.run(); !ran.ok())
        return zvra_errorWithCode(ZVRAErrorCodeSQLiteFailure, "Failed to insert raw event",
            store_->monitorContextForDatabaseOperation("insert raw event", static_cast<int>(ran.error().code())));
    // The count of events ever stored, kept with them: a file that lost some reads behind its marks.
    platform::SQLiteStatement counted = ZE_TRY(store_->statementForQuery(
        "UPDATE app_metadata SET events_stored = coalesce(events_stored, 0) + 1 WHERE rowid = ?", {std::int64_t(1)}));
    // The column events_stored is an add-on column and is NULL until first written. NULL + 1 is
    // NULL in SQL, so without the coalesce in the statement the count would never start; with it
    // the first event gives 1.
    if (Result<void> ran = counted.run(); !ran.ok())
        return zvra_errorWithCode(ZVRAErrorCodeSQLiteFailure, "Failed to count raw event",
            store_->monitorContextForDatabaseOperation("count raw event", static_cast<int>(ran.error().code())));
    return {};
}

// Goes through the same steps as queryBundlesWithCountLimit: blob not empty, inflates to
// something, parses. Keep the two in step, or reviewSalvage would keep rows that the later read
// deletes, or drop rows it could have read.
bool ZVRADatabase::isReadableQueuedBundle(const Value& data)
{
    const platform::Data* compressed = data.asData();
    if (!compressed || compressed->empty())
        return false;
    std::optional<platform::Data> inflated = tbx_dataByInflatingData(*compressed);
    return inflated && !inflated->empty() && messageFromData<measurement::ACPMeasurementBundle>(*inflated);
}

// Tests only that the blob parses. That is less than eventFromStoredColumns asks, which also needs
// an origin parameter, so a row that passes here can still turn out undecodable when it is read.
bool ZVRADatabase::isReadableRawEvent(const Value& data)
{
    const platform::Data* bytes = data.asData();
    return bytes && messageFromData<measurement::ACPEvent>(*bytes);
}

// Rebuilds an event from the columns of its row. The parameter "_o" is taken out of the list and
// handed over as the origin; it must be a string and must not be empty, or the event is refused.
// If a parameter name occurs twice, the later value wins.
Result<ZVRAEvent> ZVRADatabase::eventFromStoredColumns(std::string name, double timestamp, const platform::Data& data)
{
    measurement::ACPEvent wire;
    if (!wire.ParseFromArray(data.data(), static_cast<int>(data.size())))
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to parse event from data");
    // The wire form counts in milliseconds and the event in seconds: 1700000000123 becomes
    // 1700000000.123.
    double previousTimestamp = static_cast<double>(wire.previous_timestamp_millis()) / 1000.0;

    std::string origin;
    ZVRAParameters parameters;
    // The message is a local that nobody reads again, so names and string values are moved out of
    // it rather than copied.
    for (measurement::ACPEventParam& param : *wire.mutable_params()) {
        if (param.name() == "_o") {
            if (!param.has_string_value())
                return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Cannot create an event from database. Origin parameter is not a string");
            origin = param.string_value();
        } else if (param.has_string_value()) {
            parameters.insert_or_assign(std::move(*param.mutable_name()), ZVRAValue(std::move(*param.mutable_string_value())));
        } else if (param.has_int_value()) {
            parameters.insert_or_assign(std::move(*param.mutable_name()), ZVRAValue(static_cast<std::int64_t>(param.int_value())));
        } else if (param.has_double_value()) {
            parameters.insert_or_assign(std::move(*param.mutable_name()), ZVRAValue(param.double_value()));
        } else {
            // A parameter without a string, integer or double value costs the event just that
            // parameter: it is reported and left out, and the rest of the event is still built.
            ZVRAReport(4, "Unknown event parameter type from converting an event from database", {Value(param.name())});
        }
    }
    if (origin.empty())
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Cannot create an event from database. Missing origin parameter");
    std::optional<ZVRAEvent> event =
        ZVRAEvent::initWithStoredParameters(origin, std::move(name), timestamp, previousTimestamp, std::move(parameters));
    if (!event)
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to initialize event from dictionary");
    return std::move(*event);
}

// A record without a name or timestamp is not refused here: they become an empty string and 0, and
// ZVRAEvent::initWithStoredParameters decides whether that makes an event. Missing data is refused
// at once, since there is nothing to parse.
Result<ZVRAEvent> ZVRADatabase::eventFromDictionary(const ZVRARecord& record)
{
    const Value* data = record.find("data");
    if (!data || !data->asData())
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to parse event from data");
    const Value* nameValue = record.find("name");
    const Value* timestampValue = record.find("timestamp");
    return eventFromStoredColumns(nameValue && nameValue->asString() ? *nameValue->asString() : std::string(),
        timestampValue ? timestampValue->asNumber().value_or(0) : 0, *data->asData());
}

Result<ZVRARawEventData> ZVRADatabase::rawEventDataFromDictionary(const ZVRARecord& record)
{
    if (record.empty())
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Received empty dictionary for getting raw event data");
    // A column counts as present only if it is in the record and not NULL. The checks below come
    // before the conversions, so the find calls for rowid and metadata_fingerprint further down
    // cannot give null when they are dereferenced.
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
    std::optional<std::int64_t> rowID = record.find("rowid")->asInteger();
    std::optional<std::int64_t> fingerprint = record.find("metadata_fingerprint")->asInteger();
    std::optional<ZVRARawEventData> raw;
    if (rowID && fingerprint)
        raw = ZVRARawEventData::initWithRawEvent(std::move(event), *rowID, *fingerprint);
    if (!raw)
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to initialize raw event data from dictionary");
    return std::move(*raw);
}

Result<std::vector<ZVRARawEventData>> ZVRADatabase::rawEventsWithMetadataFingerprint(std::int64_t fingerprint,
    const ZVRARawEventFilter& eventFilter)
{
    std::vector<ZVRARawEventData> events;
    // Rows that can never be bundled: left in place they would head their group at every pass.
    platform::Array undecodable;
    {
        // Bundling reads up to a thousand rows a pass: they are decoded straight from the columns,
        // without a record of each row in between.
        platform::SQLiteStatement statement = ZE_TRY(store_->statementForQuery(
            "SELECT rowid, name, timestamp, data FROM raw_events WHERE metadata_fingerprint = ? ORDER BY rowid ASC LIMIT ?",
            {fingerprint, kZVRARawEventsReadLimit}));
        // A row that fails to decode is remembered and passed over, not deleted on the spot,
        // because the statement is still reading the same table. The enclosing block ends the
        // statement before the rows are removed. Such rows do count towards the LIMIT, so a pass
        // can give fewer events than the table holds for this group.
        for (;;) {
            if (!ZE_TRY(nextRow(*store_, statement, "Failed to read raw events")))
                break;
            const std::int64_t rowID = statement.columnInt64(0);
            platform::Data data = statement.columnBlob(3);
            Result<ZVRAEvent> event = eventFromStoredColumns(statement.columnText(1), statement.columnDouble(2), data);
            std::optional<ZVRARawEventData> raw;
            if (event.ok())
                raw = ZVRARawEventData::initWithRawEvent(std::move(*event), rowID, fingerprint, data.size());
            if (!raw) {
                ZVRAReport(1, "Unable to decode a stored raw event. Row ID, error",
                    {Value(rowID), event.ok() ? ZVRAMonitorContextValue() : ZVRAMonitorContextValue(event.error())});
                undecodable.push_back(Value(rowID));
                continue;
            }
            // The filter gets the number of events accepted so far and the candidate. A refusal
            // ends the read rather than skipping the row, so the result is an unbroken run of the
            // oldest decodable events; the caller can then delete up to the last row id with
            // deleteRawEventsWithMaxRowID.
            if (eventFilter && !eventFilter(events.size(), *raw))
                break;
            events.push_back(std::move(*raw));
        }
    }
    if (!undecodable.empty()) {
        // A failed delete fails the whole call and the decoded events are not returned, unlike in
        // queryBundlesWithCountLimit, which only reports it.
        ZE_TRY(deleteRowsWithIDs(*store_, kRawEvents, undecodable, "raw events"));
        ZVRAReport(4, "Deleted undecodable raw events. Count", {Value(static_cast<std::int64_t>(undecodable.size()))});
    }
    return events;
}

// Finds the group that owns the oldest event. SQLite takes a bare column beside a single MIN from
// the row that holds the minimum: with row 7 of group A and row 9 of group B, the answer is A. An
// aggregate without GROUP BY always gives one row, so an empty table shows as a NULL fingerprint,
// not as no row.
Result<std::optional<std::int64_t>> ZVRADatabase::nextMetadataFingerprintToProcess()
{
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

// The bound is inclusive and limited to one group. After reading rows 10 to 14 the caller passes
// 14: row 15 of the same group stays for a later pass, and so does row 12 if it belongs to another
// group.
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

// The literal is_realtime = 1 matches the condition of the partial index raw_events_realtime.
// SQLite uses such an index only when the query implies its condition, so a bound parameter in its
// place could cost a walk of the table.
Result<bool> ZVRADatabase::containsRealtimeRawEvents()
{
    return booleanQuery(*store_, "SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = 1 LIMIT 1)");
}

Result<void> ZVRADatabase::deleteStaleRawEventsDataOlderThanMaxAge(double maxAge)
{
    if (maxAge < 0)
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Cannot delete stale raw events given negative time period");
    // The distance is taken both ways, so an event stamped too far in the future, after a clock
    // was set back, goes as well as an old one. With a maxAge of 3600, events stamped 4000 seconds
    // ago or 4000 seconds ahead are both deleted. Metadata is swept only if some event went, as
    // otherwise no row lost its last user here.
    std::int64_t deleted = ZE_TRY(store_->deleteRecords(kRawEvents, "abs(timestamp - cast(? as REAL)) > cast(? as REAL)", {platform::Clock::secondsSince1970(), maxAge}));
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
    // Stale rows are removed before the new one is stored, so this call cannot delete the bundle
    // it is about to add. A bundle outside the time span is therefore stored with a report and
    // stays until the next removal that is due. If the removal fails, the bundle is not stored.
    ZE_TRY(maybeDeleteStaleData());
    double endTime = static_cast<double>(bundle.end_timestamp_millis()) / 1000.0;
    if (std::fabs(platform::Clock::secondsSince1970() - endTime) > remoteConfig()->maxQueueTime())
        ZVRAReport(4, "Storing bundle outside of the max uploading time span");
    std::optional<platform::Data> compressed = tbx_dataByGzippingData(bytes);
    if (!compressed || compressed->empty())
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to compress bundle");
    ZVRAReport(7, "Saving bundle. size (bytes)", {Value(std::to_string(compressed->size()))});
    return store_->upsertRecord({{"bundle_end_timestamp", endTime}, {"data", std::move(*compressed)},
                                    {"is_realtime", std::int64_t(isRealtime ? 1 : 0)}},
        kQueue);
}

// Takes the oldest bundles first. With a sizeLimit of 100 and inflated sizes 60, 30 and 20, the
// first two go (total 90) and the third stops the read, since 110 is over the limit. A first
// bundle of 150 is taken alone, because the loop ends once the total has passed the limit.
// Undecodable rows use up the countLimit too.
Result<std::vector<ZVRABundleRowIDPair>> ZVRADatabase::queryBundlesWithCountLimit(std::int64_t countLimit, std::int64_t sizeLimit)
{
    std::vector<ZVRABundleRowIDPair> bundles;
    // Rows that can never be sent: left in place they would take a slot of every later read.
    platform::Array undecodable;
    {
        // Rows are decoded as they are read, straight from the columns, so the read stops at the
        // size limit instead of copying every row the count limit allows.
        platform::SQLiteStatement statement =
            ZE_TRY(store_->statementForQuery("SELECT rowid, data FROM queue ORDER BY bundle_end_timestamp ASC LIMIT ?", {countLimit}));
        std::int64_t total = 0;
        while (total <= sizeLimit) {
            if (!ZE_TRY(nextRow(*store_, statement, "Failed to read queued bundles")))
                break;
            const std::int64_t rowID = statement.columnInt64(0);
            const platform::Data compressed = statement.columnBlob(1);
            if (compressed.empty()) {
                ZVRAReport(1, "Cannot decompress an empty bundle data");
                undecodable.push_back(Value(rowID));
                continue;
            }
            std::optional<platform::Data> inflated = tbx_dataByInflatingData(compressed);
            if (!inflated || inflated->empty()) {
                ZVRAReport(1, "Cannot decompress data");
                undecodable.push_back(Value(rowID));
                continue;
            }
            // The size that counts is that of the inflated bundle, not of the compressed blob in
            // the row.
            std::int64_t size = static_cast<std::int64_t>(inflated->size());
            // The first bundle goes whatever its size, so one large bundle cannot block the queue.
            if (!bundles.empty() && total + size > sizeLimit)
                break;
            std::optional<measurement::ACPMeasurementBundle> bundle = messageFromData<measurement::ACPMeasurementBundle>(*inflated);
            if (!bundle) {
                ZVRAReport(1, "Unable to parse bundle from decompressed data");
                undecodable.push_back(Value(rowID));
                continue;
            }
            bundles.emplace_back(std::move(*bundle), rowID);
            total += size;
        }
    }
    if (!undecodable.empty()) {
        // A failed clean-up is only reported, as the bundles already decoded are still good to
        // send. The bad rows then stay and are met again at the next read.
        if (auto removed = deleteBundlesWithRowIDs(undecodable); !removed)
            ZVRAReport(1, "Unable to delete undecodable bundles. Error", {removed.error()});
        else
            ZVRAReport(4, "Deleted undecodable bundles. Count", {Value(static_cast<std::int64_t>(undecodable.size()))});
    }
    return bundles;
}

Result<void> ZVRADatabase::deleteBundlesWithRowIDs(const platform::Array& rowIDs)
{
    if (rowIDs.empty())
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Received empty row IDs to delete bundles");
    return deleteRowsWithIDs(*store_, kQueue, rowIDs, "bundles");
}

Result<void> ZVRADatabase::countEventsSent(std::int64_t count)
{
    // This count is the "events_sent" value of the marks. If an older copy of the file is put
    // back, catchUpWithMarks compares the two to find the events the service already has.
    platform::SQLiteStatement counted = ZE_TRY(store_->statementForQuery(
        "UPDATE app_metadata SET events_sent = coalesce(events_sent, 0) + ? WHERE rowid = ?", {count, std::int64_t(1)}));
    if (Result<void> ran = counted.run(); !ran.ok())
        return zvra_errorWithCode(ZVRAErrorCodeSQLiteFailure, "Failed to count sent events",
            store_->monitorContextForDatabaseOperation("count sent events", static_cast<int>(ran.error().code())));
    return {};
}

Result<void> ZVRADatabase::deleteBundlesWithKeys(const std::vector<ZVRAQueuedBundleKey>& keys)
{
    // A row id alone is not enough, because SQLite may give the id of a deleted last row to a new
    // one. The end time guards against deleting that newer bundle. Both sides divide the same
    // integer by 1000.0, so the doubles compare equal. A key whose row is gone deletes nothing.
    for (const ZVRAQueuedBundleKey& key : keys) {
        // The end time is compared as insertBundle stored it.
        ZE_TRY(store_->deleteRecords(kQueue, "rowid = ? AND bundle_end_timestamp = ?",
            {Value(key.rowID), Value(static_cast<double>(key.endTimestampMillis) / 1000.0)}));
    }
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

Result<bool> ZVRADatabase::maybeDeleteStaleData()
{
    // Returns true only when a removal ran. At most one runs per interval, so insertBundle can
    // call this for each bundle at little cost.
    std::shared_ptr<ZVRARemoteConfig> config = remoteConfig();
    double current = platform::Clock::secondsSince1970();
    // A clock set back makes the removal due as well.
    if (std::fabs(current - lastDeleteStaleBundlesTimestamp()) <= config->databaseDeleteStaleBundlesInterval())
        return false;
    ZE_TRY(deleteStaleRawEventsDataOlderThanMaxAge(config->maxQueueTime()));
    ZE_TRY(deleteStaleBundlesOlderThanMaxAge(config->maxQueueTime()));
    // The time is noted only after both removals have succeeded, so one that failed is due again
    // at the next call.
    setLastDeleteStaleBundlesTimestamp(current);
    return true;
}

// As with raw events, the distance from now counts in both directions, so a bundle that ends too
// far in the future is removed too.
Result<void> ZVRADatabase::deleteStaleBundlesOlderThanMaxAge(double maxAge)
{
    if (maxAge < 0)
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Cannot delete stale bundles after negative time period");
    ZE_TRY(store_->deleteRecords(kQueue, "abs(bundle_end_timestamp - cast(? as REAL)) > cast(? as REAL)", {platform::Clock::secondsSince1970(), maxAge}));
    return {};
}
