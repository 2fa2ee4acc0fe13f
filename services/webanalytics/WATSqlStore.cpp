/*
 * Keeps one SQLite connection that is opened by the first call needing it and opened again when
 * its file has vanished. Queries and drops go through ensureOpenDatabase() to
 * openAndValidateDatabase(), where the immutable mark is cleared, the file is opened and checked,
 * a damaged one is read and set aside, the notification lets table owners make their tables, and
 * salvaged rows go in last. Failures leave their message in errorMessage_; a damaged file that
 * stays and a storage fault also stop later openings.
 */
#include "services/webanalytics/WATSqlStore.h"

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATDataStoreImpl.h"
#include "services/webanalytics/WATLogger.h"

#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/sqlite/SQLiteError.h"
#include "platform/sqlite/SQLiteSalvage.h"

#include <filesystem>

namespace {
constexpr std::string_view kTableExistsSql = "SELECT name FROM sqlite_master WHERE type='table' AND name=?";
} // namespace

std::shared_ptr<WATSqlStore> WATSqlStore::sharedInstance()
{
    // Made on the first call and kept until the process ends, so the directory is looked up once.
    static platform::NeverDestroyed<std::shared_ptr<WATSqlStore>> instance(
        storeWithDatabaseName(kDatabaseName, databaseDirectoryPath()));
    return *instance;
}

std::string WATSqlStore::databaseDirectoryPath() { return platform::Container::libraryPath(); }

std::shared_ptr<WATSqlStore> WATSqlStore::storeWithDatabaseName(const std::string& name, const std::string& directory)
{
    if (name.empty()) {
        WAT_LOG(error, "Received empty database name");
        return nullptr;
    }
    if (directory.empty()) {
        WAT_LOG(error, "Received empty database path");
        return nullptr;
    }
    // Shared ownership is required, not just convenient: opening posts shared_from_this(), which
    // throws for a store no shared_ptr owns.
    return std::make_shared<WATSqlStore>(name, (std::filesystem::path(directory) / name).string());
}

