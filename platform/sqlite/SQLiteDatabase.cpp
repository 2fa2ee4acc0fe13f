#include "platform/sqlite/SQLiteDatabase.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"

#include <sqlite3.h>

#include <cassert>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <unistd.h>

namespace platform {
namespace {

bool isInMemory(const std::string& path) { return path.empty() || path == ":memory:"; }

// The largest file of a store, or of its companions: far above what any store here keeps, far
// below what a planted sparse file claims.
constexpr std::uint64_t kLargestStoreFile = 1ull << 30;

constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

// SQLite's unix file layer takes names of at most 512 bytes (its buffers are of that size), and a
// container may lie deeper than that. So a database beneath the container's root is given to SQLite
// by a short name of its own: kHeldRoot followed by its path beneath the root. The calls below,
// which every open, removal and look of SQLite's goes through, read such a name as the path it
// stands for and reach that from the root held for the run, like any other file of the system's.
constexpr std::string_view kHeldRoot = "/.ze-held-container-root";

// The name SQLite is given for the database at `path`.
std::string nameForSQLite(const std::string& path)
{
    if (std::optional<std::string> relative = Container::pathBeneathRoot(path))
        return strCat(kHeldRoot, "/", *relative);
    return path;
}

// SQLite's own opens of a database and of its journal, log and shared-memory companions go through
// the container's gate: no link followed, no wait on a named pipe, a regular file of one name within
// the limit. So do its removals, its questions whether a file is there and its look at what stands
// at a name: each acts from the folder the gate reached (Container::placeOf), never through a link
// on the way. The unix file layer lets these calls be replaced; every connection of the process
// uses them.
int gatedOpen(const char* name, int flags, int mode)
{
    return ContainerFile::openDescriptor(sqliteFilePath(name).c_str(), flags, static_cast<mode_t>(mode), kLargestStoreFile);
}

int gatedUnlink(const char* name)
{
    Result<ItemPlace> place = Container::placeOf(sqliteFilePath(name));
    if (!place) {
        errno = ENOENT;
        return -1;
    }
    return ::unlinkat(place->folder.get(), place->name.c_str(), 0);
}

// A link beneath the container's root is described as itself (it is none of the store's files);
// elsewhere (a temporary file's folder) what the name leads to, as stat(2) does.
int linkRule(const std::string& path) { return Container::pathBeneathRoot(path) ? AT_SYMLINK_NOFOLLOW : 0; }

int gatedStat(const char* name, struct stat* status)
{
    const std::string path = sqliteFilePath(name);
    Result<ItemPlace> place = Container::placeOf(path);
    if (!place) {
        errno = ENOENT;
        return -1;
    }
    return ::fstatat(place->folder.get(), place->name.c_str(), status, linkRule(path));
}

int gatedLstat(const char* name, struct stat* status)
{
    Result<ItemPlace> place = Container::placeOf(sqliteFilePath(name));
    if (!place) {
        errno = ENOENT;
        return -1;
    }
    return ::fstatat(place->folder.get(), place->name.c_str(), status, AT_SYMLINK_NOFOLLOW);
}

int gatedAccess(const char* name, int mode)
{
    const std::string path = sqliteFilePath(name);
    Result<ItemPlace> place = Container::placeOf(path);
    if (!place) {
        errno = ENOENT;
        return -1;
    }
    return ::faccessat(place->folder.get(), place->name.c_str(), mode, linkRule(path));
}

// SQLite follows a link in the name of a database to its target, to name the file it opens; a link
// beneath the root is never followed, so the open fails instead of going where it leads.
ssize_t gatedReadlink(const char* name, char* target, size_t size)
{
    const std::string path = sqliteFilePath(name);
    if (Container::pathBeneathRoot(path)) {
        errno = ELOOP;
        return -1;
    }
    return ::readlink(path.c_str(), target, size);
}

// Renames `from` to `to`, each name taken in the folder the gate reached.
bool renameBeneath(const std::string& from, const std::string& to)
{
    Result<ItemPlace> source = Container::placeOf(from);
    Result<ItemPlace> destination = source ? Container::placeOf(to) : Result<ItemPlace>(source.error());
    return destination
        && ::renameat(source->folder.get(), source->name.c_str(), destination->folder.get(), destination->name.c_str()) == 0;
}

void installGate()
{
    static const bool installed = [] {
        // The unix file layer by its name: a layer stacked over it (as tests stack one) opens
        // through it all the same.
        sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
        if (!vfs || vfs->iVersion < 3 || !vfs->xSetSystemCall)
            return false;
        auto replace = [vfs](const char* name, auto* call) {
            return vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(call)) == SQLITE_OK;
        };
        return replace("open", &gatedOpen) && replace("unlink", &gatedUnlink) && replace("stat", &gatedStat)
            && replace("lstat", &gatedLstat) && replace("access", &gatedAccess) && replace("readlink", &gatedReadlink);
    }();
    assert(installed && "the SQLite file layer takes no open of the gate's");
    (void)installed;
}

// A database or companion the gate refuses is no database of the store's: an SQLITE_NOTADB error
// (so the store sets it aside and starts afresh, as for any damaged file) that says what is wrong,
// also under kFileDamageErrorKey.
Error notAStoreFile(const std::string& path, const std::string& file, const std::string& why)
{
    const std::string said = file == path ? why : strCat("its ", file.substr(path.size()), " companion ", why.substr(why.starts_with("it ") ? 3 : 0));
    return Error(kSQLiteErrorDomain, SQLITE_NOTADB,
        Dictionary{{kLocalizedDescriptionKey, said}, {kFilePathErrorKey, file}, {kFileDamageErrorKey, said}});
}

// What stands at the store's path and its companions' is judged before SQLite opens any of them:
// a link (even to a database elsewhere), a pipe, a device, a second name of a file elsewhere or a
// file too large is refused with what is wrong, for the store to set it aside. Only the last
// component is judged: a container reached through a linked folder is legitimate.
Result<void> checkStoreFiles(const std::string& path)
{
    std::string files[] = {path, path + kCompanions[0], path + kCompanions[1], path + kCompanions[2]};
    for (const std::string& file : files) {
        Result<void> checked = ContainerFile::check(file, kLargestStoreFile);
        if (!checked) {
            if (std::optional<std::string> why = DamagedFiles::damageOf(checked.error()))
                return notAStoreFile(path, file, *why);
            return checked.error();
        }
    }
    return {};
}

// Makes the file's folder (0700) and the file itself (0600) before SQLite does, which would create
// it with its own, wider default mode.
Result<void> createFile(const std::string& path)
{
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (!folder.empty())
        ZE_TRY(FileManager::defaultManager()->createDirectoryAtPath(folder, IntermediateDirectories::Create, 0700));
    Result<ContainerFile> file = ContainerFile::open(path, {.access = ContainerFile::Access::Write,
        .creation = ContainerFile::Creation::IfMissing, .maximumSize = kLargestStoreFile});
    if (!file) {
        if (std::optional<std::string> why = DamagedFiles::damageOf(file.error()))
            return notAStoreFile(path, path, *why);
        return file.error();
    }
    return {};
}

int openFlags(SQLiteOpenMode mode)
{
    // NOMUTEX: the connection is confined to one thread or serial queue at a time (see the header),
    // so SQLite's own per-connection mutex would only cost time.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    switch (mode) {
    case SQLiteOpenMode::ReadOnly:
        return flags | SQLITE_OPEN_READONLY;
    case SQLiteOpenMode::ReadWrite:
        return flags | SQLITE_OPEN_READWRITE;
    case SQLiteOpenMode::Create:
        return flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    }
    return flags;
}

