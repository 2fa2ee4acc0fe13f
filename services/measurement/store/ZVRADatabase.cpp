/*
 * Opens the measurement database, keeps its tables in shape and holds the single app_metadata row
 * with the bundle index, daily counts and remote config. Opening runs in a fixed order: tables and
 * indexes in one transaction, then rows saved from a damaged file, then the metadata row, then a
 * comparison with the marks, a record kept apart from the database file of how far its counters
 * once got. Transactions run through performTransaction raise those marks after they commit. If
 * the file is behind its marks at the next open, it is carried forward, so that events already
 * taken are not sent again and bundle indexes go on.
 */
#include "services/measurement/store/ZVRADatabase.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/sqlite/SQLiteTransaction.h"
#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

using platform::Result;
using platform::Value;

namespace {

constexpr const char* kAppMetadata = "app_metadata";

// Add-on columns are NULL until first written, so an absent or NULL value gives the fallback
// instead of an error. A number for which asInteger has no answer is cut towards zero.
std::int64_t integerIn(const ZVRARecord& record, std::string_view column, std::int64_t fallback = 0)
{
    const Value* value = record.find(column);
    if (!value || !value->isNumber())
        return fallback;
    return value->asInteger().value_or(static_cast<std::int64_t>(*value->asNumber()));
}

double doubleIn(const ZVRARecord& record, std::string_view column)
{
    const Value* value = record.find(column);
    return value && value->isNumber() ? *value->asNumber() : 0.0;
}

} // namespace

void ZVRAAppMetadata::incrementLastBundleIndex()
{
    // Adding 1 to the largest int32, 2147483647, would be signed overflow, which is undefined in
    // C++, so the index starts again at 0.
    if (lastBundleIndex == std::numeric_limits<std::int32_t>::max()) {
        lastBundleIndex = 0;
        ZVRAReport(4, "Bundle index overflow. Bundle index reset to 0.");
        return;
    }
    ++lastBundleIndex;
}

// Counts are kept for one day only. Any other day number, an earlier one after a clock change
// included, drops the old counts and starts with this event: the first event of day 19701, public
// and a conversion, gives {19701, 1, 1, 1, 0, 0}. The values are listed by position as day,
// conversions, all, public, errors, real-time, so a change to the order of the fields has to be
// repeated in each of these lists.
void ZVRADailyCounts::incrementCountsForCurrentDay(std::int32_t currentDay, bool isPublicEvent, bool isConversion)
{
    if (currentDay != day) {
        *this = {currentDay, isConversion ? 1 : 0, 1, isPublicEvent ? 1 : 0, 0, 0};
        return;
    }
    conversionsCount += isConversion ? 1 : 0;
    allEventsCount += 1;
    publicEventsCount += isPublicEvent ? 1 : 0;
}

// An error event counts twice over, once among all events and once among the errors.
void ZVRADailyCounts::incrementErrorEventsCountForCurrentDay(std::int32_t currentDay)
{
    if (currentDay != day) {
        *this = {currentDay, 0, 1, 0, 1, 0};
        return;
    }
    allEventsCount += 1;
    errorEventsCount += 1;
}

// Leaves allEventsCount alone: the real-time count is an extra tally and not one more event.
void ZVRADailyCounts::incrementRealtimeCountsForCurrentDay(std::int32_t currentDay)
{
    if (currentDay != day) {
        *this = {currentDay, 0, 0, 0, 0, 1};
        return;
    }
    realtimeCount += 1;
}

// Stops at 0, so taking back an event after the counts were reset for a new day cannot make the
// count negative.
void ZVRADailyCounts::decrementAllEventsCount()
{
    if (allEventsCount > 0)
        --allEventsCount;
}

