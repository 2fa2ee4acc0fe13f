/*
 * Opens one SQLite file and turns calls on records into SQL run against it. Opening follows a
 * fixed order: clear the immutable mark, create the file and exclude it from backup, then let
 * SQLite open and check it, with two callbacks that deal with failures and damage. Afterwards the
 * record operations share one path: check the arguments, check that the database is open, get a
 * bound statement from statementForQuery(), step or run it, and wrap a SQLite failure with
 * databaseError(). Rows read from a damaged file wait in salvage_ until a single later call copies
 * them. Faults of the disk go through StoreFaults, which other steps consult before they log.
 */
#include "services/measurement/store/ZVRASqliteStore.h"

#include "platform/core/Log.h"
#include "platform/sqlite/SQLiteError.h"
#include "platform/sqlite/SQLiteTransaction.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/StoreFaults.h"
#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <sys/stat.h>
#include <unistd.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

using platform::Result;
using platform::Value;

namespace {

// For arguments refused before SQLite is involved: unlike databaseError(), it adds no monitor
// context and does not consult StoreFaults.
platform::Error invalidArgument(std::string_view description)
{
    return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, description);
}

// A plain substring search, not a word search: "WHERE" is also found inside a name such as
// "whereabouts". The casts are needed because std::tolower is undefined for negative char values,
// which bytes above 127 can be.
bool containsIgnoringCase(std::string_view text, std::string_view word)
{
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
    return it != text.end();
}

// Has to accept the same kinds as the branches of bindValues(). The record methods ask it while
// they build their SQL, so an unsupported value is refused before a statement is prepared.
bool isBindable(const Value& value)
{
    return value.isNull() || value.isString() || value.isInteger() || value.isDouble() || value.isData() || value.isBool();
}

// Goes by the type of the value in the current row, not by the declared type of the column, so one
// column can give an integer in one row and text in the next. A bool does not come back as a bool:
// bindValues() stores it as 0 or 1 and it is read as an integer.
Value columnValue(const platform::SQLiteStatement& statement, int column)
{
    switch (statement.columnType(column)) {
    case platform::SQLiteType::Integer:
        return Value(statement.columnInt64(column));
    case platform::SQLiteType::Float:
        return Value(statement.columnDouble(column));
    case platform::SQLiteType::Text:
        return Value(statement.columnText(column));
    case platform::SQLiteType::Blob:
        return Value(statement.columnBlob(column));
    case platform::SQLiteType::Null:
        return Value();
    }
    return Value();
}

// An error of another domain gives 0, so a 0 in a message or monitor context means that SQLite
// supplied no code, not that the operation succeeded.
int sqliteCode(const platform::Error& error)
{
    return error.domain() == platform::kSQLiteErrorDomain ? static_cast<int>(error.code()) : 0;
}

} // namespace

