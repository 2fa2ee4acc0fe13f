/*
 * Numbers the hits of each tracking id and remembers which ids had their attribution handled, in
 * one SQL table with marks kept outside the file as a second memory. Opening the database triggers
 * reading the marks and then checking or creating the table. A number is taken in one transaction:
 * the record is read, compared with the marks and the caller's own last number, moved on and
 * written back, and only after the commit is the mark raised. Functions that fail log the cause
 * unless the SQL store has already said it, then return false or nothing.
 */
#include "services/webanalytics/WATAnalyticsPropertiesStore.h"

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATLogger.h"
#include "services/webanalytics/WATMarks.h"
#include "services/webanalytics/WATStringUtil.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/Digest.h"
#include "platform/sqlite/SQLiteTransaction.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

namespace {
// The record reader takes the result of SELECT * by position, so it relies on the column order in
// propertiesTableColumns().
constexpr std::string_view kSelectSql = "SELECT * FROM properties WHERE tid=?";
constexpr std::string_view kDeleteAllSql = "DELETE FROM properties";
// The LIMIT sits in a subquery because SQLite takes one on DELETE itself only when built with that
// option. With rows written at 100, 250 and 300, the row of 100 goes.
constexpr std::string_view kEvictSql
    = "DELETE FROM properties WHERE tid = (SELECT tid FROM properties ORDER BY last_modified_time_since_1970 LIMIT 1)";

double nowSince1970() { return platform::Clock::current().now().timeIntervalSince1970(); }
} // namespace

std::shared_ptr<WATAnalyticsPropertiesStore> WATAnalyticsPropertiesStore::sharedInstance()
{
    // Made once, on first use. If there is no shared SQL store the null result is kept too, so
    // callers must test the pointer as the dispatcher does.
    static platform::NeverDestroyed<std::shared_ptr<WATAnalyticsPropertiesStore>> instance(
        storeWithSqlStore(WATSqlStore::sharedInstance()));
    return *instance;
}

std::shared_ptr<WATAnalyticsPropertiesStore> WATAnalyticsPropertiesStore::storeWithSqlStore(std::shared_ptr<WATSqlStore> sqlStore)
{
    if (!sqlStore)
        return nullptr;
    auto store = std::make_shared<WATAnalyticsPropertiesStore>(std::move(sqlStore));
    // Subscribing needs the finished shared object, so it cannot happen in the constructor. The
    // sender is read from store->sqlStore_ because the sqlStore parameter was moved from and is
    // now empty.
    platform::NotificationCenter::defaultCenter().addObserver(store, &WATAnalyticsPropertiesStore::onOpenDatabase,
        WATSqlStore::kDidOpenDatabaseNotification, store->sqlStore_.get());
    return store;
}

// Makes no subscription: an object built this way does not set up its table when the file opens,
// so use storeWithSqlStore.
WATAnalyticsPropertiesStore::WATAnalyticsPropertiesStore(std::shared_ptr<WATSqlStore> sqlStore) : sqlStore_(std::move(sqlStore)) {}

WATAnalyticsPropertiesStore::~WATAnalyticsPropertiesStore() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

const std::vector<std::pair<std::string, std::string>>& WATAnalyticsPropertiesStore::propertiesTableColumns()
{
    // One list feeds the CREATE statement, the upsert and the column check. Its order is a
    // contract: upsertPropertyRecord binds 1 to 5 and propertyRecordForTrackingId reads 1 to 4 by
    // position, so a change here must be made there too.
    static const std::vector<std::pair<std::string, std::string>> columns = {
        {"tid", "TEXT PRIMARY KEY NOT NULL"},
        {"cid", "TEXT NOT NULL"},
        {"hit_number", "INTEGER NOT NULL"},
        {"last_modified_time_since_1970", "REAL NOT NULL"},
        {"checked_iad_campaign", "INTEGER NOT NULL"},
    };
    return columns;
}

const std::string& WATAnalyticsPropertiesStore::propertiesTableSchemaSql()
{
    static const std::string sql = [] {
        std::string text = std::string("CREATE TABLE IF NOT EXISTS ") + kTableName + " (";
        for (const auto& [name, type] : propertiesTableColumns())
            text += "'" + name + "' " + type + ", ";
        // Cuts the ", " left after the last column; the list is never empty, so there are always
        // two characters to cut.
        text.resize(text.size() - 2);
        return text + ");";
    }();
    return sql;
}