const std::vector<std::pair<std::string, ZVRAColumnInfo>>& ZVRADatabase::elementaryTableDefinitions()
{
    // These columns are both the CREATE statement and the list ensureAllTables requires of an
    // existing file, so a new column belongs in addOnTableDefinitions instead. "PRIMARY KEY" is
    // not a column but the way a key over two columns is written. The INTEGER type of the raw
    // event timestamp loses no fraction, as SQLite keeps a real that is no whole number as it is.
    // An INTEGER primary key, as in raw_events_metadata, is the row id itself.
    static const std::vector<std::pair<std::string, ZVRAColumnInfo>> tables = {
        {"app_metadata", {{"last_bundle_index", "INTEGER NOT NULL"}, {"last_bundle_end_timestamp", "REAL NOT NULL"}}},
        {"raw_events_metadata", {{"metadata_fingerprint", "INTEGER NOT NULL PRIMARY KEY"}, {"metadata", "BLOB NOT NULL"}}},
        {"raw_events", {{"name", "TEXT NOT NULL"}, {"timestamp", "INTEGER NOT NULL"}, {"metadata_fingerprint", "INTEGER NOT NULL"},
                           {"data", "BLOB NOT NULL"}}},
        {"events", {{"name", "TEXT NOT NULL PRIMARY KEY"}, {"lifetime_count", "INTEGER NOT NULL"},
                       {"current_bundle_count", "INTEGER NOT NULL"}, {"last_fire_timestamp", "REAL NOT NULL"}}},
        {"user_attributes", {{"name", "TEXT NOT NULL PRIMARY KEY"}, {"set_timestamp", "REAL NOT NULL"}, {"value", "BLOB NOT NULL"}}},
        {"queue", {{"data", "BLOB NOT NULL"}, {"bundle_end_timestamp", "REAL NOT NULL"}}},
        {"event_filters", {{"audience_id", "INTEGER NOT NULL"}, {"filter_id", "INTEGER NOT NULL"}, {"event_name", "TEXT NOT NULL"},
                              {"data", "BLOB NOT NULL"}, {"PRIMARY KEY", "(audience_id, filter_id)"}}},
        {"property_filters", {{"audience_id", "INTEGER NOT NULL"}, {"filter_id", "INTEGER NOT NULL"},
                                 {"property_name", "TEXT NOT NULL"}, {"data", "BLOB NOT NULL"}, {"PRIMARY KEY", "(audience_id, filter_id)"}}},
        {"audience_filter_values", {{"audience_id", "INTEGER NOT NULL PRIMARY KEY"}, {"current_results", "BLOB"}, {"previous_results", "BLOB"}}},
    };
    return tables;
}

const std::vector<std::pair<std::string, ZVRAColumnInfo>>& ZVRADatabase::addOnTableDefinitions()
{
    // Columns that an existing file gains through ALTER TABLE. They have to allow NULL, since
    // SQLite refuses to add a NOT NULL column without a default, and readers have to expect NULL
    // in them. A table named here must also be in elementaryTableDefinitions, or ensureAllTables
    // passes it by.
    static const std::vector<std::pair<std::string, ZVRAColumnInfo>> tables = {
        {"app_metadata", {{"last_bundle_start_timestamp", "REAL"}, {"day", "INTEGER"}, {"daily_conversions_count", "INTEGER"},
                             {"daily_events_count", "INTEGER"}, {"daily_public_events_count", "INTEGER"},
                             {"daily_error_events_count", "INTEGER"}, {"remote_config_data", "BLOB"}, {"remote_config_timestamp", "REAL"},
                             {"daily_real_time_conversion_events_count", "INTEGER"}, {"events_stored", "INTEGER"},
                             {"events_sent", "INTEGER"}}},
        {"raw_events", {{"is_realtime", "INTEGER"}}},
        {"queue", {{"is_realtime", "INTEGER"}}},
    };
    return tables;
}

const std::vector<std::string>& ZVRADatabase::indexDefinitions()
{
    // What every logged event asks of the raw events (the newest time, whether one is real-time) and
    // every schedule of the queue: without these each question reads the whole table, which at the
    // stored-event limit costs more than the event itself. Real-time rows are few: only they are
    // indexed for that question.
    static const std::vector<std::string> indexes = {
        "CREATE INDEX IF NOT EXISTS raw_events_timestamp ON raw_events (timestamp)",
        "CREATE INDEX IF NOT EXISTS raw_events_realtime ON raw_events (is_realtime) WHERE is_realtime = 1",
        "CREATE INDEX IF NOT EXISTS queue_bundle_end_timestamp ON queue (bundle_end_timestamp)",
        "CREATE INDEX IF NOT EXISTS queue_realtime ON queue (is_realtime) WHERE is_realtime = 1",
    };
    return indexes;
}

// For queue this gives "CREATE TABLE IF NOT EXISTS queue ( data BLOB NOT NULL,
// bundle_end_timestamp REAL NOT NULL);". Names and types go into the SQL unquoted, so they must
// come from the fixed definitions in this class, not from outside text.
std::string ZVRADatabase::constructCreateStatementForTable(const std::string& table, const ZVRAColumnInfo& columns)
{
    if (table.empty() || columns.empty())
        return {};
    std::string sql = "CREATE TABLE IF NOT EXISTS " + table + " ( ";
    for (std::size_t i = 0; i < columns.size(); ++i)
        sql += columns[i].first + " " + columns[i].second + (i + 1 < columns.size() ? ", " : ");");
    return sql;
}

// SQLite has no IF NOT EXISTS for ADD COLUMN, and the statement fails if the column is there
// already, so it may be run only for a column the table lacks.
std::string ZVRADatabase::constructAlterStatementForTable(const std::string& table, const std::pair<std::string, std::string>& column)
{
    if (table.empty() || column.first.empty())
        return {};
    return "ALTER TABLE " + table + " ADD COLUMN " + column.first + " " + column.second;
}