// What a statement meets on a connection that is closed (never opened, moved from, or closed by
// a store that gave its file up): an error, never a use of a connection that is not there.
Error notOpen(std::string_view sql)
{
    return Error(kSQLiteErrorDomain, SQLITE_MISUSE,
        Dictionary{{kLocalizedDescriptionKey, "the database is not open"}, {kSQLiteStatementErrorKey, std::string(sql)}});
}

bool isBlank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n;") == std::string_view::npos;
}

// SQLite waits on its own for a lock on the shared-memory index, apart from the busy handler and
// seconds long at each statement: a write lock another process keeps on its lock bytes (120 to 128)
// is waited for here, for the busy time-out, and then answered as a busy file that the other
// process keeps locked.
Result<void> waitForSharedMemory(const std::string& path, std::chrono::milliseconds bound)
{
    const std::string shm = path + "-shm";
    using Clock = std::chrono::steady_clock;
    // Waited for once a launch, as every lock another process holds (FileLock).
    const Clock::time_point until = FileLock::wasHeldElsewhere(shm) ? Clock::now() : Clock::now() + bound;
    for (auto pause = std::chrono::milliseconds(1); lockedByAnotherProcess(shm, LockHeld::Write, 120, 128); pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        if (Clock::now() >= until) {
            (void)FileLock::recordHeldElsewhere(shm);
            return Error(kSQLiteErrorDomain, SQLITE_BUSY,
                Dictionary{{kLocalizedDescriptionKey, strCat("its shared-memory index ", shm, " is locked")}, {kFilePathErrorKey, shm},
                    {kUnderlyingErrorKey,
                        Dictionary{{"domain", kPOSIXErrorDomain}, {"code", EWOULDBLOCK}, {"description", std::string(std::strerror(EWOULDBLOCK))}}}});
        }
        std::this_thread::sleep_for(pause);
    }
    return {};
}

} // namespace