const std::string& WATAnalyticsPropertiesStore::propertiesTableUpsertSql()
{
    // Gives "(tid, cid, hit_number, last_modified_time_since_1970, checked_iad_campaign) VALUES
    // (?, ?, ?, ?, ?);". As tid is the primary key, OR REPLACE swaps the whole old row for the new
    // one, so each write must carry all five values.
    static const std::string sql = [] {
        std::string names, marks;
        for (const auto& column : propertiesTableColumns()) {
            names += column.first + ", ";
            marks += "?, ";
        }
        names.resize(names.size() - 2);
        marks.resize(marks.size() - 2);
        return std::string("INSERT OR REPLACE INTO ") + kTableName + " (" + names + ") VALUES (" + marks + ");";
    }();
    return sql;
}

void WATAnalyticsPropertiesStore::onOpenDatabase(const platform::Notification& notification)
{
    (void)notification;
    // Read before any number of the file is: a mark is raised only after the number's commit, so
    // the file, unless it went back, holds at least every number the marks say.
    numberMarks_ = marks_.read();
    if (!createOrValidatePropertiesTable() && !sqlStore_->hasSaidWhyItIsClosed())
        WAT_LOG(error, "Failed to create table");
}

bool WATAnalyticsPropertiesStore::createOrValidatePropertiesTable()
{
    // An existing table is kept only if its columns fit. Dropping it loses the attribution flags
    // and the stored numbers, but numbering can still go on from the marks, which live outside the
    // file.
    if (sqlStore_->tableExists(kTableName)) {
        if (hasValidPropertyColumns())
            return true;
        WAT_LOG(error, std::string("Columns of ") + kTableName + " table are not valid. Table will be dropped and created new.");
        (void)sqlStore_->dropTableWithName(kTableName);
    }
    return createPropertiesTable();
}

bool WATAnalyticsPropertiesStore::hasValidPropertyColumns()
{
    platform::SQLiteDatabase* database = sqlStore_->database();
    if (!database) {
        WAT_LOG(error, "Failed to construct 'table info' sql statement");
        return false;
    }
    platform::Result<std::vector<std::string>> names = database->columnNames(kTableName);
    // An unreadable column list and an empty one both count as not valid, which makes the caller
    // drop and rebuild the table.
    if (!names || names->empty()) {
        WAT_LOG(error, "No columns found in properties table");
        return false;
    }
    // Compares names only; declared types are not looked at, and further columns do no harm to the
    // check.
    for (const auto& column : propertiesTableColumns()) {
        if (std::find(names->begin(), names->end(), column.first) == names->end()) {
            WAT_LOG(error, "Column not found in properties table");
            return false;
        }
    }
    return true;
}

bool WATAnalyticsPropertiesStore::createPropertiesTable()
{
    if (sqlStore_->executeSql(propertiesTableSchemaSql()) != WATSqlStore::kDone) {
        if (!sqlStore_->hasSaidWhyItIsClosed())
            WAT_LOG(error, "Failed to create properties database");
        // The file is not left open without its table. As the table is set up on each open, a
        // later open tries again.
        sqlStore_->closeDatabase();
        return false;
    }
    return true;
}

// tid is the primary key, so the number of rows is the number of tracking ids.
std::uint64_t WATAnalyticsPropertiesStore::trackerIdCount() { return sqlStore_->rowCountForTableWithName(kTableName); }

// An empty result can mean an empty id, a failed read or no such row; only the log tells them
// apart.
std::optional<WATAnalyticsPropertiesStore::Record> WATAnalyticsPropertiesStore::propertyRecordForTrackingId(const std::string& trackingId)
{
    if (trackingId.empty()) {
        WAT_LOG(error, "Received empty tracking id");
        return std::nullopt;
    }
    platform::Result<platform::SQLiteStatement> select = sqlStore_->statementForQuery(kSelectSql);
    if (!select) {
        if (!sqlStore_->hasSaidWhyItIsClosed())
            WAT_LOG(error, "Failed to construct 'select' sql statement");
        return std::nullopt;
    }
    select->bind(1, trackingId);
    // Columns count from 0 while bind parameters count from 1. Column 0 is the tid, already known
    // from the argument.
    platform::Result<std::optional<Record>> row = select->mapFirstRow([&](const platform::SQLiteStatement& s) {
        return Record{trackingId, s.columnText(1), s.columnInt64(2), s.columnDouble(3), s.columnInt64(4) != 0};
    });
    // The outer result fails on a read error; the inner optional is empty when the query ran but
    // found no row.
    if (!row) {
        if (!sqlStore_->reportStorageFault(row.error()))
            WAT_LOG(error, "Failed to read the record for tracking id " + trackingId + ": " + row.error().localizedDescription());
        return std::nullopt;
    }
    if (!*row)
        WAT_LOG(info, "Record for tracking id " + trackingId + " not found");
    return *row;
}