std::string ZVRADatabase::databasePathWithName(const std::string& name)
{
    if (name.empty())
        return {};
    return platform::Container::applicationSupportPath() + "/Ravova/Measurement/" + name;
}

Result<void> ZVRADatabase::deleteDatabaseFileWithName(const std::string& name)
{
    // databasePathWithName turns an empty name into an empty path, so the name is refused here
    // before a delete can be asked for with no path.
    if (name.empty())
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Received empty name for deleting database file");
    return ZVRASqliteStore::deleteDatabaseFiles(databasePathWithName(name));
}

// Gives a database that is ready for use, or nullptr if a step that it needs fails; failed indexes
// and a failed salvage copy do not stop it. With an empty marksName no marks are kept, and then
// neither performTransaction nor the open compares anything with them.
std::shared_ptr<ZVRADatabase> ZVRADatabase::initWithDatabaseName(const std::string& name, std::function<double()> midnightOffset,
    std::string marksName, const std::string& appID)
{
    if (name.empty()) {
        ZVRAReport(1, "Received empty database name in init");
        return nullptr;
    }
    std::unique_ptr<ZVRASqliteStore> store = ZVRASqliteStore::initWithDatabasePath(databasePathWithName(name), reviewSalvage);
    if (!store) {
        // A file the disk does not let be written was said once, in its own line.
        if (!platform::StoreFaults::hasFailed(kZVRAStoreName))
            ZVRAReport(1, "Failed to open database");
        return nullptr;
    }
    std::shared_ptr<ZVRADatabase> database(new ZVRADatabase(std::move(store), std::move(midnightOffset)));
    // In one transaction: another process opening the same file at the same moment would otherwise
    // find the tables half made and take its own attempt to add a column for a damaged file,
    // deleting the file under the first. A busy file (past the busy time-out) fails the open and is
    // kept.
    Result<platform::SQLiteTransaction> schema = platform::SQLiteTransaction::begin(database->store().database());
    if (!schema.ok()) {
        ZVRAReport(1, "Failed to open database", {database->store().databaseError("begin transaction", schema.error())});
        return nullptr;
    }
    // Only a file whose tables cannot be put right, on a disk that did take writes, is deleted.
    // The open still returns nullptr then, so a new file is made by the next call, not by this
    // one.
    if (!database->ensureAllTables()) {
        (void)schema->rollback();
        // A disk that refused the change says nothing about the tables: the file is kept for a
        // launch that can write it (the refusal was said once).
        if (platform::StoreFaults::hasFailed(kZVRAStoreName))
            return nullptr;
        ZVRAReport(1, "Failed to create or validate required database tables");
        // Close before removing: the file must not be deleted under an open connection.
        database.reset();
        if (Result<void> deleted = deleteDatabaseFileWithName(name); !deleted.ok())
            ZVRAReport(4, "Failed to delete old database file after failed validation. Error", {deleted.error()});
        return nullptr;
    }
    database->ensureIndexes();
    if (Result<void> committed = schema->commit(); !committed.ok()) {
        ZVRAReport(1, "Failed to open database", {database->store().databaseError("end transaction", committed.error())});
        return nullptr;
    }
    // The saved rows need the tables committed above. They also have to come before
    // initializeAppMetadata, which adds a fresh row only where row 1 is missing: the other way
    // round, zeroed counters would already stand in the place of the recovered ones.
    database->salvageDamagedCopy();
    if (!database->initializeAppMetadata()) {
        if (!platform::StoreFaults::hasFailed(kZVRAStoreName))
            ZVRAReport(1, "Failed to initialize App Metadata table");
        return nullptr;
    }
    // The marks are attached after initializeAppMetadata, so its transaction does not raise them
    // and catchUpWithMarks is the first to compare them with the file.
    if (!marksName.empty()) {
        database->marks_.emplace(kZVRAStoreName, std::move(marksName));
        // The shift drops the lowest bit of the 64-bit hash so that it fits a signed integer
        // without turning negative: a hash with all bits set becomes the largest int64. raiseMarks
        // relies on marks not being negative, as it uses -1 for "not raised yet". The value has to
        // be set before catchUpWithMarks, which compares it.
        database->app_ = static_cast<std::int64_t>(platform::Digest::fnv1a64(appID) >> 1);
        database->catchUpWithMarks();
    }
    return database;
}

// The marks go up only after the commit, so a block that is rolled back cannot leave them ahead of
// the file. Writes made outside this method reach the marks at the next transaction that runs
// through it.
bool ZVRADatabase::performTransaction(const std::function<bool()>& block)
{
    const bool committed = store_->performTransaction(block);
    if (committed)
        raiseMarks();
    return committed;
}

