/*
 * Keeps remote configuration values and fetch records in SQLite tables, reached through one
 * connection that belongs to a serial queue. makeWithPaths queues the open before it hands out the
 * manager, so later work finds the open already tried. Changes pass a lambda to write, which runs
 * it on the queue and reports the outcome on the main queue; the synchronous value and metadata
 * loads pass one to read, which blocks the caller and falls back to an empty result. The helpers
 * at the top build the SQL and run single statements without opening a transaction, so that the
 * replace methods can combine them inside one. A damaged file is read, set aside and replaced
 * during the open, and the rows that could be read are copied into the new file.
 */
#include "services/remoteconfig/RMCConfigDBManager.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/sqlite/SQLiteError.h"
#include "platform/sqlite/SQLiteSalvage.h"
#include "platform/sqlite/SQLiteTransaction.h"

#include <cassert>
#include <filesystem>

namespace zvr {

namespace {

// Serves both as the log category and as the name this store gives to StoreFaults and
// setDamagedFileAside, so the calls that report a fault and the one that asks about it must keep
// using the same text.
constexpr std::string_view kConfigDBManagerLog = "RemoteConfig";

// Run on an existing file too, where IF NOT EXISTS leaves a table as it is: a column added here
// does not reach a file that already has the table. The value tables have no unique key, so the
// same bundle, namespace and key can occur in several rows. Times are bound as doubles into
// INTEGER columns; SQLite keeps a fractional number there as a real, so nothing is cut off.
constexpr std::string_view kCreateStatements[] = {
    "create TABLE IF NOT EXISTS main (_id INTEGER PRIMARY KEY, bundle_identifier TEXT, namespace TEXT, key TEXT, value BLOB)",
    "create TABLE IF NOT EXISTS main_active (_id INTEGER PRIMARY KEY, bundle_identifier TEXT, namespace TEXT, key TEXT, value BLOB)",
    "create TABLE IF NOT EXISTS main_default (_id INTEGER PRIMARY KEY, bundle_identifier TEXT, namespace TEXT, key TEXT, value BLOB)",
    "create TABLE IF NOT EXISTS fetch_metadata (_id INTEGER PRIMARY KEY, bundle_identifier TEXT, fetch_time INTEGER, "
    "digest_per_ns BLOB, device_context BLOB, app_context BLOB, success_fetch_time BLOB, failure_fetch_time BLOB, "
    "last_fetch_status INTEGER, last_fetch_error INTEGER, last_apply_time INTEGER, last_set_defaults_time INTEGER)",
    // Unique keys: rewriting a key replaces its row rather than adding another one each fetch.
    "create TABLE IF NOT EXISTS internal_metadata (_id INTEGER PRIMARY KEY, key TEXT UNIQUE, value BLOB)",
};

// The value table a source selects: one of three fixed names, never outside text.
std::string_view mainTable(int source)
{
    // The source is a plain int, and whatever is not 0 or 1 selects the fetched table: 2 gives
    // main, and so would 7.
    switch (source) {
    case RMCDBSourceActive:
        return "main_active";
    case RMCDBSourceDefault:
        return "main_default";
    default:
        return "main";
    }
}

std::string insertMainSQL(int source)
{
    // SQLite cannot bind a table name as a parameter, so the name is joined into the text while
    // the values stay placeholders. One source gives the same text each time, which suits the
    // statement cache.
    return platform::strCat("INSERT INTO ", mainTable(source), " (bundle_identifier, namespace, key, value) values (?, ?, ?, ?)");
}

std::string deleteNamespaceSQL(int source)
{
    // The bundle is parameter 1 and the namespace parameter 2; both users of this text bind in
    // that order.
    return platform::strCat("DELETE FROM ", mainTable(source), " WHERE bundle_identifier = ? and namespace = ?");
}

// No WHERE clause: the rows of every bundle identifier in the table go, not just those of one.
std::string deleteAllSQL(int source) { return platform::strCat("DELETE FROM ", mainTable(source)); }

std::string selectMainSQL(int source)
{
    // loadMainWithBundleIdentifier reads these columns by position, counted from 0: namespace 1,
    // key 2, value 3. Changing the list here means changing the numbers there.
    return platform::strCat("SELECT bundle_identifier, namespace, key, value FROM ", mainTable(source), " WHERE bundle_identifier = ?");
}

platform::Error noDatabase()
{
    // Code 1 marks a database that is not open; updateMetadataWithOption uses code 2 in the same
    // domain for a call it cannot carry out.
    return platform::Error::make("RemoteConfig", 1, "the configuration database is not open");
}

// Shared by the waiting load and the one with a completion handler. It uses the connection
// directly, so it must run on the database queue.
platform::Result<std::map<std::string, platform::Data>> selectInternalMetadata(platform::SQLiteDatabase& db)
{
    platform::SQLiteStatement statement = ZE_TRY(db.cached("SELECT key, value FROM internal_metadata"));
    std::map<std::string, platform::Data> table;
    // mapRows wants a value for each row; the 0 is thrown away, and the rows are gathered through
    // the captured table instead.
    ZE_TRY(statement.mapRows([&](const platform::SQLiteStatement& s) {
        table[s.columnText(0)] = s.columnBlob(1);
        return 0;
    }));
    return table;
}

platform::Result<void> insertMain(platform::SQLiteDatabase& db, const RMCMainRow& row, int source)
{
    // A plain INSERT: a key that is already there gets a second row. Callers that mean to replace
    // must delete first, in the same transaction, as replaceNamespace does.
    platform::SQLiteStatement statement = ZE_TRY(db.cached(insertMainSQL(source)));
    return statement.bind(1, row.bundleIdentifier).bind(2, row.configNamespace).bind(3, row.key).bind(4, row.value).run();
}

platform::Result<void> insertMetadata(platform::SQLiteDatabase& db, const RMCMetadataRow& row)
{
    // The eleven columns, placeholders and binds must stay in step. Binds count from 1 and column
    // reads from 0, so fetch_time is bound at 2 here and read at 1 in
    // loadMetadataWithBundleIdentifier. _id is left out and SQLite assigns it.
    platform::SQLiteStatement statement = ZE_TRY(db.cached(
        "INSERT INTO fetch_metadata (bundle_identifier, fetch_time, digest_per_ns, device_context, app_context, "
        "success_fetch_time, failure_fetch_time, last_fetch_status, last_fetch_error, last_apply_time, "
        "last_set_defaults_time) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    return statement.bind(1, row.bundleIdentifier)
        .bind(2, row.fetchTime)
        .bind(3, row.digestPerNamespace)
        .bind(4, row.deviceContext)
        .bind(5, row.appContext)
        .bind(6, row.successFetchTimes)
        .bind(7, row.failureFetchTimes)
        .bind(8, row.lastFetchStatus)
        .bind(9, row.lastFetchError)
        .bind(10, row.lastApplyTime)
        .bind(11, row.lastSetDefaultsTime)
        .run();
}

} // namespace

std::shared_ptr<RMCConfigDBManager> RMCConfigDBManager::make()
{
    return makeWithPaths(pathForDatabase(), oldPathForDatabase());
}

std::shared_ptr<RMCConfigDBManager> RMCConfigDBManager::makeWithPaths(std::string path, std::optional<std::string> oldPath)
{
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<RMCConfigDBManager> manager(new RMCConfigDBManager(std::move(path), std::move(oldPath)));
    // Queued before the pointer is returned, so nothing a caller issues can get ahead of the open.
    // The captured pointer keeps the manager alive until the open has run, even if the caller
    // drops it at once.
    manager->queue_->async([manager] { manager->createOrOpenDatabase(); });
    return manager;
}

// Only stores the paths and makes the queue. The open is left to makeWithPaths because its block
// needs a shared_ptr to the manager, which does not exist yet during construction.
RMCConfigDBManager::RMCConfigDBManager(std::string path, std::optional<std::string> oldPath)
    : path_(std::move(path)), oldPath_(std::move(oldPath)),
      queue_(platform::DispatchQueue::create("no.ze.weather.services.remoteconfig.database"))
{
}

std::string RMCConfigDBManager::pathForDatabase()
{
    return platform::Container::applicationSupportPath() + "/Ravova/RemoteConfig/RemoteConfig.sqlite3";
}

std::string RMCConfigDBManager::oldPathForDatabase()
{
    return platform::Container::documentsPath() + "/RemoteConfig.sqlite3";
}

// Runs once, as the first block on the queue: remove the old file, open or remake the store, copy
// back what was salvaged, then mark the file as excluded from backup.
void RMCConfigDBManager::createOrOpenDatabase()
{
    // The old file is deleted unread; nothing moves over from it. The old path must differ from
    // path_, or the store itself would be deleted at each open.
    if (oldPath_ && platform::FileManager::defaultManager()->fileExistsAtPath(*oldPath_))
        removeDatabase(*oldPath_);
    auto onFailure = [this](const platform::SQLiteStoreFailure& failure) {
        // A damaged file is said when it is set aside (or could not be); a full disk or a container
        // that cannot be written once a launch, as every store says it.
        if (failure.step == platform::SQLiteStoreFailure::Step::Remove || (!failure.recreated && platform::isCorruption(failure.error))
            || platform::StoreFaults::report(kConfigDBManagerLog, path_, failure.error))
            return;
        platform::Log::error(kConfigDBManagerLog, "Cannot open the configuration database: " + failure.error.localizedDescription());
    };
    // What can be read of a damaged file is kept: the active values stay active until the next
    // fetch, and the fetch times keep the throttling.
    std::optional<platform::SQLiteSalvage> salvage;
    // An error returned from here means the damaged file was not set aside. salvage is filled only
    // in the last step, so holding a value means the old file is out of the way and its rows are
    // waiting to be copied.
    auto onDamaged = [&](const std::string& damagedPath, const platform::Error& damage) -> platform::Result<void> {
        // Once this store has a recorded fault, the damage is handed back before the file is read
        // or moved.
        if (platform::StoreFaults::hasFailed(kConfigDBManagerLog))
            return damage;
        // Must come before setDamagedFileAside, which takes the file away from this path.
        platform::SQLiteSalvage read = platform::SQLiteSalvage::read(damagedPath);
        const std::size_t rows = read.rowCount();
        // Text for the log line: 0 rows gives the lost message, 1 gives "1 row was recovered; the
        // rest is fetched again", and 12 gives "12 rows were recovered; the rest is fetched
        // again".
        const std::string lost = rows == 0 ? std::string("the configuration in it was lost and is fetched again")
                                           : platform::strCat(rows, rows == 1 ? " row was" : " rows were", " recovered; the rest is fetched again");
        ZE_TRY(platform::SQLiteDatabase::setDamagedFileAside(kConfigDBManagerLog, damagedPath, damage.localizedDescription(), lost));
        salvage = std::move(read);
        return {};
    };
    // Damage behind a whole header (zeroed or overwritten pages) is found here, once, not by every
    // statement that meets it: the file is small, so the structure check costs little.
    platform::Result<platform::SQLiteDatabase> opened = platform::SQLiteDatabase::openStore(path_,
        {.busyTimeout = platform::lockWait(), .integrityCheck = platform::SQLiteIntegrityCheck::Quick, .setUp = createTables, .onFailure = onFailure,
            .onDamaged = onDamaged});
    // database_ stays closed and nothing here tries again: from now on writes complete with false
    // and loads return their empty result. onFailure has already dealt with the logging.
    if (!opened.ok())
        return;
    database_ = std::move(*opened);
    if (salvage) {
        // The copy has to come first, because forgetSuccessfulFetches updates rows that exist and
        // would change nothing in a table still empty. If the copy fails, its error is carried
        // into kept and the update is skipped.
        const platform::Result<std::int64_t> copied = salvage->copyInto(database_);
        // What was recovered is a part of the configuration at most: the successful fetches
        // recovered with it must not call it fresh, or the rest would wait out the fetch's
        // expiration (hours) as the line says it is fetched again. They go, and the next fetch asks
        // the service at once; the failed ones stay, so a service that is down is not asked sooner.
        const platform::Result<void> kept = copied.ok() ? forgetSuccessfulFetches(database_) : platform::Result<void>(copied.error());
        // A failure here does not close the database; the manager goes on with whatever the new
        // file holds.
        if (!kept.ok() && !platform::StoreFaults::report(kConfigDBManagerLog, path_, kept.error()))
            platform::Log::error(kConfigDBManagerLog, "What was read of the damaged configuration database could not be kept: " + kept.error().localizedDescription());
    }
    // Done last because the file has to exist before it can be marked.
    addSkipBackupAttributeToItemAtPath(path_);
}

void RMCConfigDBManager::addSkipBackupAttributeToItemAtPath(const std::string& path)
{
    // A container gone unusable meanwhile is said once for all stores (StoreFaults).
    if (platform::Result<void> marked = platform::FileManager::defaultManager()->setExcludedFromBackup(path, true);
        !marked.ok() && !platform::StoreFaults::report(kConfigDBManagerLog, path, marked.error()))
        platform::Log::warning(kConfigDBManagerLog, "The configuration database stays in backups: " + marked.error().localizedDescription());
}

platform::Result<void> RMCConfigDBManager::forgetSuccessfulFetches(platform::SQLiteDatabase& database)
{
    // As the settings write a list of no fetch times: an empty JSON array.
    constexpr std::string_view kNoFetches = "[]";
    // There is no WHERE because a recovered file may hold rows of several bundles. The value is an
    // empty array and not an empty blob: the blob would not parse as JSON, and
    // loadMetadataWithBundleIdentifier would leave the key out.
    platform::SQLiteStatement statement = ZE_TRY(database.cached("UPDATE fetch_metadata SET success_fetch_time = ?"));
    return statement.bind(1, platform::Data(kNoFetches.begin(), kNoFetches.end())).run();
}

platform::Result<void> RMCConfigDBManager::createTables(platform::SQLiteDatabase& database)
{
    // One transaction for all tables: a new file is made with one journal round (its flushes)
    // instead of one per table, and a file left half made is impossible.
    platform::SQLiteTransaction transaction = ZE_TRY(platform::SQLiteTransaction::begin(database));
    // A failing statement returns from the function before the commit, so none of the tables is
    // committed without the others.
    for (std::string_view statement : kCreateStatements)
        ZE_TRY(database.exec(statement));
    return transaction.commit();
}

void RMCConfigDBManager::removeDatabase(const std::string& path)
{
    // Callers from outside must already be on the database queue; the assert checks this only in
    // builds that keep asserts.
    assert(queue_->isCurrent());
    // The connection must be closed before its files go. Removing another path, such as the old
    // file, leaves it alone. The paths are compared as text, so pass the value of path() and not
    // another spelling. After closing, nothing in this class opens the database again.
    if (path == path_)
        database_.close();
    (void)platform::SQLiteDatabase::removeDatabaseFiles(path);
}

void RMCConfigDBManager::write(std::function<platform::Result<void>(platform::SQLiteDatabase&)> work, Completion completion)
{
    // Holding the manager through shared_from_this lets a queued write finish after the last
    // outside owner has let go.
    queue_->async([self = shared_from_this(), work = std::move(work), completion = std::move(completion)] {
        // Without an open database the work is never called, so the lambdas passed in may rely on
        // an open connection.
        platform::Result<void> result = self->database_.isOpen() ? work(self->database_) : platform::Result<void>(noDatabase());
        // Without a database each write fails the same way: why it could not be opened was said,
        // once, when it was tried. A write the disk refuses is said once a launch.
        if (!result.ok() && self->database_.isOpen() && !platform::StoreFaults::report(kConfigDBManagerLog, self->path_, result.error()))
            platform::Log::error(kConfigDBManagerLog, "Configuration database write failed: " + result.error().localizedDescription());
        // Posted without waiting. A load on the main thread may be blocked on this queue at this
        // moment, and waiting for the main queue here would leave each waiting for the other.
        if (completion)
            platform::DispatchQueue::main()->async([completion, ok = result.ok()] { completion(ok); });
    });
}

template <typename T>
T RMCConfigDBManager::read(T empty, const std::function<platform::Result<T>(platform::SQLiteDatabase&)>& work)
{
    assert(!queue_->isCurrent() && "a load on the database queue would wait for itself");
    // The result starts as the empty value and is replaced only when the load succeeds, so a
    // caller cannot tell a failed load from one that found nothing.
    T result = std::move(empty);
    // Because sync waits, capturing locals by reference is sound, and a write the same thread
    // issued earlier has already run when the load starts.
    queue_->sync([&] {
        if (!database_.isOpen())
            return;
        platform::Result<T> loaded = work(database_);
        if (loaded.ok())
            result = std::move(*loaded);
        else
            platform::Log::error(kConfigDBManagerLog, "Configuration database read failed: " + loaded.error().localizedDescription());
    });
    return result;
}

void RMCConfigDBManager::insertMetadataTableWithValues(RMCMetadataRow row, Completion completion)
{
    // Adds a row even when the bundle already has one, since bundle_identifier is not unique. To
    // keep one row per bundle, use replaceMetadataRow.
    write([row = std::move(row)](platform::SQLiteDatabase& db) { return insertMetadata(db, row); }, std::move(completion));
}

void RMCConfigDBManager::replaceMetadataRow(RMCMetadataRow row, Completion completion)
{
    write(
        [row = std::move(row)](platform::SQLiteDatabase& db) -> platform::Result<void> {
            platform::SQLiteTransaction transaction = ZE_TRY(platform::SQLiteTransaction::begin(db));
            // Removes every row of the bundle, including extra ones left by plain inserts. An
            // error in any step returns before the commit, and the completion then gets false.
            platform::SQLiteStatement remove = ZE_TRY(db.cached("DELETE FROM fetch_metadata WHERE bundle_identifier = ?"));
            ZE_TRY(remove.bind(1, row.bundleIdentifier).run());
            ZE_TRY(insertMetadata(db, row));
            return transaction.commit();
        },
        std::move(completion));
}

void RMCConfigDBManager::insertMainTableWithValues(RMCMainRow row, int source, Completion completion)
{
    write([row = std::move(row), source](platform::SQLiteDatabase& db) { return insertMain(db, row, source); },
        std::move(completion));
}

void RMCConfigDBManager::insertInternalMetadataTableWithValues(std::string key, platform::Data value, Completion completion)
{
    write(
        [key = std::move(key), value = std::move(value)](platform::SQLiteDatabase& db) -> platform::Result<void> {
            // REPLACE depends on the UNIQUE constraint on key: SQLite deletes the row that
            // conflicts and inserts the new one. Without the constraint this would add a row each
            // time.
            platform::SQLiteStatement statement = ZE_TRY(db.cached("INSERT OR REPLACE INTO internal_metadata (key, value) values (?, ?)"));
            return statement.bind(1, key).bind(2, value).run();
        },
        std::move(completion));
}

void RMCConfigDBManager::updateMetadataWithOption(RMCMetadataUpdate option, std::vector<double> values, Completion completion)
{
    // The count must match exactly, so values[0] and values[1] below are always in range; three
    // values for FetchStatus are refused as well as one.
    std::size_t needed = option == RMCMetadataUpdate::FetchStatus ? 2 : 1;
    if (values.size() != needed) {
        // The refusal goes through write so that the caller hears of it as of any other failure:
        // in queue order, with false, on the main queue.
        write([](platform::SQLiteDatabase&) -> platform::Result<void> {
            return platform::Error::make("RemoteConfig", 2, "wrong number of values for a metadata update");
        }, std::move(completion));
        return;
    }
    write(
        [option, values = std::move(values)](platform::SQLiteDatabase& db) -> platform::Result<void> {
            // None of these updates inserts a row. On an empty fetch_metadata they change nothing
            // and still succeed, so a true completion does not prove that a value was stored.
            switch (option) {
            case RMCMetadataUpdate::LastApplyTime: {
                platform::SQLiteStatement statement = ZE_TRY(db.cached("UPDATE fetch_metadata SET last_apply_time = ?"));
                return statement.bind(1, values[0]).run();
            }
            case RMCMetadataUpdate::LastSetDefaultsTime: {
                platform::SQLiteStatement statement = ZE_TRY(db.cached("UPDATE fetch_metadata SET last_set_defaults_time = ?"));
                return statement.bind(1, values[0]).run();
            }
            case RMCMetadataUpdate::FetchStatus: {
                platform::SQLiteStatement statement =
                    ZE_TRY(db.cached("UPDATE fetch_metadata SET last_fetch_status = ?, last_fetch_error = ?"));
                // Both codes arrive as doubles because the values share one vector; the cast drops
                // any fraction, so 2.0 is stored as 2 and 2.9 would be too.
                return statement.bind(1, static_cast<std::int64_t>(values[0])).bind(2, static_cast<std::int64_t>(values[1])).run();
            }
            }
            // Reached only when a number outside the enum was cast to RMCMetadataUpdate.
            return platform::Error::make("RemoteConfig", 2, "unknown metadata update");
        },
        std::move(completion));
}

void RMCConfigDBManager::deleteRecordFromMainTableWithNamespace(
    std::string configNamespace, std::string bundleIdentifier, int source, Completion completion)
{
    write(
        [configNamespace = std::move(configNamespace), bundleIdentifier = std::move(bundleIdentifier), source](
            platform::SQLiteDatabase& db) -> platform::Result<void> {
            // The arguments come namespace first, but the statement takes the bundle first, so the
            // binds below are in the opposite order to the parameters.
            platform::SQLiteStatement statement = ZE_TRY(db.cached(deleteNamespaceSQL(source)));
            return statement.bind(1, bundleIdentifier).bind(2, configNamespace).run();
        },
        std::move(completion));
}

void RMCConfigDBManager::deleteRecordWithBundleIdentifier(std::string text, bool isInternalDB, Completion completion)
{
    write(
        [text = std::move(text), isInternalDB](platform::SQLiteDatabase& db) -> platform::Result<void> {
            // Both statements take one parameter, so a single bind serves either. In a pattern, %
            // and _ are wildcards unless a backslash precedes them: a\_b% matches a_bc but not
            // axbc. LIKE ignores the case of ASCII letters by default, whereas the bundle
            // comparison is exact.
            platform::SQLiteStatement statement = ZE_TRY(db.cached(isInternalDB
                    ? "DELETE FROM internal_metadata WHERE key LIKE ? ESCAPE '\\'"
                    : "DELETE FROM fetch_metadata WHERE bundle_identifier = ?"));
            return statement.bind(1, text).run();
        },
        std::move(completion));
}

void RMCConfigDBManager::deleteAllRecordsFromTableWithSource(int source, Completion completion)
{
    write([source](platform::SQLiteDatabase& db) { return db.exec(deleteAllSQL(source)); }, std::move(completion));
}

void RMCConfigDBManager::replaceNamespace(
    int source, std::string bundleIdentifier, std::string configNamespace, std::vector<RMCMainRow> rows, Completion completion)
{
    write(
        [source, bundleIdentifier = std::move(bundleIdentifier), configNamespace = std::move(configNamespace),
            rows = std::move(rows)](platform::SQLiteDatabase& db) -> platform::Result<void> {
            // Delete and inserts share the transaction, so a failed insert leaves the namespace as
            // it was. With no rows, the namespace simply ends up empty.
            platform::SQLiteTransaction transaction = ZE_TRY(platform::SQLiteTransaction::begin(db));
            platform::SQLiteStatement remove = ZE_TRY(db.cached(deleteNamespaceSQL(source)));
            ZE_TRY(remove.bind(1, bundleIdentifier).bind(2, configNamespace).run());
            // Each row is stored under its own bundleIdentifier and configNamespace, not under the
            // arguments. Rows naming another namespace would land there, beside what that
            // namespace already holds.
            for (const RMCMainRow& row : rows)
                ZE_TRY(insertMain(db, row, source));
            return transaction.commit();
        },
        std::move(completion));
}

void RMCConfigDBManager::replaceAllRecordsOfSource(
    int source, std::vector<RMCMainRow> rows, std::optional<int> clearSource, Completion completion)
{
    write(
        [source, rows = std::move(rows), clearSource](platform::SQLiteDatabase& db) -> platform::Result<void> {
            platform::SQLiteTransaction transaction = ZE_TRY(platform::SQLiteTransaction::begin(db));
            // Clears the table for all bundles, so rows must hold everything the table is to keep.
            ZE_TRY(db.exec(deleteAllSQL(source)));
            for (const RMCMainRow& row : rows)
                ZE_TRY(insertMain(db, row, source));
            // Runs after the inserts, so clearSource must select a different table from source, or
            // the new rows would be deleted again. With source 0 and clearSource 2, main_active
            // gets the rows and main is emptied, both or neither.
            if (clearSource)
                ZE_TRY(db.exec(deleteAllSQL(*clearSource)));
            return transaction.commit();
        },
        std::move(completion));
}

RMCNamespaceValues RMCConfigDBManager::loadMainWithBundleIdentifier(const std::string& bundleIdentifier, int source)
{
    return read<RMCNamespaceValues>({}, [&](platform::SQLiteDatabase& db) -> platform::Result<RMCNamespaceValues> {
        platform::SQLiteStatement statement = ZE_TRY(db.cached(selectMainSQL(source)));
        statement.bind(1, bundleIdentifier);
        // Active and fetched values are both marked as remote; only the default table gives values
        // marked as default.
        int valueSource = source == RMCDBSourceDefault ? ZVRRemoteConfigSourceDefault : ZVRRemoteConfigSourceRemote;
        RMCNamespaceValues values;
        for (;;) {
            // A failing step leaves the lambda with the error, so read returns an empty map and
            // not the rows gathered so far.
            bool row = ZE_TRY(statement.step());
            if (!row)
                break;
            // The first key of a namespace creates its inner map. If a key has several rows, the
            // one visited last wins, and the query asks for no particular order.
            values[statement.columnText(1)].insert_or_assign(
                statement.columnText(2), ZVRRemoteConfigValue(statement.columnBlob(3), valueSource));
        }
        // The cached statement will be used again, and SQLite refuses new bindings on a statement
        // that has been stepped but not reset.
        statement.reset();
        return values;
    });
}

platform::Dictionary RMCConfigDBManager::loadMetadataWithBundleIdentifier(const std::string& bundleIdentifier)
{
    return read<platform::Dictionary>({}, [&](platform::SQLiteDatabase& db) -> platform::Result<platform::Dictionary> {
        // The columns must stay in the order of kMetadataColumnsInOrder, because the loop below
        // uses one index both to read a column and to name its key.
        platform::SQLiteStatement statement = ZE_TRY(db.cached(
            "SELECT bundle_identifier, fetch_time, digest_per_ns, device_context, app_context, success_fetch_time, "
            "failure_fetch_time , last_fetch_status, last_fetch_error, last_apply_time, last_set_defaults_time FROM "
            "fetch_metadata WHERE bundle_identifier = ?"));
        statement.bind(1, bundleIdentifier);
        // Only the first row is used, even if plain inserts have left several for this bundle.
        auto row = ZE_TRY(statement.mapFirstRow([&](const platform::SQLiteStatement& s) {
            platform::Dictionary result;
            result.set("bundle_identifier", bundleIdentifier);
            result.set("fetch_time", s.columnDouble(1));
            // These are the JSON columns; index 5, for example, reads success_fetch_time and
            // stores it under that name. A blob that is not a JSON object or array adds no key, so
            // callers must allow for a missing one.
            for (int column : {2, 3, 4, 5, 6}) {
                platform::Data bytes = s.columnBlob(column);
                platform::Result<platform::Value> parsed = platform::JSONSerialization::JSONObjectWithData(bytes);
                if (parsed.ok() && (parsed->isDictionary() || parsed->isArray()))
                    result.set(std::string(kMetadataColumnsInOrder[column]), std::move(*parsed));
            }
            result.set("last_fetch_status", s.columnInt64(7));
            result.set("last_fetch_error", s.columnInt64(8));
            result.set("last_apply_time", s.columnDouble(9));
            result.set("last_set_defaults_time", s.columnDouble(10));
            return result;
        }));
        // No row gives an empty dictionary, the same result as a failed read.
        return row.value_or(platform::Dictionary{});
    });
}

std::map<std::string, platform::Data> RMCConfigDBManager::loadInternalMetadataTable()
{
    using Table = std::map<std::string, platform::Data>;
    // An empty map stands for an empty table, a closed database or a failed read alike; the
    // variant with a completion handler tells success apart through its flag.
    return read<Table>({}, selectInternalMetadata);
}

void RMCConfigDBManager::loadInternalMetadataTableWithCompletionHandler(
    std::function<void(bool, std::map<std::string, platform::Data>)> completion, std::shared_ptr<platform::DispatchQueue> queue)
{
    if (!queue)
        queue = platform::DispatchQueue::main();
    // Does not wait, so unlike the synchronous loads it may be called from the database queue.
    queue_->async([self = shared_from_this(), completion = std::move(completion), queue] {
        std::map<std::string, platform::Data> table;
        // Stays false, with an empty table, when the database is closed or the query fails.
        bool ok = false;
        if (self->database_.isOpen()) {
            auto loaded = selectInternalMetadata(self->database_);
            ok = loaded.ok();
            if (ok)
                table = std::move(*loaded);
        }
        if (completion)
            queue->async([completion, ok, table = std::move(table)] { completion(ok, table); });
    });
}

void RMCConfigDBManager::waitUntilIdle()
{
    assert(!queue_->isCurrent());
    // The queue is serial, so an empty block finishes only after everything queued before it.
    // Completions posted to the main queue may still be pending when this returns.
    queue_->sync([] {});
}

bool RMCConfigDBManager::isOpen()
{
    bool open = false;
    // Waits its turn behind the queued open, so the answer reflects how the open went. Like the
    // loads, it must not be called from the database queue, where it would wait for itself.
    queue_->sync([&] { open = database_.isOpen(); });
    return open;
}

} // namespace zvr