std::string sqliteFilePath(const char* name)
{
    const std::string_view text(name ? name : "");
    if (text.starts_with(kHeldRoot) && (text.size() == kHeldRoot.size() || text[kHeldRoot.size()] == '/'))
        return strCat(Container::rootPath(), text.substr(kHeldRoot.size()));
    return std::string(text);
}

Result<SQLiteDatabase> SQLiteDatabase::open(const std::string& path, SQLiteOpenMode mode,
    std::optional<std::chrono::milliseconds> busyTimeout)
{
    installGate();
    const std::string name = isInMemory(path) ? path : nameForSQLite(path);
    if (const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr); vfs && name.size() >= static_cast<std::size_t>(vfs->mxPathname))
        return Error(kSQLiteErrorDomain, SQLITE_CANTOPEN,
            Dictionary{{kLocalizedDescriptionKey, strCat("its path is longer than the ", vfs->mxPathname - 1, " bytes the database library takes")},
                {kFilePathErrorKey, path}});
    if (!isInMemory(path))
        ZE_TRY(checkStoreFiles(path));
    if (mode == SQLiteOpenMode::Create && !isInMemory(path))
        ZE_TRY(createFile(path));
    if (busyTimeout && !isInMemory(path))
        ZE_TRY(waitForSharedMemory(path, *busyTimeout));
    sqlite3* handle = nullptr;
    int code = sqlite3_open_v2(name.c_str(), &handle, openFlags(mode), nullptr);
    if (code != SQLITE_OK) {
        Error error = sqliteError(code, handle);
        sqlite3_close_v2(handle);
        return error;
    }
    SQLiteDatabase database(handle, path);
    if (busyTimeout)
        sqlite3_busy_handler(handle, &sqliteBusyWait, const_cast<SQLiteBusyWait*>(sqliteBusyWaitFor(path, *busyTimeout)));
    // SQLite reads the file lazily; reading the schema now makes a file that is no database (or whose
    // first page is damaged) fail here, where the caller decides whether to make the store again.
    ZE_TRY(database.exec("SELECT count(*) FROM sqlite_master"));
    return database;
}