// Collects the values the marks follow. The two first-open values are present only if the
// attribute "_fot" exists and holds an integer, and catchUpWithMarks takes their absence as a sign
// of loss.
Result<platform::StoreMarks::Values> ZVRADatabase::markedValues()
{
    ZVRARecord row = ZE_TRY(metadataRow());
    platform::StoreMarks::Values values{{"events", integerIn(row, "events_stored")}, {"events_sent", integerIn(row, "events_sent")},
        {"bundle_index", integerIn(row, "last_bundle_index")}, {"app", app_}};
    std::optional<ZVRAUserAttribute> firstOpen = ZE_TRY(userAttributeWithName("_fot"));
    if (firstOpen && firstOpen->value().isInt64()) {
        values["first_open_time"] = firstOpen->value().int64Value();
        // The set time goes from seconds to whole milliseconds. It is rounded, because the product
        // can land just below the intended number and a plain cast would then lose a millisecond.
        values["first_open_set"] = static_cast<std::int64_t>(std::llround(firstOpen->lastSetTimestamp() * 1000));
    }
    return values;
}

void ZVRADatabase::raiseMarks()
{
    if (!marks_)
        return;
    Result<platform::StoreMarks::Values> held = markedValues();
    if (!held.ok())
        return;
    // raised_ remembers what the last raise gave, so a transaction that moved no counter does not
    // touch the marks. A value not raised before counts as -1, so even a 0 is written the first
    // time. After a failed raise raised_ stays as it was, and the next transaction tries again.
    const bool moved = std::ranges::any_of(*held, [&](const auto& mark) {
        return mark.second > platform::StoreMarks::valueOf(raised_, mark.first, -1);
    });
    if (!moved)
        return;
    // A mark that cannot be raised (its lock held elsewhere past the bound, no room on the disk) was
    // said by the marks; the store goes on without them.
    if (Result<platform::StoreMarks::Values> raised = marks_->raise(*held); raised.ok())
        raised_ = std::move(*raised);
}

// Compares the counters in the file with the marks and, where the file is behind, drops what was
// sent already, lifts the counters and restores the first-open attribute. It calls the store's
// performTransaction and not its own, because the marks are read and raised inside the block.
void ZVRADatabase::catchUpWithMarks()
{
    std::string lost;
    // In one exclusive transaction, the marks read and raised in it: of two processes opening a
    // file behind its marks at once, the first carries it on and says so, and the second finds it
    // carried on; and the marks of a new container, made by the first, are read by the second only
    // once they are written. Raised before the commit, they are raised to no more than the file
    // held before this transaction or the marks held already.
    const bool committed = store_->performTransaction([&] {
        const platform::StoreMarks::Values marked = marks_->read();
        Result<platform::StoreMarks::Values> held = markedValues();
        if (!held.ok()) {
            ZVRAReport(1, "Failed to read the app metadata. Error", {held.error()});
            return false;
        }
        using platform::StoreMarks;
        // Marks without an "app" value fall back to app_ and so count as belonging to this app.
        if (StoreMarks::valueOf(marked, "app", app_) != app_) {
            // Another app's marks: its store was deleted when the app changed, on purpose, and this
            // one starts anew, its first open to be reported for this app.
            if (Result<StoreMarks::Values> renewed = marks_->renew(*held); renewed.ok())
                raised_ = std::move(*renewed);
            return true;
        }
        const std::int64_t events = StoreMarks::valueOf(*held, "events");
        const std::int64_t sent = StoreMarks::valueOf(*held, "events_sent");
        const std::int64_t markedEvents = StoreMarks::valueOf(marked, "events");
        const std::int64_t markedSent = StoreMarks::valueOf(marked, "events_sent");
        const std::int64_t index = StoreMarks::valueOf(*held, "bundle_index");
        const std::int64_t markedIndex = StoreMarks::valueOf(marked, "bundle_index");
        const std::int64_t firstOpen = StoreMarks::valueOf(marked, "first_open_time");
        const bool firstOpenLost = firstOpen > 0 && !held->contains("first_open_time");
        // The values are read again, as the block may have changed them since the first read. It
        // returns true even if the raise failed, so trouble with the marks does not roll back the
        // repaired database.
        const auto raise = [&] {
            if (Result<platform::StoreMarks::Values> now = markedValues(); now.ok())
                if (Result<platform::StoreMarks::Values> raised = marks_->raise(*now); raised.ok())
                    raised_ = std::move(*raised);
            return true;
        };
        if (events >= markedEvents && sent >= markedSent && index >= markedIndex && !firstOpenLost)
            return raise();
        // The file holds events the service took since its copy was made: the oldest it holds, as
        // the service takes them oldest first. They go before anything is sent.
        std::int64_t dropped = 0;
        // Suppose the file says 80 stored and 50 sent, and the marks say 100 and 70. Then min(70,
        // 80) - 50 = 20 events go, and min(100 - 80, 100 - 70) = 20 are reported lost. With a mark
        // of 90 sent, the 30 unsent events in the file all go, and only 100 - 90 = 10 are lost, as
        // the service had the others.
        if (markedSent > sent) {
            Result<std::int64_t> gone = dropEventsTakenAlready(std::min(markedSent, events) - sent);
            if (!gone.ok()) {
                ZVRAReport(1, "Failed to drop the events sent already. Error", {gone.error()});
                return false;
            }
            dropped = *gone;
        }
        // The events stored after what the file kept are gone, but for those the service took
        // since; the service takes them oldest first, so the lost ones are the newer of the two
        // counts.
        const std::int64_t lostEvents = std::max<std::int64_t>(0, std::min(markedEvents - events, markedEvents - markedSent));
        // Numbers of our own (the marks read back as integers), no outside text.
        if (!store_->executeSQL(platform::strCat("UPDATE app_metadata SET events_stored = ", std::max(events, markedEvents),
                                    ", events_sent = max(coalesce(events_sent, 0), ", markedSent, "), last_bundle_index = ",
                                    std::max(index, markedIndex), " WHERE rowid = 1"))
                 .ok())
            return false;
        // The stored count, the bundle index and the first open are level with the marks, so the
        // sent count alone was behind. This is logged only if events were in fact dropped.
        if (events >= markedEvents && index >= markedIndex && !firstOpenLost) {
            // Behind only in what was sent: an older copy put back, nothing lost.
            if (dropped > 0)
                lost = platform::strCat(store_->databasePath(), " is an older copy put back: ", dropped, dropped == 1 ? " event" : " events",
                    " the service took already ", dropped == 1 ? "is" : "are", " not sent again");
            return raise();
        }
        if (firstOpenLost) {
            // The attribute gets back its old value and its old set time, turned from milliseconds
            // to seconds, and not the time of this open. If it cannot be stored, the block returns
            // false and the changes to the counters are given up with it.
            std::optional<ZVRAUserAttribute> restored = ZVRAUserAttribute::initWithName("_fot", ZVRAValue(firstOpen),
                static_cast<double>(StoreMarks::valueOf(marked, "first_open_set")) / 1000);
            if (!restored || !updateUserAttribute(*restored).ok())
                return false;
        }
        lost = platform::strCat(store_->databasePath(), " holds less than it once held (", lostEvents,
            lostEvents == 1 ? " event" : " events", " lost", firstOpenLost ? ", with its first-open time" : "",
            dropped > 0 ? platform::strCat("; ", dropped, dropped == 1 ? " event" : " events", " the service took already not sent again") : "",
            "); its bundle indexes go on after ", std::max(index, markedIndex), firstOpenLost ? " and its first open stays reported" : "");
        return raise();
    });
    // The text in lost is logged only past this point, so a repair that was not committed is not
    // announced.
    if (!committed) {
        if (!platform::StoreFaults::hasFailed(kZVRAStoreName))
            ZVRAReport(1, "Failed to carry the store on after its marks");
        return;
    }
    // A damaged file set aside at this open has said what was lost in its own line.
    if (!lost.empty() && !store_->damagedCopyPath())
        platform::Log::error(kZVRAStoreName, lost);
}