// The object is made before its database is open because the callbacks handed to openStore() use
// its path and fill its members. They capture locals by reference, so they must not be kept beyond
// this call.
std::unique_ptr<ZVRASqliteStore> ZVRASqliteStore::initWithDatabasePath(const std::string& path, const ZVRASalvageReview& review)
{
    if (path.empty()) {
        ZVRAReport(4, "Received empty database path on init");
        return nullptr;
    }
    // The constructor is private, which std::make_unique cannot reach; hence the plain new.
    std::unique_ptr<ZVRASqliteStore> store(new ZVRASqliteStore(path));
    // A file marked immutable can be neither written nor set aside.
    if (Result<void> unlocked = store->unlockDatabaseFile(); !unlocked.ok()) {
        // True means that StoreFaults has taken the error as a fault of the disk, so a line is
        // logged here only for other errors.
        if (!store->reportStorageFault(unlocked.error()))
            ZVRAReport(1, "Failed to open database file. Error", {unlocked.error()});
        return nullptr;
    }
    auto onFailure = [&](const platform::SQLiteStoreFailure& failure) {
        using Step = platform::SQLiteStoreFailure::Step;
        // A damaged file is said when it is set aside, or when it could not be.
        if (failure.step == Step::Remove || (!failure.recreated && platform::isCorruption(failure.error)))
            return;
        if (store->reportStorageFault(failure.error))
            return;
        // Only a failure of the Open step is named as such; other steps that get this far are
        // named as validation. The name ends up in the error text and in its monitor context.
        platform::Error error
            = store->databaseError(failure.step == Step::Open ? "initialize sqlite handle" : "validate database", failure.error);
        ZVRAReport(1, failure.recreated ? "Failed to recreate database file. Error" : "Failed to open database file. Error", {error});
    };
    // The result tells the open what became of the file: success means it was moved away, an error
    // means it still stands at its path. The order matters: the rows are read before the move, and
    // the review runs before it too, because its answer is part of the line written with the move.
    // If the move fails, ZE_TRY returns before either member is set, so damagedCopyPath_ and
    // salvage_ stay empty.
    auto onDamaged = [&](const std::string& damagedPath, const platform::Error& damage) -> Result<void> {
        // A container that cannot be written keeps the file for a launch that can set it aside.
        if (platform::StoreFaults::hasFailed(kZVRAStoreName))
            return damage;
        platform::SQLiteSalvage salvage = platform::SQLiteSalvage::read(damagedPath);
        // The review may drop rows from the salvage it is given, and what it leaves is what is
        // kept for copying. Without a review the text comes from the count: 0 rows gives "nothing
        // in it could be read", 12 rows gives "12 rows were recovered; the rest is lost".
        std::string lost = review ? review(salvage)
            : salvage.rowCount() == 0 ? std::string("nothing in it could be read")
                                      : platform::strCat(salvage.rowCount(), " rows were recovered; the rest is lost");
        store->damagedCopyPath_ = ZE_TRY(platform::SQLiteDatabase::setDamagedFileAside(kZVRAStoreName, damagedPath, damage.localizedDescription(), lost));
        store->salvage_ = std::move(salvage);
        return {};
    };
    // The engine's data is worth nothing on another device: kept out of its backups. Marked before
    // SQLite opens the file, made here when missing: the mark is set through a descriptor of its
    // own, and closing a second descriptor of a file lets go of every lock the process holds on it,
    // SQLite's among them. Another process would then take itself for the file's last user and
    // remove the write-ahead log this one still commits into, and every later commit with it. What
    // stands at the name and is no file is left to the open, which says what it is.
    if (platform::Result<void> folder = platform::FileManager::defaultManager()->createDirectoryAtPath(
            path.substr(0, path.find_last_of('/')), platform::IntermediateDirectories::Create, 0700);
        folder.ok()
        && platform::ContainerFile::open(path, {.access = platform::ContainerFile::Access::Write,
                                                   .creation = platform::ContainerFile::Creation::IfMissing,
                                                   .maximumSize = std::numeric_limits<std::uint64_t>::max()})
               .ok()) {
        // A missing backup mark does not make the store unusable, so this failure is only reported
        // and the open goes on.
        if (Result<void> excluded = platform::FileManager::defaultManager()->setExcludedFromBackup(path, true); !excluded.ok())
            ZVRAReport(4, "Failed to exclude database file from backup", {excluded.error()});
    }
    // A write-ahead log: a commit is one append, synced only at checkpoints, and a second process
    // on the same container reads while this one writes.
    Result<platform::SQLiteDatabase> opened = platform::SQLiteDatabase::openStore(path,
        {.busyTimeout = platform::lockWait(),
            .journalMode = platform::SQLiteJournalMode::WriteAheadLog,
            .integrityCheck = platform::SQLiteIntegrityCheck::Full,
            .onFailure = onFailure,
            .onDamaged = onDamaged});
    // Nothing is logged here, since reporting is the task of onFailure.
    if (!opened.ok())
        return nullptr;
    store->database_ = std::move(*opened);
    // A damaged file was set aside and this one made by the open: marked once it is there, the
    // rare case where the mark still follows the open.
    if (store->damagedCopyPath_) {
        if (Result<void> excluded = platform::FileManager::defaultManager()->setExcludedFromBackup(path, true); !excluded.ok())
            ZVRAReport(4, "Failed to exclude database file from backup", {excluded.error()});
    }
    return store;
}