namespace {

using Step = SQLiteStoreFailure::Step;

// One attempt of openStore(); `step` is left at the step that failed.
Result<SQLiteDatabase> openAndSetUp(const std::string& path, const SQLiteStoreOptions& options, Step& step)
{
    step = Step::Open;
    SQLiteDatabase database = ZE_TRY(SQLiteDatabase::open(path, SQLiteOpenMode::Create, options.busyTimeout));
    if (options.journalMode != SQLiteJournalMode::Rollback)
        ZE_TRY(database.setJournalMode(options.journalMode));
    step = Step::Check;
    if (options.integrityCheck)
        ZE_TRY(database.checkIntegrity(*options.integrityCheck));
    step = Step::SetUp;
    if (options.setUp)
        ZE_TRY(options.setUp(database));
    return database;
}

} // namespace

Result<SQLiteDatabase> SQLiteDatabase::openStore(const std::string& path, const SQLiteStoreOptions& options)
{
    auto tell = [&](Step step, bool recreated, const Error& error) {
        if (options.onFailure)
            options.onFailure(SQLiteStoreFailure{step, recreated, error});
    };
    Step step = Step::Open;
    Result<SQLiteDatabase> database = openAndSetUp(path, options, step);
    if (database.ok())
        return database;
    tell(step, false, database.error());
    // Only a damaged file is thrown away: busy, locked, full or unreadable may pass, and the data
    // in the file is still good. The failed attempt has closed its connection already.
    if (!isCorruption(database.error()))
        return database;
    // A companion that is no file of the store's own goes first (a link or a hard link only by its
    // name here): what the file itself holds can then be read before it is set aside.
    if (const Value* file = database.error().userInfo().find(kFilePathErrorKey);
        file && file->asString() && *file->asString() != path && database.error().userInfo().find(kFileDamageErrorKey))
        (void)FileManager::defaultManager()->removeItemAtPath(*file->asString());
    if (Result<void> removed = options.onDamaged ? options.onDamaged(path, database.error()) : removeDatabaseFiles(path);
        !removed.ok()) {
        tell(Step::Remove, false, removed.error());
        return removed.error();
    }
    database = openAndSetUp(path, options, step);
    if (!database.ok())
        tell(step, true, database.error());
    return database;
}

Result<void> SQLiteDatabase::removeDatabaseFiles(const std::string& path)
{
    // Companions first: a journal outliving its database would be rolled into the next file made
    // under the same name.
    for (const char* suffix : {"-journal", "-wal", "-shm", ""}) {
        std::string file = path + suffix;
        if (gatedUnlink(file.c_str()) != 0 && errno != ENOENT)
            return Error::fromErrno(errno, file);
    }
    return {};
}

Result<std::string> SQLiteDatabase::setDamagedFileAside(std::string_view store, const std::string& path, std::string_view why,
    std::string_view lost)
{
    installGate();
    const std::string aside = DamagedFiles::asidePath(path);
    // A mark that stays makes the move fail, and that is said with it. Only a file of its own is
    // unmarked: a link there is moved as a link, and what it points at is left alone.
    // (The flags are reached as the gate reaches a file: a link, a pipe or a second name of a file
    // elsewhere is refused unchanged.)
    (void)FileManager::defaultManager()->setImmutable(path, false);
    // Companions an earlier copy left beside itself would be read into this one.
    for (const char* suffix : kCompanions)
        (void)gatedUnlink((aside + suffix).c_str());
    std::string moved = ZE_TRY(DamagedFiles::setAside(store, path, why, lost));
    foldCompanionsInto(path, moved);
    return moved;
}