// Removes up to count events, oldest first, and returns how many went. Bundles are dropped whole
// or not at all. With a count of 25 and bundles of 10, 10 and 8 events, two go, the third stays
// and the result is 20. With a count of 35 all three go, then the 7 oldest raw events.
Result<std::int64_t> ZVRADatabase::dropEventsTakenAlready(std::int64_t count)
{
    // The caller's subtraction can give zero or less when the file holds no unsent events, and
    // then there is nothing to drop.
    if (count <= 0)
        return std::int64_t{0};
    std::int64_t left = count;
    // The limits are set so high that the whole queue is read. The read also deletes undecodable
    // bundles, which are not part of the count returned here.
    const std::vector<ZVRABundleRowIDPair> bundles = ZE_TRY(queryBundlesWithCountLimit(INT64_MAX, INT64_MAX));
    platform::Array rowIDs;
    std::size_t whole = 0;
    for (const auto& [bundle, rowID] : bundles) {
        if (bundle.events_size() > left)
            break;
        left -= bundle.events_size();
        rowIDs.push_back(rowID);
        ++whole;
    }
    if (!rowIDs.empty())
        ZE_TRY(deleteBundlesWithRowIDs(rowIDs));
    // Raw events only once every bundle went: they were logged after what the bundles carry.
    if (left > 0 && whole == bundles.size()) {
        left -= ZE_TRY(store_->deleteRecords("raw_events", "rowid IN (SELECT rowid FROM raw_events ORDER BY timestamp, rowid LIMIT ?)", {left}));
        ZE_TRY(deleteUnusedRawEventsMetadata());
    }
    return count - left;
}