bool WATSqlStore::isPlainIdentifier(std::string_view name)
{
    // "hits_2" passes; "2hits", "a-b" and an empty name do not. Quotes and spaces are refused as
    // well, so a passing name cannot end the quoted identifier it is put into.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front())))
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

WATSqlStore::WATSqlStore(std::string name, std::string path) : databaseName_(std::move(name)), databasePath_(std::move(path)) {}

bool WATSqlStore::noteFailure(const platform::Error& error)
{
    // Overwrites the previous message, and nothing here clears it after a success: errorMessage()
    // tells of the last failure, not of the last call.
    errorMessage_ = error.localizedDescription();
    return platform::isCorruption(error);
}

bool WATSqlStore::reportStorageFault(const platform::Error& error) const
{
    return platform::StoreFaults::report(WATDataStoreImpl::kStoreName, databasePath_, error);
}

bool WATSqlStore::hasSaidWhyItIsClosed() const
{
    // The first flag belongs to this object alone. The second is kept under the name shared by web
    // analytics, so a fault reported there by another store closes this one too.
    return damagedLeft_ || platform::StoreFaults::hasFailed(WATDataStoreImpl::kStoreName);
}

bool WATSqlStore::ensureOpenDatabase()
{
    if (database_.isOpen()) {
        std::error_code ignored;
        if (platform::FileManager::defaultManager()->fileExistsAtPath(databasePath_))
            return true;
        // Removed behind the store's back: the connection writes into a file nobody can find.
        closeDatabase();
    }
    // Opening again after the file vanished posts the notification again, so listeners must be
    // ready to make their tables more than once for the same store.
    return openAndValidateDatabase();
}

bool WATSqlStore::unlockDatabaseFile()
{
    auto files = platform::FileManager::defaultManager();
    // Nothing to unmark: the open that follows creates the file.
    if (!files->fileExistsAtPath(databasePath_))
        return true;
    platform::Result<bool> immutable = files->isImmutable(databasePath_);
    // What is no file of the store's own (a link, a pipe, a socket, a second name of a file
    // elsewhere) has no flags of the store's to clear: the open refuses it and sets it aside. Nor
    // has nothing (a folder on the way was a link, set aside just now): the open makes it anew.
    if (!immutable
        && (platform::DamagedFiles::damageOf(immutable.error())
            || immutable.error().is(platform::kCocoaErrorDomain, platform::kFileReadNoSuchFileError)))
        return true;
    if (!immutable) {
        noteFailure(immutable.error());
        WAT_LOG(error, "Failed to read database file attributes: " + immutable.error().localizedDescription());
        return false;
    }
    if (!*immutable)
        return true;
    if (platform::Result<void> cleared = files->setImmutable(databasePath_, false); !cleared) {
        noteFailure(cleared.error());
        WAT_LOG(error, "Failed to unlock database file: " + cleared.error().localizedDescription());
        return false;
    }
    return true;
}

bool WATSqlStore::openAndValidateDatabase()
{
    // Said once already (a full disk, a read-only container, a damaged file that stays): nothing
    // more is tried in this launch.
    if (hasSaidWhyItIsClosed())
        return false;
    // Must come before the open, since a file marked immutable cannot be written even by its
    // owner.
    if (!unlockDatabaseFile())
        return false;
    // Sorts the failures of the opening. A failed removal bars further attempts; damage in a file
    // not yet made anew stays quiet here, as setting it aside has its own line; a storage fault is
    // said by reportStorageFault(); what remains, such as a lock, is logged and may be tried
    // again.
    auto onFailure = [this](const platform::SQLiteStoreFailure& failure) {
        using Step = platform::SQLiteStoreFailure::Step;
        const bool damaged = noteFailure(failure.error);
        if (failure.step == Step::Remove) {
            // Said by the line that could not set it aside.
            damagedLeft_ = true;
            return;
        }
        if ((damaged && !failure.recreated) || reportStorageFault(failure.error))
            return;
        WAT_LOG(error, failure.step == Step::Open ? "Failed to open database" : "Failed to construct 'quick check' sql statement");
    };
    // Lives outside the handler because the rows are read while the damaged file is still in place
    // but can be written only when the new file has its tables.
    std::optional<platform::SQLiteSalvage> salvage;
    auto onDamaged = [&](const std::string& damagedPath, const platform::Error& damage) -> platform::Result<void> {
        // Read before the file is set aside, while damagedPath still leads to it.
        platform::SQLiteSalvage read = platform::SQLiteSalvage::read(damagedPath);
        const platform::SQLiteSalvagedTable* kept = read.table("properties");
        const std::size_t count = kept ? kept->rows.size() : 0;
        // A file set aside for a bad companion alone is read whole: nothing of it is lost.
        const bool whole = kept && kept->heldRows && *kept->heldRows == static_cast<std::int64_t>(count);
        const std::string recovered = platform::strCat("the hit numbers of ", count, count == 1 ? " property were" : " properties were", " recovered");
        // With 5 rows held and 3 read, the text is "the hit numbers of 3 properties were
        // recovered; the rest is lost". With 5 of 5 the second half goes, and a table known to be
        // empty gives no text. An unknown held count is treated as a loss.
        const std::string lost = whole ? (count == 0 ? std::string() : recovered)
            : count == 0 ? std::string("the hit numbers it kept were lost; each property's numbering goes on after the last number the hit store kept of it")
                         : recovered + "; the rest is lost";
        ZE_TRY(platform::SQLiteDatabase::setDamagedFileAside(WATDataStoreImpl::kStoreName, damagedPath, damage.localizedDescription(), lost));
        // This flag and the salvage are set after the file has been set aside, so neither speaks
        // for a file that stayed where it was.
        setAFileAside_ = true;
        salvage = std::move(read);
        return {};
    };
    platform::Result<platform::SQLiteDatabase> opened = platform::SQLiteDatabase::openStore(databasePath_,
        {.busyTimeout = platform::lockWait(),
            .journalMode = platform::SQLiteJournalMode::WriteAheadLog,
            .integrityCheck = platform::SQLiteIntegrityCheck::Quick,
            .onFailure = onFailure,
            .onDamaged = onDamaged});
    if (!opened)
        return false;
    // Stored before the notification is posted: listeners run inside the post and reach the open
    // connection through the store, instead of starting another opening.
    database_ = std::move(opened).value();
    // The owners of the tables make them now; then what was read of a damaged file goes into them.
    platform::NotificationCenter::defaultCenter().post(kDidOpenDatabaseNotification, shared_from_this());
    // A listener may have closed the database during the post, hence the second check. A copy that
    // fails is reported but the opening still succeeds, with the new tables lacking those rows.
    if (salvage && database_.isOpen()) {
        if (platform::Result<std::int64_t> copied = salvage->copyInto(database_); !copied && !reportStorageFault(copied.error()))
            WAT_LOG(error, "The hit numbers read from the damaged database could not be kept: " + copied.error().localizedDescription());
    }
    return true;
}

void WATSqlStore::closeDatabase()
{
    if (database_.isOpen())
        database_.close();
}

bool WATSqlStore::closeAndDeleteDatabase()
{
    // The connection goes first, so that no open handle keeps using files that are being removed.
    closeDatabase();
    auto files = platform::FileManager::defaultManager();
    if (files->fileExistsAtPath(databasePath_))
        (void)files->setImmutable(databasePath_, false); // a mark that stays makes the removal fail, and that is said
    if (platform::Result<void> removed = platform::SQLiteDatabase::removeDatabaseFiles(databasePath_); !removed) {
        noteFailure(removed.error());
        WAT_LOG(error, "Failed to delete database: " + removed.error().localizedDescription());
        return false;
    }
    return true;
}

platform::Result<platform::SQLiteStatement> WATSqlStore::statementForQuery(std::string_view sql)
{
    if (!ensureOpenDatabase()) {
        // A closed database with a known reason adds no line per query; the caller still gets an
        // error. Its text is general, while errorMessage() may hold the actual cause.
        if (!hasSaidWhyItIsClosed())
            WAT_LOG(error, "Failed to open database");
        return platform::Error::make(platform::kSQLiteErrorDomain, kError, "Failed to open database");
    }
    platform::Result<platform::SQLiteStatement> statement = database_.cached(sql);
    if (!statement)
        noteFailure(statement.error());
    return statement;
}

int WATSqlStore::executeSql(std::string_view sql)
{
    if (!ensureOpenDatabase())
        return kError;
    // Tested after the opening, so an empty text answers kOK only with an open database and kError
    // otherwise.
    if (sql.empty()) {
        WAT_LOG(error, "Received empty sql string");
        return kOK;
    }
    platform::Result<platform::SQLiteStatement> statement = database_.prepare(sql);
    if (!statement) {
        noteFailure(statement.error());
        WAT_LOG(error, "Failed to construct sql statement: " + errorMessage_.value_or(""));
        return kError;
    }
    platform::Result<bool> step = statement->step();
    if (!step) {
        noteFailure(step.error());
        // A failing step gives SQLite's own code, whereas a text that cannot be prepared gives
        // plain kError.
        return static_cast<int>(step.error().code());
    }
    // The statement ends with this call, so a query answers kRow for its first row, but the row's
    // values cannot be read.
    return *step ? kRow : kDone;
}

bool WATSqlStore::tableExists(std::string_view name)
{
    if (name.empty())
        return false;
    // The name is bound as a value, so it needs no identifier test here. The comparison heeds
    // case: "Properties" does not find a table made as "properties".
    platform::Result<platform::SQLiteStatement> statement = statementForQuery(kTableExistsSql);
    if (!statement) {
        WAT_LOG(error, "Failed to construct 'table exists' sql statement");
        return false;
    }
    // False covers both a missing table and a failed lookup; only the latter changes
    // errorMessage().
    platform::Result<bool> row = statement->bind(1, name).step();
    if (!row) {
        noteFailure(row.error());
        return false;
    }
    return *row;
}

std::uint64_t WATSqlStore::rowCountForTableWithName(std::string_view name)
{
    if (name.empty() || !isPlainIdentifier(name)) {
        WAT_LOG(error, "Received empty table name");
        return 0;
    }
    if (!tableExists(name)) {
        WAT_LOG(error, "Table does not exist: " + std::string(name));
        return 0;
    }
    // A table name cannot be bound as a parameter, so it is written into the text, which the
    // identifier test above makes possible.
    platform::Result<platform::SQLiteStatement> statement = statementForQuery("SELECT count(*) from \"" + std::string(name) + "\";");
    if (!statement) {
        WAT_LOG(error, "Failed to construct 'count' sql statement");
        return 0;
    }
    platform::Result<std::optional<std::int64_t>> count
        = statement->mapFirstRow([](const platform::SQLiteStatement& row) { return row.columnInt64(0); });
    // Two cases end here: the query failed, or it gave no row. Only the first carries an error to
    // note. Since 0 is also the answer for an empty table, callers cannot tell a failure from the
    // count alone.
    if (!count || !*count) {
        if (!count)
            noteFailure(count.error());
        WAT_LOG(error, "Failed to count rows from database: " + errorMessage_.value_or(""));
        return 0;
    }
    return static_cast<std::uint64_t>(**count);
}

bool WATSqlStore::dropTableWithName(std::string_view name)
{
    if (name.empty() || !isPlainIdentifier(name)) {
        WAT_LOG(error, "Received empty table name");
        return false;
    }
    // Opened explicitly first, because tableExists() also answers false for a database that cannot
    // be opened, and that would pass for a table already dropped.
    if (!ensureOpenDatabase()) {
        if (!hasSaidWhyItIsClosed())
            WAT_LOG(error, "Failed to open database");
        return false;
    }
    if (!tableExists(name))
        return true;
    if (platform::Result<void> dropped = database_.exec("DROP TABLE \"" + std::string(name) + "\""); !dropped) {
        noteFailure(dropped.error());
        return false;
    }
    return true;
}