bool WATAnalyticsPropertiesStore::evictLeastRecentlyModifiedRecord()
{
    platform::Result<platform::SQLiteStatement> evict = sqlStore_->statementForQuery(kEvictSql);
    return evict && evict->run().ok();
}

// Writes all fields of the record except its time, which is always replaced by the current one.
// The record's own time changes only after the row was written, so a failed call leaves the
// caller's copy as it was.
bool WATAnalyticsPropertiesStore::upsertPropertyRecord(Record& record)
{
    if (!sqlStore_->ensureOpenDatabase()) {
        if (!sqlStore_->hasSaidWhyItIsClosed())
            WAT_LOG(error, "Failed to open database");
        return false;
    }
    // A full table still takes updates of the records it holds; a new record makes room first.
    if (isPropertiesTableFull() && !propertyRecordForTrackingId(record.tid)) {
        WAT_LOG(warning, "Reached properties storage limit");
        // At 1000 rows one is removed and the new one brings the count back to 1000. If no room
        // can be made, nothing is inserted.
        if (!evictLeastRecentlyModifiedRecord())
            return false;
    }
    const double now = nowSince1970();
    platform::Result<platform::SQLiteStatement> upsert = sqlStore_->statementForQuery(propertiesTableUpsertSql());
    if (!upsert) {
        if (!sqlStore_->hasSaidWhyItIsClosed())
            WAT_LOG(error, "Failed to construct 'insert/update' sql statement");
        return false;
    }
    upsert->bind(1, record.tid).bind(2, record.cid).bind(3, record.hitNumber).bind(4, now).bind(5, record.checkedIAdCampaign);
    if (platform::Result<void> done = upsert->run(); !done) {
        if (!sqlStore_->reportStorageFault(done.error()))
            WAT_LOG(error, "Failed to insert/update hit number: " + done.error().localizedDescription());
        return false;
    }
    record.lastModifiedTimeSince1970 = now;
    return true;
}

std::optional<std::string> WATAnalyticsPropertiesStore::nextHitNumberForTrackingId(const std::string& trackingId, const std::string& clientId,
    std::optional<std::int64_t> lastHandedOut)
{
    if (trackingId.empty() || clientId.empty()) {
        WAT_LOG(error, "Received empty tracking id or client id");
        return std::nullopt;
    }
    // Must come before the transaction, which dereferences the database pointer.
    if (!sqlStore_->ensureOpenDatabase()) {
        if (!sqlStore_->hasSaidWhyItIsClosed())
            WAT_LOG(error, "Failed to open database");
        return std::nullopt;
    }
    // The number is read and the next one written under the file's write lock, which every process
    // on the container takes in turn: two processes never read the same last number.
    platform::Result<platform::SQLiteTransaction> transaction = platform::SQLiteTransaction::begin(*sqlStore_->database());
    if (!transaction) {
        if (!sqlStore_->reportStorageFault(transaction.error()))
            WAT_LOG(error, "Failed to take the next hit number: " + transaction.error().localizedDescription());
        return std::nullopt;
    }
    std::optional<std::string> number = takeNextHitNumber(trackingId, clientId, lastHandedOut);
    // Leaves without a commit, so an eviction or write made on the way is not committed either.
    if (!number)
        return std::nullopt;
    // The number leaves this function only once it is committed; after a failed commit the caller
    // gets none.
    if (platform::Result<void> committed = transaction->commit(); !committed) {
        if (!sqlStore_->reportStorageFault(committed.error()))
            WAT_LOG(error, "Failed to save the next hit number: " + committed.error().localizedDescription());
        return std::nullopt;
    }
    // The mark follows the commit. If the process ends between the two, the file holds 12 and the
    // mark 11, and the next number is 13 as usual; raised first, the mark could run ahead of the
    // file and look like lost writes.
    std::int64_t value = 0;
    if (std::from_chars(number->data(), number->data() + number->size(), value).ec == std::errc()) {
        const std::string mark = hitNumberMarkName(trackingId, clientId);
        // A mark that cannot be raised does not cost the hit its number. The value is then kept in
        // memory for this process, and only ever upwards. numberMarks_ is set by now, as
        // takeNextHitNumber has called numberMarks().
        if (std::optional<platform::StoreMarks::Values> raised = raiseWATMarks(marks_, {{mark, value}}, saidMarksFailed_, "the hit numbering"))
            numberMarks_ = std::move(raised);
        else if (std::int64_t& kept = (*numberMarks_)[mark]; kept < value)
            kept = value;
    }
    return number;
}

std::string WATAnalyticsPropertiesStore::hitNumberMarkName(const std::string& trackingId, const std::string& clientId)
{
    std::string key = trackingId;
    // The separator keeps pairs apart: without it, "ab" with "c" and "a" with "bc" would share one
    // mark.
    key += '\n';
    key += clientId;
    return "s." + platform::Digest::fnv1a64Hex(key);
}