// Runs while the store opens, on the rows read from a damaged file: it drops those that could not
// be used and returns the line that tells what was saved. It is static and sees only the salvage,
// as no database object exists yet.
std::string ZVRADatabase::reviewSalvage(platform::SQLiteSalvage& salvage)
{
    std::set<std::int64_t> fingerprints;
    if (const platform::SQLiteSalvagedTable* metadata = salvage.table("raw_events_metadata")) {
        for (const platform::SQLiteSalvagedTable::Row& row : metadata->rows)
            if (std::optional<std::int64_t> fingerprint = metadata->value(row, "metadata_fingerprint").asInteger())
                fingerprints.insert(*fingerprint);
    }
    // If the metadata table could not be read, the set is empty and each raw event counts as an
    // orphan. Orphans go first, so an event that is also garbled is counted once, here, and not
    // again in the next pass.
    const std::size_t orphans = salvage.dropRows("raw_events", [&](const platform::SQLiteSalvagedTable& table, const platform::SQLiteSalvagedTable::Row& row) {
        std::optional<std::int64_t> fingerprint = table.value(row, "metadata_fingerprint").asInteger();
        return !fingerprint || !fingerprints.contains(*fingerprint);
    });
    // A row whose page was read but whose bytes the damage changed can never be sent: dropped now
    // and counted in the one line, rather than found undecodable at the upload, uncounted.
    const std::size_t unreadableEvents = salvage.dropRows("raw_events", [](const platform::SQLiteSalvagedTable& table, const platform::SQLiteSalvagedTable::Row& row) {
        return !isReadableRawEvent(table.value(row, "data"));
    });
    const std::size_t unreadableBundles = salvage.dropRows("queue", [](const platform::SQLiteSalvagedTable& table, const platform::SQLiteSalvagedTable::Row& row) {
        return !isReadableQueuedBundle(table.value(row, "data"));
    });
    // Counted after the three passes, so dropped rows are not called recovered.
    const std::size_t rows = salvage.rowCount();
    if (rows == 0 && orphans == 0 && unreadableEvents == 0 && unreadableBundles == 0)
        return "nothing in it could be read";
    // A full line reads like "5 rows were recovered (3 of its 10 stored events, 1 of its 2 queued
    // bundles), 1 event whose metadata was lost dropped; the rest is lost". A part in brackets
    // appears only if heldRows is known for its table.
    std::string lost = platform::strCat(rows, rows == 1 ? " row was" : " rows were", " recovered");
    std::string held;
    if (const platform::SQLiteSalvagedTable* events = salvage.table("raw_events"); events && events->heldRows)
        held = platform::strCat(events->rows.size(), " of its ", *events->heldRows, " stored events");
    if (const platform::SQLiteSalvagedTable* queue = salvage.table("queue"); queue && queue->heldRows)
        held += platform::strCat(held.empty() ? "" : ", ", queue->rows.size(), " of its ", *queue->heldRows, " queued bundles");
    if (!held.empty())
        lost += " (" + held + ")";
    if (orphans > 0)
        lost += platform::strCat(", ", orphans, orphans == 1 ? " event" : " events", " whose metadata was lost dropped");
    if (unreadableEvents > 0)
        lost += platform::strCat(", ", unreadableEvents, unreadableEvents == 1 ? " event" : " events", " the damage garbled dropped");
    if (unreadableBundles > 0)
        lost += platform::strCat(", ", unreadableBundles, unreadableBundles == 1 ? " queued bundle" : " queued bundles", " the damage garbled dropped");
    return lost + "; the rest is lost";
}

void ZVRADatabase::salvageDamagedCopy()
{
    // A failure is reported but does not stop the open: the new file is sound without the old
    // rows, and initializeAppMetadata then supplies a metadata row if none was copied.
    if (Result<std::int64_t> copied = store_->salvageRowsFromDamagedCopy(); !copied.ok())
        ZVRAReport(1, "Failed to copy what was read of the damaged database file into the new one. Error", {copied.error()});
}

Result<void> ZVRADatabase::checkWritable()
{
    // The index goes, say, from 7 to 8 and back to 7 in one transaction, so other readers do not
    // see the 8. The test needs row 1, which initializeAppMetadata makes: with no such row the
    // updates would change nothing and prove nothing. The transaction is opened directly, so the
    // marks are not raised.
    platform::SQLiteDatabase& database = store_->database();
    Result<platform::SQLiteTransaction> transaction = platform::SQLiteTransaction::begin(database);
    if (!transaction.ok())
        return store_->databaseError("begin transaction", transaction.error());
    // The row changes and changes back, so its page is dirty and the commit has to reach the file.
    // Rewriting it with the same value would not do: SQLite leaves a page alone when the new cell
    // has the very bytes of the old one, and the commit then writes nothing at all.
    ZE_TRY(store_->executeSQL("UPDATE app_metadata SET last_bundle_index = last_bundle_index + 1 WHERE rowid = 1"));
    ZE_TRY(store_->executeSQL("UPDATE app_metadata SET last_bundle_index = last_bundle_index - 1 WHERE rowid = 1"));
    if (Result<void> committed = transaction->commit(); !committed.ok())
        return store_->databaseError("end transaction", committed.error());
    return {};
}