ZVRASqliteStore::~ZVRASqliteStore() = default;

// Success means that nothing here should stop the open, not that a mark was cleared: a missing
// file, a link and an unmarked file all succeed. An error is left for flags that could not be read
// or cleared, and initWithDatabasePath() then gives up.
Result<void> ZVRASqliteStore::unlockDatabaseFile() const
{
    auto files = platform::FileManager::defaultManager();
    // Only a file of its own: a link there is refused by the open, and what it points at is left alone.
    if (const Result<platform::FileAttributes> standing = files->attributesOfItemAtPath(databasePath_);
        !standing || standing->type != platform::FileType::Regular)
        return {};
    Result<bool> immutable = files->isImmutable(databasePath_);
    // A second name of a file elsewhere (or whatever stands there by now) is none of the store's:
    // its flags are left alone, and the open refuses it. Nothing there (its folder was a link, set
    // aside just now) has no flags to clear: the open makes the file anew.
    if (!immutable
        && (platform::DamagedFiles::damageOf(immutable.error())
            || immutable.error().is(platform::kCocoaErrorDomain, platform::kFileReadNoSuchFileError)))
        return {};
    // Errors other than those let through above are passed on. A file without the mark ends here,
    // so setImmutable() is not called for it and its privilege is not needed in the ordinary case.
    if (!ZE_TRY(std::move(immutable)))
        return {};
    return files->setImmutable(databasePath_, false);
}

// Static, so it works for a path whose store could not be opened. For the same reason it cannot
// close anything: a store open on this path has to be closed with closeDatabase() first.
Result<void> ZVRASqliteStore::deleteDatabaseFiles(const std::string& path)
{
    // A mark that stays makes the removal fail, and that is said by the caller.
    const std::shared_ptr<platform::FileManager> files = platform::FileManager::defaultManager();
    if (const Result<platform::FileAttributes> standing = files->attributesOfItemAtPath(path);
        standing && standing->type == platform::FileType::Regular)
        (void)files->setImmutable(path, false);
    return platform::SQLiteDatabase::removeDatabaseFiles(path);
}

Result<std::int64_t> ZVRASqliteStore::salvageRowsFromDamagedCopy()
{
    // Tested before the open check, so without salvaged rows the answer is 0 even on a closed
    // store.
    if (!salvage_)
        return std::int64_t(0);
    ZE_TRY(requireOpen("Salvage failed. Database not open."));
    // Taken out of the member before copying, so the rows are tried once: after a failed copy the
    // next call answers 0. The open check stands above this line so that a call on a closed store
    // does not use up the rows.
    std::optional<platform::SQLiteSalvage> salvage = std::exchange(salvage_, std::nullopt);
    Result<std::int64_t> copied = salvage->copyInto(database_);
    if (!copied.ok())
        return databaseError("salvage rows", copied.error());
    return copied;
}

bool ZVRASqliteStore::reportStorageFault(const platform::Error& error) const
{
    return platform::StoreFaults::report(kZVRAStoreName, databasePath_, error);
}

platform::Error ZVRASqliteStore::databaseError(std::string_view operation, const platform::Error& cause) const
{
    int code = sqliteCode(cause);
    std::string description = platform::strCat("Database operation \"", operation, "\" failed with sqlite code ", code,
        " and error message \"", cause.localizedDescription(), "\"");
    // The context is gathered now, at the time of the failure, so its file state and free space
    // describe the disk as it was when the operation failed.
    platform::Error error = zvra_errorWithCode(ZVRAErrorCodeSQLiteFailure, description, monitorContextForDatabaseOperation(operation, code));
    // The cause is attached only when StoreFaults recognises it as a fault of the disk. Other
    // failures keep just the text and code, and the monitor treats them as ordinary errors.
    if (reportStorageFault(cause))
        error = zvra_withStorageCause(error, cause);
    return error;
}