const platform::StoreMarks::Values& WATAnalyticsPropertiesStore::numberMarks()
{
    // Covers a call that comes before any open notification was handled.
    if (!numberMarks_)
        numberMarks_ = marks_.read();
    return *numberMarks_;
}

std::optional<std::string> WATAnalyticsPropertiesStore::takeNextHitNumber(const std::string& trackingId, const std::string& clientId,
    std::optional<std::int64_t> lastHandedOut)
{
    // -1: no number was ever handed out to this client for this property.
    std::int64_t marked = platform::StoreMarks::valueOf(numberMarks(), hitNumberMarkName(trackingId, clientId), -1);
    // Three cases follow: no record starts from 0, another client starts from its own mark, and
    // the same client goes on from the stored number. The result is then lifted above the last
    // number known to be handed out.
    std::optional<Record> record = propertyRecordForTrackingId(trackingId);
    std::int64_t next = 0;
    if (!record) {
        // The mark stays in force here: a row that was evicted or lost while its mark stood at 41
        // goes on with 42, not 0.
        record = Record{trackingId, clientId, 0, 0, false};
    } else if (!record->cid.empty() && record->cid != clientId) {
        // A new client for this property starts its numbering again; its attribution mark stays. A
        // client that had numbers before goes on after them: nothing of the file was lost.
        record->cid = clientId;
        if (marked >= kMaxHitNumber)
            return std::nullopt;
        // A client without a mark has -1 and starts at 0; one whose mark is 7 goes on with 8.
        next = marked + 1;
        // The new number is already past the mark, so the mark drops out of the comparison below.
        // The caller's lastHandedOut still counts.
        marked = -1;
    } else {
        if (record->cid.empty())
            WAT_LOG(error, "Record is missing client ID");
        if (record->hitNumber < 0) {
            WAT_LOG(error, "Record has negative hit number");
            return std::nullopt;
        }
        // At the limit no further number is given; numbering does not wrap round to 0.
        if (record->hitNumber >= kMaxHitNumber)
            return std::nullopt;
        next = record->hitNumber + 1;
    }
    // Keeps the higher of the two memories: a mark of 20 replaces a caller's 15 but not a caller's
    // 25.
    if (marked >= 0 && (!lastHandedOut || *lastHandedOut < marked))
        lastHandedOut = marked;
    // With a stored number of 7, next is 8; if 12 was handed out already, the hit gets 13.
    if (lastHandedOut && next <= *lastHandedOut) {
        // The file read back an older number than it handed out: its last writes were lost. The
        // numbers after it were sent already, and a server takes a number it saw as a repeat.
        if (*lastHandedOut >= kMaxHitNumber)
            return std::nullopt;
        // The flag is set by the first test even when the second one keeps the line from being
        // logged, so the message comes at most once per object.
        if (!std::exchange(saidNumberingWentBack_, true) && !sqlStore_->hasSetAFileAside())
            WAT_LOG(error, platform::strCat(sqlStore_->databasePath(), " is damaged or an older copy (it is behind the hit numbers it handed out): ",
                               "a property's hit number went back from ", *lastHandedOut, " to ", next, "; numbering goes on from ",
                               *lastHandedOut + 1));
        next = *lastHandedOut + 1;
    }
    record->hitNumber = next;
    // Runs inside the caller's transaction, so the row counts only after the commit there.
    if (!upsertPropertyRecord(*record))
        return std::nullopt;
    return WATStringUtil::intString(next);
}

bool WATAnalyticsPropertiesStore::setCheckedIAdCampaignForTrackingId(const std::string& trackingId)
{
    // Creates no record, as the client id is not known here; the id must have been given a hit
    // number first.
    std::optional<Record> record = propertyRecordForTrackingId(trackingId);
    if (!record) {
        WAT_LOG(error, "Attempted to set iAd flag for tracking ID with no record");
        return false;
    }
    if (record->checkedIAdCampaign)
        return false;
    record->checkedIAdCampaign = true;
    // False after a failed write leaves the stored flag unset, so a later call can try again.
    return upsertPropertyRecord(*record);
}

// Removes the rows and keeps the table. The marks are not touched, so a client that had numbers
// goes on after them, while the attribution flags are gone.
bool WATAnalyticsPropertiesStore::clearPropertiesTable()
{
    platform::Result<platform::SQLiteStatement> clear = sqlStore_->statementForQuery(kDeleteAllSql);
    if (!clear) {
        if (!sqlStore_->hasSaidWhyItIsClosed())
            WAT_LOG(error, "Failed to open database");
        return false;
    }
    return clear->run().ok();
}