// Stops at the first table that cannot be put right. A false here makes initWithDatabaseName
// delete the file, unless the disk refused the write, so a mistake in the definitions can cost
// stored events.
bool ZVRADatabase::ensureAllTables()
{
    for (const auto& [table, columns] : elementaryTableDefinitions()) {
        std::string create = constructCreateStatementForTable(table, columns);
        std::vector<std::pair<std::string, std::string>> addOns;
        for (const auto& [addOnTable, addOnColumns] : addOnTableDefinitions()) {
            if (addOnTable != table)
                continue;
            for (const auto& column : addOnColumns)
                addOns.emplace_back(column.first, constructAlterStatementForTable(table, column));
        }
        std::vector<std::string> required;
        // The "PRIMARY KEY" entry belongs in the CREATE statement but is no column. Left in this
        // list, it would make event_filters and property_filters look as if a column were missing.
        for (const auto& column : columns) {
            if (column.first != "PRIMARY KEY")
                required.push_back(column.first);
        }
        Result<bool> ensured = store_->ensureTable(table, create, required, addOns);
        if (!ensured.ok() || !*ensured) {
            ZVRAReport(1, "Failed to ensure table. Table, error",
                {Value(table), ensured.ok() ? ZVRAMonitorContextValue{} : ZVRAMonitorContextValue{ensured.error()}});
            return false;
        }
    }
    return true;
}

void ZVRADatabase::ensureIndexes()
{
    // Only speed depends on them: a file that cannot take one is used as it is.
    for (const std::string& index : indexDefinitions()) {
        if (Result<void> created = store_->executeSQL(index); !created.ok())
            ZVRAReport(4, "Failed to create index. Statement, error", {Value(index), created.error()});
    }
}

// A row already there is left untouched, so the counters survive each open. The look-up and the
// insert share one transaction, so two processes opening the file together cannot both find the
// row missing and both add it.
bool ZVRADatabase::initializeAppMetadata()
{
    return performTransaction([&] {
        Result<std::vector<ZVRARecord>> rows = store_->recordsForQuery("SELECT rowid FROM app_metadata WHERE rowid = ?", {std::int64_t(1)});
        if (!rows.ok()) {
            ZVRAReport(1, "Failed to query app metadata", {rows.error()});
            return false;
        }
        if (!rows->empty())
            return true;
        // The table limit of 1 keeps app_metadata to a single row. Columns not named here stay
        // NULL, and integerIn later reads them as 0 or as its fallback.
        Result<void> stored = upsertRecord({{"rowid", std::int64_t(1)}, {"last_bundle_index", std::int64_t(0)},
                                               {"last_bundle_start_timestamp", 0.0}, {"last_bundle_end_timestamp", 0.0}},
            kAppMetadata, "rowid", std::int64_t(1), 1);
        if (!stored.ok()) {
            ZVRAReport(1, "Unable to update the app metadata. Error", {stored.error()});
            return false;
        }
        return true;
    });
}

Result<ZVRARecord> ZVRADatabase::metadataRow()
{
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery("SELECT rowid, * FROM app_metadata WHERE rowid = ?", {std::int64_t(1)}));
    // The code works with row 1 alone, so a missing row is an error and not a set of zeros that a
    // caller might write back.
    if (rows.empty())
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to initialize data types from dictionaries");
    return rows.front();
}

// Each caller passes just the columns it owns, so saving the daily counts, for instance, does not
// write the bundle index or the config.
Result<void> ZVRADatabase::updateMetadataRow(const ZVRARecord& record)
{
    return store_->updateRecord(record, kAppMetadata, "rowid", std::int64_t(1));
}

Result<ZVRAAppMetadata> ZVRADatabase::queryAppMetadata()
{
    ZVRARecord row = ZE_TRY(metadataRow());
    std::int64_t index = integerIn(row, "last_bundle_index");
    // The range is checked before the cast, which would turn 2147483648 into a negative index. The
    // error text speaks of a negative index, but too large a value ends here as well.
    if (index < 0 || index > std::numeric_limits<std::int32_t>::max())
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to create app metadata object. Received negative last bundle index.");
    return ZVRAAppMetadata{static_cast<std::int32_t>(index), doubleIn(row, "last_bundle_start_timestamp"), doubleIn(row, "last_bundle_end_timestamp")};
}

Result<void> ZVRADatabase::updateAppMetadata(const ZVRAAppMetadata& metadata)
{
    return updateMetadataRow({{"last_bundle_index", std::int64_t(metadata.lastBundleIndex)},
        {"last_bundle_start_timestamp", metadata.lastBundleStartTimestamp}, {"last_bundle_end_timestamp", metadata.lastBundleEndTimestamp}});
}