// Public methods call this themselves although statementForQuery() checks again, so that the
// message names the operation the caller asked for.
Result<void> ZVRASqliteStore::requireOpen(std::string_view description) const
{
    if (!database_.isOpen())
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, description);
    return {};
}

// Afterwards requireOpen() turns the operations away with a failed precondition and
// performTransaction() answers false; the path and any salvaged rows stay in the object.
void ZVRASqliteStore::closeDatabase()
{
    database_.close();
}

// The shift by 20 gives whole MiB, and each division by 10 counts one decade. With 500 MiB free,
// 500 goes to 50 and then 5, so the class is 2; 10 MiB gives 1, 9 MiB gives 0, and one byte less
// than 1 MiB gives -1.
int ZVRASqliteStore::freeSpaceClass(std::uint64_t freeBytes)
{
    std::uint64_t mebibytes = freeBytes >> 20;
    if (mebibytes == 0)
        return -1;
    int decades = 0;
    for (; mebibytes >= 10; mebibytes /= 10)
        ++decades;
    return decades;
}

// The commas are written even when a field is empty, so each field keeps its position. A failed
// upsert with code 13 and 500 MiB free gives "upsert record,13,A,2", or "upsert record,13,,2" when
// the file's attributes cannot be read.
std::string ZVRASqliteStore::monitorContextForDatabaseOperation(std::string_view operation, int code) const
{
    // Files here carry no protection class, so a readable file is always "A".
    const std::shared_ptr<platform::FileManager> files = platform::FileManager::defaultManager();
    std::string protection = files->attributesOfItemAtPath(databasePath_) ? "A" : "";
    std::string space;
    const std::string folder = databasePath_.substr(0, databasePath_.find_last_of('/'));
    // Free space is asked of the folder rather than the file, so it can still be given when the
    // file itself is missing.
    if (const Result<platform::FileSystemAttributes> fileSystem = files->attributesOfFileSystemForPath(folder))
        space = std::to_string(freeSpaceClass(fileSystem->freeSize));
    return platform::strCat(operation.empty() ? "Unknown operation" : operation, ",", code, ",", protection, ",", space);
}

Result<void> ZVRASqliteStore::bindValues(platform::SQLiteStatement& statement, const platform::Array& values)
{
    // A cached statement may still hold the values of its last use, and resetting a SQLite
    // statement does not clear them.
    statement.clearBindings();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Value& value = values[i];
        // SQLite numbers its parameters from 1, so values[0] goes to parameter 1.
        int index = static_cast<int>(i + 1);
        if (value.isNull())
            statement.bind(index, nullptr);
        else if (const std::string* text = value.asString())
            statement.bind(index, std::string_view(*text));
        else if (value.isInteger())
            statement.bind(index, *value.asInteger());
        else if (value.isDouble())
            statement.bind(index, *value.asDouble());
        else if (value.isBool())
            statement.bind(index, std::int64_t(*value.asBool()));
        else if (const platform::Data* data = value.asData())
            statement.bind(index, *data);
        else
            return zvra_errorWithCode(ZVRAErrorCodeSQLiteFailure, "Database operation \"bind values\" failed: unsupported value");
    }
    return {};
}

// The common way to a statement for the methods that read or change records. Values travel
// separately from the text, which keeps the text the same from call to call and lets the cache
// find it.
Result<platform::SQLiteStatement> ZVRASqliteStore::statementForQuery(std::string_view query, const platform::Array& parameterValues)
{
    ZE_TRY(requireOpen("Statement for query failed. Database not open."));
    // Any question mark in the text counts, even one inside a quoted literal, so literals in a
    // query should not contain one.
    bool hasParameters = query.find('?') != std::string_view::npos;
    if (hasParameters && parameterValues.empty())
        return invalidArgument("Received empty parameters");
    // A query with a literal condition is one of a kind: caching it would only fill the cache.
    bool cache = hasParameters || !containsIgnoringCase(query, "WHERE");
    Result<platform::SQLiteStatement> statement = cache ? database_.cached(query) : database_.prepare(query);
    if (!statement.ok())
        return databaseError("prepare statement", statement.error());
    if (!parameterValues.empty())
        ZE_TRY(bindValues(*statement, parameterValues));
    return statement;
}