void SQLiteDatabase::foldCompanionsInto(const std::string& path, const std::string& copy)
{
    // One copy a store: the companions' own files go with it and are read into it (a rollback
    // journal rolled back, a log checkpointed), by a connection that SQLite closes as their last,
    // which removes them. What is no file of the store's own (a link, a pipe, a second name of a
    // file elsewhere) is only unlinked: that touches nothing it leads to.
    bool moved = false;
    for (const char* suffix : kCompanions) {
        const std::string companion = path + suffix;
        if (ContainerFile::check(companion, kLargestStoreFile).ok())
            moved |= renameBeneath(companion, copy + suffix);
        else
            (void)FileManager::defaultManager()->removeItemAtPath(companion);
    }
    if (moved && ContainerFile::check(copy, kLargestStoreFile).ok()) {
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2(copy.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK)
            (void)sqlite3_exec(handle, "PRAGMA wal_checkpoint(TRUNCATE); SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        sqlite3_close_v2(handle);
    }
    for (const char* suffix : kCompanions)
        (void)gatedUnlink((copy + suffix).c_str());
}

void SQLiteDatabase::installFileGate() { installGate(); }

SQLiteDatabase::SQLiteDatabase(SQLiteDatabase&& other) noexcept
    : database_(std::exchange(other.database_, nullptr))
    , path_(std::move(other.path_))
    , cache_(std::move(other.cache_))
    , sequenceChecker_(other.sequenceChecker_)
{
    other.cache_.clear();
}

SQLiteDatabase& SQLiteDatabase::operator=(SQLiteDatabase&& other) noexcept
{
    if (this != &other) {
        close();
        database_ = std::exchange(other.database_, nullptr);
        path_ = std::move(other.path_);
        cache_ = std::move(other.cache_);
        other.cache_.clear();
        sequenceChecker_ = other.sequenceChecker_;
    }
    return *this;
}

// The last owner of a store may let go on any thread once its sequence has run dry: nothing can use
// the connection any more, so the sequence is not checked here.
SQLiteDatabase::~SQLiteDatabase() { closeConnection(); }

void SQLiteDatabase::close()
{
    if (!database_)
        return;
    ZE_DCHECK_CALLED_ON_VALID_SEQUENCE(sequenceChecker_);
    closeConnection();
}

void SQLiteDatabase::closeConnection()
{
    if (!database_)
        return;
    for (auto& [sql, entry] : cache_) {
        assert(!entry.lent && "a statement lent by cached() outlives its database");
        sqlite3_finalize(entry.statement);
    }
    cache_.clear();
    // close_v2 leaves the connection to be freed by the last prepared statement still alive, where
    // plain close would fail and leak it.
    sqlite3_close_v2(database_);
    database_ = nullptr;
}

Result<void> SQLiteDatabase::exec(std::string_view sql)
{
    if (!database_)
        return notOpen(sql);
    ZE_DCHECK_CALLED_ON_VALID_SEQUENCE(sequenceChecker_);
    std::string text(sql);
    int code = sqlite3_exec(database_, text.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        return sqliteError(code, database_, sql);
    return {};
}

Result<sqlite3_stmt*> SQLiteDatabase::prepareRaw(std::string_view sql, unsigned flags)
{
    if (!database_)
        return notOpen(sql);
    ZE_DCHECK_CALLED_ON_VALID_SEQUENCE(sequenceChecker_);
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int code = sqlite3_prepare_v3(database_, sql.data(), static_cast<int>(sql.size()), flags, &statement, &tail);
    if (code != SQLITE_OK)
        return sqliteError(code, database_, sql);
    std::string_view rest = tail ? sql.substr(static_cast<std::size_t>(tail - sql.data())) : std::string_view();
    if (!statement || !isBlank(rest)) {
        sqlite3_finalize(statement);
        return Error(kSQLiteErrorDomain, SQLITE_MISUSE,
            Dictionary{{kLocalizedDescriptionKey, std::string(statement ? "more than one SQL statement" : "no SQL statement")},
                {kSQLiteStatementErrorKey, std::string(sql)}});
    }
    return statement;
}

Result<SQLiteStatement> SQLiteDatabase::prepare(std::string_view sql)
{
    return SQLiteStatement(ZE_TRY(prepareRaw(sql, 0)), nullptr);
}

Result<SQLiteStatement> SQLiteDatabase::cached(std::string_view sql)
{
    auto found = cache_.find(sql);
    if (found == cache_.end()) {
        sqlite3_stmt* statement = ZE_TRY(prepareRaw(sql, SQLITE_PREPARE_PERSISTENT));
        found = cache_.emplace(sql, CachedStatement{statement, false}).first;
    } else if (found->second.lent) {
        return prepare(sql);
    }
    ZE_DCHECK_CALLED_ON_VALID_SEQUENCE(sequenceChecker_);
    found->second.lent = true;
    return SQLiteStatement(found->second.statement, &found->second.lent);
}

std::int64_t SQLiteDatabase::lastInsertRowId() const
{
    ZE_DCHECK_CALLED_ON_VALID_SEQUENCE(sequenceChecker_);
    return database_ ? sqlite3_last_insert_rowid(database_) : 0;
}

int SQLiteDatabase::changes() const
{
    ZE_DCHECK_CALLED_ON_VALID_SEQUENCE(sequenceChecker_);
    return database_ ? sqlite3_changes(database_) : 0;
}

bool SQLiteDatabase::isInTransaction() const
{
    ZE_DCHECK_CALLED_ON_VALID_SEQUENCE(sequenceChecker_);
    return database_ && !sqlite3_get_autocommit(database_);
}

Result<std::int64_t> SQLiteDatabase::userVersion()
{
    SQLiteStatement statement = ZE_TRY(cached("PRAGMA user_version"));
    std::optional<std::int64_t> version = ZE_TRY(statement.mapFirstRow([](const SQLiteStatement& row) {
        return row.columnInt64(0);
    }));
    return version.value_or(0);
}

Result<void> SQLiteDatabase::setUserVersion(std::int64_t version)
{
    // A pragma takes no parameters; the value is an integer formatted here, never outside text.
    return exec("PRAGMA user_version = " + std::to_string(version));
}

Result<bool> SQLiteDatabase::tableExists(std::string_view table)
{
    SQLiteStatement statement = ZE_TRY(cached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    statement.bind(1, table);
    std::optional<bool> found = ZE_TRY(statement.mapFirstRow([](const SQLiteStatement&) { return true; }));
    return found.has_value();
}

Result<std::vector<std::string>> SQLiteDatabase::columnNames(std::string_view table)
{
    SQLiteStatement statement = ZE_TRY(cached("SELECT name FROM pragma_table_info(?) ORDER BY cid"));
    statement.bind(1, table);
    return statement.mapRows([](const SQLiteStatement& row) { return row.columnText(0); });
}

Result<void> SQLiteDatabase::checkIntegrity(SQLiteIntegrityCheck check)
{
    SQLiteStatement statement =
        ZE_TRY(prepare(check == SQLiteIntegrityCheck::Quick ? "PRAGMA quick_check" : "PRAGMA integrity_check"));
    std::optional<std::string> verdict =
        ZE_TRY(statement.mapFirstRow([](const SQLiteStatement& row) { return row.columnText(0); }));
    if (verdict == "ok")
        return {};
    return Error(kSQLiteErrorDomain, SQLITE_CORRUPT,
        Dictionary{{kLocalizedDescriptionKey, "database disk image is malformed: " + verdict.value_or("no verdict")}});
}

Result<SQLiteJournalMode> SQLiteDatabase::setJournalMode(SQLiteJournalMode mode)
{
    // Fixed texts only: a pragma takes no parameters.
    const bool writeAheadLog = mode == SQLiteJournalMode::WriteAheadLog;
    SQLiteStatement statement = ZE_TRY(prepare(writeAheadLog ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE"));
    std::optional<std::string> now = ZE_TRY(statement.mapFirstRow([](const SQLiteStatement& row) { return row.columnText(0); }));
    if (now != "wal") {
        // Rollback journal: every commit synced (FULL), whichever mode was asked for.
        ZE_TRY(exec("PRAGMA synchronous = FULL"));
        return SQLiteJournalMode::Rollback;
    }
    // In a write-ahead log, NORMAL syncs at checkpoints only: a commit is kept when the process
    // dies, and a power loss can take the last commits but never leaves the file damaged.
    ZE_TRY(exec("PRAGMA synchronous = NORMAL"));
    return SQLiteJournalMode::WriteAheadLog;
}

} // namespace platform