// The offset moves the moment at which the day changes. At 1700010000 an offset of 0 gives day
// 19676, while an offset of 18000 still gives 19675, as the new day then starts five hours later.
// floor rounds down for times before zero too, where a cast would round towards zero.
std::int32_t ZVRADatabase::currentDay() const
{
    double offset = midnightOffset_ ? midnightOffset_() : 0.0;
    return static_cast<std::int32_t>(std::floor((platform::Clock::secondsSince1970() - offset) / 86400.0));
}

// A row with no day yet is taken as today's, with zero counts. A day that has passed is returned
// as it was stored: the reset happens in the increment methods of ZVRADailyCounts, so compare its
// day with currentDay before trusting the numbers.
Result<ZVRADailyCounts> ZVRADatabase::dailyCounts()
{
    ZVRARecord row = ZE_TRY(metadataRow());
    auto count = [&](std::string_view column) { return static_cast<std::int32_t>(integerIn(row, column)); };
    return ZVRADailyCounts{static_cast<std::int32_t>(integerIn(row, "day", currentDay())), count("daily_conversions_count"),
        count("daily_events_count"), count("daily_public_events_count"), count("daily_error_events_count"),
        count("daily_real_time_conversion_events_count")};
}

// The column names and field names differ in places: daily_events_count holds allEventsCount. The
// pairs here have to match those in dailyCounts.
Result<void> ZVRADatabase::updateDailyCounts(const ZVRADailyCounts& counts)
{
    return updateMetadataRow({{"day", std::int64_t(counts.day)}, {"daily_conversions_count", std::int64_t(counts.conversionsCount)},
        {"daily_events_count", std::int64_t(counts.allEventsCount)}, {"daily_public_events_count", std::int64_t(counts.publicEventsCount)},
        {"daily_error_events_count", std::int64_t(counts.errorEventsCount)},
        {"daily_real_time_conversion_events_count", std::int64_t(counts.realtimeCount)}});
}

// The config and the time it was stored go into the row in one update, so neither can be saved
// without the other. A config without an app ID is refused and the stored one stays.
Result<void> ZVRADatabase::updateRemoteConfig(const measurement::ACPMeasurementConfig& config)
{
    std::string bytes = config.SerializeAsString();
    if (bytes.empty())
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Invalid measurement config data");
    if (config.vav_app_id().empty())
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Missing VAV app ID in measurement configuration");
    return updateMetadataRow({{"remote_config_data", platform::Data(bytes.begin(), bytes.end())}, {"remote_config_timestamp", platform::Clock::secondsSince1970()}});
}

// Moves the time alone, leaving the stored config bytes in place.
Result<void> ZVRADatabase::updateRemoteConfigSuccessfulTimestamp(double timestamp)
{
    return updateMetadataRow({{"remote_config_timestamp", timestamp}});
}

Result<std::optional<measurement::ACPMeasurementConfig>> ZVRADatabase::queryACPMeasurementConfig()
{
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery("SELECT remote_config_data FROM app_metadata LIMIT 1", {}));
    const Value* value = rows.empty() ? nullptr : rows.front().find("remote_config_data");
    const platform::Data* data = value ? value->asData() : nullptr;
    // No row, NULL and an empty blob all mean that no config is stored yet and give an absent
    // optional. Bytes that do not parse are an error, so a damaged config is not mistaken for a
    // missing one.
    if (!data || data->empty())
        return std::optional<measurement::ACPMeasurementConfig>();
    measurement::ACPMeasurementConfig config;
    if (!config.ParseFromArray(data->data(), static_cast<int>(data->size())))
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Remote config data is corrupted");
    return std::optional<measurement::ACPMeasurementConfig>(std::move(config));
}

// Absent until updateRemoteConfig or updateRemoteConfigSuccessfulTimestamp has first written the
// column, since the row is created without it.
Result<std::optional<double>> ZVRADatabase::lastRemoteConfigUpdateTimestamp()
{
    Value value = ZE_TRY(store_->numberForQuery("SELECT remote_config_timestamp FROM app_metadata LIMIT 1"));
    return value.isNull() ? std::optional<double>() : value.asNumber();
}

Result<void> ZVRADatabase::upsertRecord(const ZVRARecord& record, const std::string& table, const std::string& column,
    const Value& value, std::int64_t tableLimit)
{
    if (record.empty())
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Received empty data type to upsert");
    if (table.empty())
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Received empty table name for checking upsert");
    std::int64_t matching = ZE_TRY(store_->rowCountForTable(table, column, value));
    std::int64_t all = ZE_TRY(store_->rowCountForTable(table));
    // The limit stops new rows but not updates. With a limit of 1 and row 1 present, an upsert of
    // row 1 finds one match and goes through, while row 2 finds none in a full table and is
    // refused.
    if (matching == 0 && all >= tableLimit)
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to insert data type. Table is full");
    return store_->upsertRecord(record, table);
}