// Bypasses the statement cache and binds nothing, which suits the create and add-column statements
// that ensureTable() and validateTable() pass in. A statement that needs values goes through
// statementForQuery().
Result<void> ZVRASqliteStore::executeSQL(std::string_view sql)
{
    if (sql.empty())
        return invalidArgument("Received empty SQL string to execute");
    ZE_TRY(requireOpen("Execute SQL failed. Database not open."));
    Result<platform::SQLiteStatement> statement = database_.prepare(sql);
    if (!statement.ok())
        return databaseError("prepare statement", statement.error());
    if (Result<void> ran = statement->run(); !ran.ok())
        return databaseError("execute statement", ran.error());
    return {};
}

Result<bool> ZVRASqliteStore::tableExists(std::string_view name)
{
    if (name.empty())
        return invalidArgument("Received empty table name for table exists");
    ZE_TRY(requireOpen("Table exists failed. Database not open."));
    // Whether a row comes back is the whole answer. The type condition leaves out indexes and
    // views of that name. The comparison is case-sensitive although SQLite's own table names are
    // not, so the name must be spelled as it was when the table was created.
    platform::SQLiteStatement statement = ZE_TRY(statementForQuery("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {Value(name)}));
    Result<bool> row = statement.step();
    if (!row.ok())
        return databaseError("table exists", row.error());
    return *row;
}

Result<std::vector<std::string>> ZVRASqliteStore::columnsForTable(std::string_view name)
{
    if (name.empty())
        return invalidArgument("Received empty table name for column info");
    ZE_TRY(requireOpen("Get table columns failed. Database not open."));
    Result<std::vector<std::string>> columns = database_.columnNames(name);
    if (!columns.ok())
        return databaseError("table info", columns.error());
    return columns;
}

// Works by elimination: all columns found go into a set, and required and add-on names are struck
// from it, which leaves the unknown ones. With columns id, name and old, required id and name, and
// add-on size, the statement for size is run and old is left for the NULL check.
Result<bool> ZVRASqliteStore::validateTable(std::string_view name, const std::vector<std::string>& requiredColumnNames,
    const std::vector<std::pair<std::string, std::string>>& addOnColumns)
{
    if (name.empty())
        return invalidArgument("Received empty table name for validate table");
    if (requiredColumnNames.empty())
        return invalidArgument("Received no table columns for validate table");
    ZE_TRY(requireOpen("Validate table failed. Database not open."));
    std::vector<std::string> names = ZE_TRY(columnsForTable(name));
    std::set<std::string> extra(names.begin(), names.end());
    if (extra.empty())
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Table has no columns");
    for (const std::string& required : requiredColumnNames) {
        // Erasing both tests and strikes the name, so a name may stand only once across the two
        // lists. A repeated required name would look missing, and one listed again as an add-on
        // would be added a second time.
        if (!extra.erase(required))
            return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Table is missing required columns");
    }
    for (const auto& [column, addSQL] : addOnColumns) {
        // Each missing column is added by its own statement, and this method opens no transaction.
        // If a later one fails, those already added stay unless the caller's transaction undoes
        // them; the next call finds them and carries on.
        if (!extra.erase(column))
            ZE_TRY(executeSQL(addSQL));
    }
    if (extra.empty())
        return true;
    platform::SQLiteStatement info = ZE_TRY(statementForQuery(platform::strCat("PRAGMA table_info(", name, ")")));
    for (;;) {
        Result<bool> row = info.step();
        if (!row.ok())
            return databaseError("table info", row.error());
        if (!*row)
            break;
        // In table_info, field 1 is the column's name and field 3 its NOT NULL flag. An unknown
        // column with that flag could make inserts fail, since the engine's records do not name
        // it. The default value is not looked at, so a NOT NULL column that has one is refused
        // too.
        if (info.columnInt64(3) != 0 && extra.count(info.columnText(1)))
            return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Table contains unknown non-optional columns");
    }
    return true;
}

Result<bool> ZVRASqliteStore::ensureTable(std::string_view name, std::string_view createSQL,
    const std::vector<std::string>& requiredColumnNames, const std::vector<std::pair<std::string, std::string>>& addOnColumns)
{
    if (name.empty())
        return invalidArgument("Received empty table name for ensure table");
    if (requiredColumnNames.empty())
        return invalidArgument("Received no table columns for ensure table");
    if (createSQL.empty())
        return invalidArgument("Received empty create statement for ensure table");
    ZE_TRY(requireOpen("Ensure table failed. Database not open."));
    // A table just created is validated like an old one, so a create statement that lacks a
    // required column is found at once, and add-on columns it leaves out are added.
    if (!ZE_TRY(tableExists(name)))
        ZE_TRY(executeSQL(createSQL));
    return validateTable(name, requiredColumnNames, addOnColumns);
}

Result<std::int64_t> ZVRASqliteStore::rowCountForTable(std::string_view name, std::string_view columnName, const Value& columnValue)
{
    if (name.empty())
        return invalidArgument("Received empty table name for row count");
    ZE_TRY(requireOpen("Row count failed. Database not open."));
    // The filter needs both a name and a value. A null value counts the whole table, not the rows
    // holding NULL; "column=NULL" would match no row in SQL.
    bool filtered = !columnName.empty() && !columnValue.isNull();
    std::string query = platform::strCat("SELECT count(1) FROM ", name);
    if (filtered)
        query += platform::strCat(" WHERE ", columnName, "=?");
    Value count = ZE_TRY(numberForQuery(query, filtered ? platform::Array{columnValue} : platform::Array{}));
    return count.asInteger().value_or(0);
}

// REPLACE deletes a row that clashes on a unique key and inserts a new one. Columns the record
// does not name therefore fall back to their defaults instead of keeping their old values;
// updateRecord() is the one that leaves them alone.
Result<void> ZVRASqliteStore::upsertRecord(const ZVRARecord& record, std::string_view table)
{
    if (record.empty())
        return invalidArgument("Received empty record for upsert");
    if (table.empty())
        return invalidArgument("Received empty table name for upsert");
    ZE_TRY(requireOpen("Upsert record failed. Database not open."));
    std::string columns;
    std::string placeholders;
    platform::Array values;
    // One pass fills all three lists, which keeps each value in line with its column. A record of
    // id 7 and name "a" gives "(id, name) VALUES (?, ?)" with the values 7 and "a". Records with
    // the same columns in the same order give the same text and so share a cached statement.
    for (const auto& entry : record) {
        if (!isBindable(entry.value)) {
            ZVRAReport(4, "Record has value of unexpected type");
            return invalidArgument("Record has value of unexpected type");
        }
        columns += (columns.empty() ? "" : ", ") + entry.key;
        placeholders += placeholders.empty() ? "?" : ", ?";
        values.push_back(entry.value);
    }
    std::string sql = platform::strCat("INSERT OR REPLACE INTO ", table, " (", columns, ") VALUES (", placeholders, ");");
    platform::SQLiteStatement statement = ZE_TRY(statementForQuery(sql, values));
    if (Result<void> ran = statement.run(); !ran.ok())
        return databaseError("upsert record", ran.error());
    return {};
}

Result<void> ZVRASqliteStore::updateRecord(const ZVRARecord& record, std::string_view table, std::string_view columnName,
    const Value& columnValue)
{
    if (record.empty())
        return invalidArgument("Empty record for update");
    if (table.empty())
        return invalidArgument("Empty table name for update");
    if (columnName.empty())
        return invalidArgument("Empty column name for update");
    // Refused because "column=NULL" is true for no row: the update would change nothing and still
    // succeed.
    if (columnValue.isNull())
        return invalidArgument("Nil column value for update");
    ZE_TRY(requireOpen("Update record failed. Database not open."));
    std::string assignments;
    platform::Array values;
    for (const auto& entry : record) {
        if (!isBindable(entry.value)) {
            ZVRAReport(4, "Record has value of unexpected type (update)");
            return invalidArgument("Failed to bind parameter of unexpected type to update statement");
        }
        assignments += (assignments.empty() ? "" : ",") + entry.key + "=?";
        values.push_back(entry.value);
    }
    // Must come after the record's values, because its placeholder is the last in the text.
    // Setting a to 1 and b to 2 where id is 7 gives "SET a=?,b=? WHERE id=?" with the values 1, 2,
    // 7.
    values.push_back(columnValue);
    platform::SQLiteStatement statement = ZE_TRY(statementForQuery(
        platform::strCat("UPDATE ", table, " SET ", assignments, " WHERE ", columnName, "=?"), values));
    // An update that matches no row succeeds as well, and the number of rows changed is not passed
    // on.
    if (Result<void> ran = statement.run(); !ran.ok())
        return databaseError("update record", ran.error());
    return {};
}

// Deletes every row with this value, so it removes a single record only when the column is unique.
// Matching none is a success.
Result<void> ZVRASqliteStore::deleteRecord(std::string_view table, std::string_view columnName, const Value& columnValue)
{
    if (table.empty())
        return invalidArgument("Received empty table name for delete record");
    if (columnName.empty())
        return invalidArgument("Received empty column for delete record");
    if (columnValue.isNull())
        return invalidArgument("Received empty value for delete record");
    ZE_TRY(requireOpen("Delete record failed. Database not open."));
    platform::SQLiteStatement statement = ZE_TRY(statementForQuery(platform::strCat("DELETE FROM ", table, " WHERE ", columnName, "=?"), {columnValue}));
    if (Result<void> ran = statement.run(); !ran.ok())
        return databaseError("delete record", ran.error());
    return {};
}

Result<std::int64_t> ZVRASqliteStore::deleteRecords(std::string_view table, std::string_view condition, const platform::Array& parameterValues)
{
    if (table.empty())
        return invalidArgument("Received empty table name for delete record");
    // An empty condition is an error and does not mean "all rows"; emptying a table has to be
    // asked for with deleteAllRecords().
    if (condition.empty())
        return invalidArgument("Received empty condition for delete record");
    ZE_TRY(requireOpen("Delete records with condition failed. Database not open."));
    platform::SQLiteStatement statement = ZE_TRY(statementForQuery(platform::strCat("DELETE FROM ", table, " WHERE ", condition), parameterValues));
    if (Result<void> ran = statement.run(); !ran.ok())
        return databaseError("delete records with condition", ran.error());
    // SQLite keeps this count for the latest change on the connection, so it has to be read before
    // another statement changes rows.
    return static_cast<std::int64_t>(database_.changes());
}

// Removes the rows only; the table and its columns stay, so it can be filled again without
// ensureTable().
Result<void> ZVRASqliteStore::deleteAllRecords(std::string_view table)
{
    if (table.empty())
        return invalidArgument("Received empty table name for delete all records");
    ZE_TRY(requireOpen("Delete all records failed. Database not open."));
    platform::SQLiteStatement statement = ZE_TRY(statementForQuery(platform::strCat("DELETE FROM ", table)));
    if (Result<void> ran = statement.run(); !ran.ok())
        return databaseError("delete all records", ran.error());
    return {};
}

Result<std::vector<ZVRARecord>> ZVRASqliteStore::recordsForQuery(std::string_view query, const platform::Array& parameterValues,
    const ZVRARecordFilter& filter)
{
    if (query.empty())
        return invalidArgument("Received empty query for records for query");
    ZE_TRY(requireOpen("Query records failed. Database not open."));
    // The query has to begin with the word itself, in any case: a leading space or a WITH clause
    // is refused.
    std::string_view head = query.substr(0, 6);
    if (head.size() < 6 || !containsIgnoringCase(head, "select"))
        return invalidArgument("Received invalid select query");
    platform::SQLiteStatement statement = ZE_TRY(statementForQuery(query, parameterValues));
    std::vector<ZVRARecord> records;
    bool sawRow = false;
    for (;;) {
        Result<bool> row = statement.step();
        if (!row.ok())
            return databaseError("query records", row.error());
        if (!*row)
            break;
        sawRow = true;
        ZVRARecord record;
        for (int column = 0; column < statement.columnCount(); ++column)
            record.set(statement.columnName(column), columnValue(statement, column));
        // The first row refused ends the reading; it is not skipped. The query must therefore
        // order its rows so that those after a refused one are unwanted too. A filter that accepts
        // while the count is below 2 keeps two rows and stops at the third.
        if (filter && !filter(records.size(), record))
            break;
        records.push_back(std::move(record));
    }
    // Happens when the filter refuses the very first row. The caller gets an empty list and a
    // success, the same as for an empty table, so this line is what tells the two apart.
    if (sawRow && records.empty())
        ZVRAReport(4, "Database contains records that were all filtered out");
    return records;
}

Result<Value> ZVRASqliteStore::numberForQuery(std::string_view query, const platform::Array& parameterValues)
{
    if (query.empty())
        return invalidArgument("Received empty query to get numeric result");
    ZE_TRY(requireOpen("Query numeric result failed. Database not open."));
    platform::SQLiteStatement statement = ZE_TRY(statementForQuery(query, parameterValues));
    Result<bool> row = statement.step();
    if (!row.ok())
        return databaseError("query numeric result", row.error());
    // No row is an error, while a NULL in the row is a valid answer: max() over an empty table
    // gives one row holding NULL. The context carries code 0 because SQLite itself reported no
    // failure.
    if (!*row)
        return zvra_errorWithCode(ZVRAErrorCodeSQLiteFailure, "Database operation \"query numeric result\" returned no row",
            monitorContextForDatabaseOperation("query numeric result", 0));
    Value value = columnValue(statement, 0);
    // Nothing is converted, so a number stored as text, such as "12", is refused.
    if (!value.isNull() && !value.isNumber())
        return invalidArgument("Found result that was not numeric");
    return value;
}

// The errors of operations inside the block are not seen here. The block has to check each result
// and answer false itself, or a half-done change is committed.
bool ZVRASqliteStore::performTransaction(const std::function<bool()>& block)
{
    if (!block) {
        ZVRAReport(1, "Received nil transaction block");
        return false;
    }
    if (!database_.isOpen()) {
        ZVRAReport(1, "Perform transaction failed. Database not open");
        return false;
    }
    // An exclusive transaction takes the write lock at the start, so waiting for another process's
    // write happens here, before the block has done any work.
    Result<platform::SQLiteTransaction> transaction = platform::SQLiteTransaction::begin(database_, platform::SQLiteTransaction::Kind::Exclusive);
    if (!transaction.ok()) {
        if (!reportStorageFault(transaction.error()))
            ZVRAReport(1, "Failed to begin transaction", {transaction.error()});
        return false;
    }
    if (!block()) {
        // A write the disk refused was said once already; the pass that met it says nothing more.
        if (!platform::StoreFaults::hasFailed(kZVRAStoreName))
            ZVRAReport(0, "Transaction failed");
        // A rollback failure is logged unless a disk fault is already on record for this store.
        // The answer is false either way.
        if (!transaction->rollback().ok() && !platform::StoreFaults::hasFailed(kZVRAStoreName))
            ZVRAReport(1, "Failed to rollback transaction");
        return false;
    }
    // The block answering true is not enough, since the commit can still fail. State in memory
    // that mirrors the rows should count as stored only once this method has answered true.
    if (Result<void> committed = transaction->commit(); !committed.ok()) {
        if (!reportStorageFault(committed.error()))
            ZVRAReport(1, "Failed to end transaction", {committed.error()});
        return false;
    }
    return true;
}
