#pragma once
// ZVRASqliteStore: the measurement engine's wrapper around one SQLite file. It opens the file
// (creating it and its folder), checks its integrity, replaces it when it is damaged, creates and
// validates tables and adds missing columns, and offers generic operations on records. It knows no
// table of its own: the measurement database gives every table definition and query.
//
// A file marked immutable (chattr +i) is unmarked before it is opened, set aside or deleted; where
// the process lacks the privilege (CAP_LINUX_IMMUTABLE) the open fails with one line and the file
// is left as it is. The file itself is marked as excluded from backup each time it is opened.
//
// A damaged file is the only reason to replace the store: a busy, locked, full or unreadable file
// fails the open and is left for a later try, so nothing is thrown away for a passing condition.
// What can still be read of a damaged file is read first (platform::SQLiteSalvage), the owner leaves
// out what it cannot use and says what was lost, and the file (with its companions) is set aside as
// "<file>.damaged" in one line (platform::DamagedFiles); the owner then copies what was read into the
// new file (salvageRowsFromDamagedCopy()). When it cannot be set aside it is left where it is and the
// store is not opened.
// Deleting closes first and removes the journal, WAL and SHM companions with the file, since a
// journal left beside a new file would be rolled into it.
//
// A write the disk cannot take (full, read-only, forbidden) is said once a launch, in one line of
// platform::StoreFaults under kZVRAStoreName; the engine errors made of it carry that cause, so the
// monitor does not print them again.
//
// Table and column names are formatted into SQL text and must be the engine's own constants; every
// value from outside is bound.
//
// The file is kept in write-ahead-log mode with synchronous=NORMAL (see SQLiteJournalMode): a
// committed transaction survives the process being killed, only a power loss may take the last
// moments. Another process on the same container (a second instance of the application) reads
// while this one writes, and a writer waits up to a busy time-out for the other's write instead of
// failing: no write is dropped because the file was busy.
//
// Every SQLite failure is an engine error with code 3 whose monitor context is
// "operation,sqlite code,protection state,free-space class".
//
// Thread: one serial queue (the engine's worker queue); the store does no locking.

#include "platform/core/Result.h"
#include "platform/core/Value.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/sqlite/SQLiteSalvage.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Column name → value (string, integer, double, data or null), in column order.
using ZVRARecord = platform::Dictionary;
// Decides, from the number of records kept so far and the next record, whether to keep it and read on.
using ZVRARecordFilter = std::function<bool(std::size_t acceptedCount, const ZVRARecord& record)>;
// What the store's owner makes of what could be read of a damaged file, before the file is set
// aside: it drops what it cannot use and answers what was lost, for the line that says so.
using ZVRASalvageReview = std::function<std::string(platform::SQLiteSalvage& salvage)>;

class ZVRASqliteStore {
public:
    // Opens the store, replacing a damaged file with an empty one (what could be read of it reviewed
    // by `review`, when given); nothing when the path is empty or the file cannot be opened (logged).
    static std::unique_ptr<ZVRASqliteStore> initWithDatabasePath(const std::string& path, const ZVRASalvageReview& review = nullptr);
    ~ZVRASqliteStore();

    const std::string& databasePath() const { return databasePath_; }
    // Where the damaged file found when this store was opened was set aside.
    const std::optional<std::string>& damagedCopyPath() const { return damagedCopyPath_; }
    // Copies what could be read of the damaged file into this file's tables of the same names (the
    // columns both have, in the order they were stored; rows that clash with one already here are
    // left out), in one transaction, once. Answers the number of rows copied; 0 without a damaged
    // copy.
    platform::Result<std::int64_t> salvageRowsFromDamagedCopy();
    bool isOpen() const { return database_.isOpen(); }
    platform::SQLiteDatabase& database() { return database_; }

    // Creates the table with `createSQL` when missing, then validates it.
    platform::Result<bool> ensureTable(std::string_view name, std::string_view createSQL,
        const std::vector<std::string>& requiredColumnNames, const std::vector<std::pair<std::string, std::string>>& addOnColumns);
    // Required columns must all be there; add-on columns (name, statement adding it) are added when
    // missing; other columns are tolerated only when they accept NULL.
    platform::Result<bool> validateTable(std::string_view name, const std::vector<std::string>& requiredColumnNames,
        const std::vector<std::pair<std::string, std::string>>& addOnColumns);
    platform::Result<bool> tableExists(std::string_view name);
    platform::Result<std::vector<std::string>> columnsForTable(std::string_view name);
    platform::Result<std::int64_t> rowCountForTable(std::string_view name, std::string_view columnName = {},
        const platform::Value& columnValue = {});

    platform::Result<void> upsertRecord(const ZVRARecord& record, std::string_view table);
    platform::Result<void> updateRecord(const ZVRARecord& record, std::string_view table, std::string_view columnName,
        const platform::Value& columnValue);
    platform::Result<void> deleteRecord(std::string_view table, std::string_view columnName, const platform::Value& columnValue);
    // Rows deleted.
    platform::Result<std::int64_t> deleteRecords(std::string_view table, std::string_view condition,
        const platform::Array& parameterValues);
    platform::Result<void> deleteAllRecords(std::string_view table);

    // The rows of a SELECT, as records, while `filter` accepts them. A failure while stepping is an
    // error: a partial list is never passed off as the whole.
    platform::Result<std::vector<ZVRARecord>> recordsForQuery(std::string_view query, const platform::Array& parameterValues,
        const ZVRARecordFilter& filter = nullptr);
    // The first column of the first row: a null value when it is NULL.
    platform::Result<platform::Value> numberForQuery(std::string_view query, const platform::Array& parameterValues = {});

    // Runs `block` in an exclusive transaction, committed only when it answers true.
    bool performTransaction(const std::function<bool()>& block);

    // Statement for `query`: cached when it has parameters or no WHERE, values bound.
    platform::Result<platform::SQLiteStatement> statementForQuery(std::string_view query, const platform::Array& parameterValues = {});
    platform::Result<void> executeSQL(std::string_view sql);

    void closeDatabase();

    // "operation,code,protection,free-space class" for a failure of `operation`.
    std::string monitorContextForDatabaseOperation(std::string_view operation, int code) const;
    // The free-space class of a number of free bytes: floor(log10(MiB)), or -1 below 1 MiB.
    static int freeSpaceClass(std::uint64_t freeBytes);

    // The engine error (code 3, with the monitor context) for `operation` failing with `cause`. A
    // cause the disk gives (full, read-only, forbidden) is said once a launch (StoreFaults) and
    // kept in the error, so that the monitor does not print it again.
    platform::Error databaseError(std::string_view operation, const platform::Error& cause) const;
    // Says `error` once a launch when it is a write the disk cannot take; whether it was one.
    bool reportStorageFault(const platform::Error& error) const;

    // Removes the store file at `path` with its companions, unmarking it first when it is immutable.
    static platform::Result<void> deleteDatabaseFiles(const std::string& path);

private:
    explicit ZVRASqliteStore(std::string path) : databasePath_(std::move(path)) {}
    platform::Result<void> requireOpen(std::string_view description) const;
    // Clears the file's immutable mark, if it has one.
    platform::Result<void> unlockDatabaseFile() const;
    static platform::Result<void> bindValues(platform::SQLiteStatement& statement, const platform::Array& values);

    std::string databasePath_;
    platform::SQLiteDatabase database_;
    std::optional<std::string> damagedCopyPath_;
    std::optional<platform::SQLiteSalvage> salvage_;
};
