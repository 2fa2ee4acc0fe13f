#pragma once
// SQLiteDatabase: one connection to an SQLite database file; the only place (with SQLiteStatement
// and SQLiteTransaction) that speaks the sqlite3 C API. Services build their stores on it.
//
//   auto createTables = [](SQLiteDatabase& db) {
//       return db.exec("CREATE TABLE IF NOT EXISTS hits (id INTEGER PRIMARY KEY, parameters BLOB);");
//   };
//   SQLiteDatabase db = ZE_TRY(SQLiteDatabase::openStore(path, {.busyTimeout = std::chrono::seconds(5),
//       .integrityCheck = SQLiteIntegrityCheck::Quick, .setUp = createTables}));
//   SQLiteTransaction transaction = ZE_TRY(SQLiteTransaction::begin(db));
//   SQLiteStatement insert = ZE_TRY(db.cached("INSERT INTO hits (parameters) VALUES (?)"));
//   ZE_TRY(insert.bind(1, bytes).run());
//   ZE_TRY(transaction.commit());
//
// Life cycle: 1. opened (open() or openStore() succeeded: the file is there and reads as a database); 2. used;
// 3. closed by close() or by destruction. The object moves; a moved-from or default-made one is
// closed.
//
// Files: a file created here gets mode 0600 and the folders made for it 0700; SQLite gives its
// journal, WAL and shared-memory companions the same mode as the database. To remove a store, close
// every connection to it, then removeDatabaseFiles(): a journal left beside a new file would be
// rolled into it.
//
// Errors: see SQLiteError.h. A file that is not a database, or is damaged where open() reads it,
// fails open() with a corruption error; damage elsewhere shows on the query that meets it.
//
// Stores: openStore() is the one way a service opens its store file: it opens (or makes) the file,
// checks it, sets its schema up, and when the file turns out damaged, removes it and makes it again
// once. Any other failure leaves the file as it is, for a later try.
//
// Thread: a connection is opened with SQLite's locking off, so it belongs to the sequence it was
// opened on (a serial queue, whichever pool threads run its tasks, or else the opening thread),
// together with every statement and transaction made from it; debug builds assert it (see
// SequenceChecker.h). Moving the object keeps that sequence; destroying it is its last use and may
// happen on any thread. Other threads or queues open their own connection: SQLite's file locks (and
// the busy time-out) keep connections apart.

#include "platform/core/Result.h"
#include "platform/core/SequenceChecker.h"
#include "platform/sqlite/SQLiteError.h"
#include "platform/sqlite/SQLiteStatement.h"

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace platform {

enum class SQLiteOpenMode {
    ReadOnly,  // the file must exist; writes fail with SQLITE_READONLY
    ReadWrite, // the file must exist
    Create,    // read-write; a missing file (and its folder) is created
};

// How a store's commits reach the disk.
enum class SQLiteJournalMode {
    // SQLite's default: a rollback journal, and every commit synced before it returns, so a commit
    // survives even a power loss. Writers keep readers of other connections out while they commit.
    Rollback,
    // A write-ahead log (journal_mode=WAL) with synchronous=NORMAL: a commit appends to the log
    // without syncing it, and the log is synced only when it is copied into the database
    // (checkpoints). A committed transaction survives the process being killed; after a power loss
    // or an operating-system crash the last commits may be missing, never half there. Readers of
    // other connections read while one connection writes. The log ("-wal") and its index ("-shm")
    // stay beside the file while a connection is open. The mode is kept in the file: a file once
    // opened so is a write-ahead-log file for every connection.
    WriteAheadLog,
};

enum class SQLiteIntegrityCheck {
    Quick, // PRAGMA quick_check: structure only, O(size) but cheaper
    Full,  // PRAGMA integrity_check: also indexes against their tables
};

class SQLiteDatabase;

// One step of SQLiteDatabase::openStore() that failed, told to the caller's log.
struct SQLiteStoreFailure {
    enum class Step {
        Open,   // opening or making the file
        Check,  // the integrity check
        SetUp,  // the schema set-up
        Remove, // removing the damaged file, or setting it aside (SQLiteStoreOptions::onDamaged)
    };
    Step step;
    // Whether it failed on the file made again after the first one was found damaged.
    bool recreated;
    const Error& error;
};

// How SQLiteDatabase::openStore() makes a store file ready.
struct SQLiteStoreOptions {
    // See SQLiteDatabase::open().
    std::optional<std::chrono::milliseconds> busyTimeout = std::nullopt;
    // Set right after opening, before the check and the set-up. A file system that cannot keep a
    // write-ahead log leaves the file in its rollback journal (with every commit synced).
    SQLiteJournalMode journalMode = SQLiteJournalMode::Rollback;
    // Run after opening when set; the damage it finds is damage of the file.
    std::optional<SQLiteIntegrityCheck> integrityCheck = std::nullopt;
    // Sets the schema up (pragmas, CREATE ... IF NOT EXISTS) each time the file is opened; may be
    // empty. Runs once per opening: on the new file only, when the old one was found damaged before.
    std::function<Result<void>(SQLiteDatabase&)> setUp = nullptr;
    // Told of each failed step as it happens; may be empty.
    std::function<void(const SQLiteStoreFailure&)> onFailure = nullptr;
    // Told of a damaged file (its path and the damage) in place of removing it, before a new file
    // is made there: it must take the file out of the way with its companions, as
    // SQLiteDatabase::setDamagedFileAside() does, after reading what it wants to keep of it
    // (SQLiteSalvage). An error ends the opening (told as a failed Remove step) and no new file is
    // made. Empty: the damaged file is removed.
    std::function<Result<void>(const std::string& path, const Error& damage)> onDamaged = nullptr;
};

class SQLiteDatabase {
public:
    // Opens (and with SQLiteOpenMode::Create makes) the database at `path`, then reads its schema so
    // that a file that is not a database fails here. `busyTimeout` is how long a statement waits for
    // another connection's lock before failing with a busy error; without one it fails at once. Errors: SQLITE_CANTOPEN for a missing file or
    // folder (or a folder that cannot be made), corruption, busy, and the POSIX error of making the
    // file or folder.
    // Every file SQLite opens (the database and its "-journal", "-wal" and "-shm" companions) goes
    // through the container's gate (ContainerFile): no link followed, no wait on a named pipe, a
    // regular file of one name within 1 GB. What stands at `path` or a companion's name and is no
    // such file fails here, in any mode, with SQLITE_NOTADB (isCorruption(): a store sets it aside
    // and starts afresh) saying what is wrong ("its -wal companion is a named pipe, not a regular
    // file"), also under kFileDamageErrorKey, and the file it found so under kFilePathErrorKey.
    static Result<SQLiteDatabase> open(const std::string& path, SQLiteOpenMode mode = SQLiteOpenMode::Create,
        std::optional<std::chrono::milliseconds> busyTimeout = std::nullopt);

    // Opens the store file at `path` (SQLiteOpenMode::Create), runs the options' integrity check and
    // set-up, and returns the connection. When a step fails with a corruption error (isCorruption(),
    // which includes what is no file of the store's at its path or a companion's, see open()),
    // closes the file, removes it with its companions and does it all once more on a new file. A
    // companion that is no file of the store's is removed (by its name only) before options.onDamaged
    // is told, so that what the database holds can still be read.
    // Errors: the last failure, also told to options.onFailure; a failure other than corruption
    // (busy, full, no permission, a folder that cannot be made) keeps the file untouched.
    static Result<SQLiteDatabase> openStore(const std::string& path, const SQLiteStoreOptions& options);

    // Removes the database file at `path` with its "-journal", "-wal" and "-shm" companions; the
    // ones not there are no error. Requires: no connection to it is open (in this process).
    static Result<void> removeDatabaseFiles(const std::string& path);
    // Sets the damaged database file at `path` aside as DamagedFiles::setAside() does, with the one
    // line it says (store, why, lost), as one copy: what its "-journal", "-wal" and "-shm"
    // companions hold is read into the copy and they are removed (a log left behind would be read
    // into the next file made there; one left beside the copy would be a second copy). A companion
    // that is no file of the store's own (a link, a pipe) is unlinked, never followed. The file's immutable mark is cleared first where the process
    // may. Returns where the file is now; the error of the move when it stays where it is
    // (companions and all). Requires: no connection to it is open (in this process).
    static Result<std::string> setDamagedFileAside(std::string_view store, const std::string& path, std::string_view why,
        std::string_view lost);

    SQLiteDatabase() = default;
    SQLiteDatabase(SQLiteDatabase&& other) noexcept;
    SQLiteDatabase& operator=(SQLiteDatabase&& other) noexcept;
    ~SQLiteDatabase();

    bool isOpen() const { return database_ != nullptr; }
    const std::string& path() const { return path_; }
    // Closes the connection and finalizes the cached statements. Statements made by prepare() that
    // are still alive keep the connection's memory until they are destroyed. Requires: no statement
    // lent by cached() is alive.
    void close();

    // Runs one or more ';'-separated statements without parameters (schema scripts, pragmas).
    Result<void> exec(std::string_view sql);
    // A new statement for one SQL statement, finalized with the object. SQL with more than one
    // statement, or none, is SQLITE_MISUSE.
    Result<SQLiteStatement> prepare(std::string_view sql);
    // The statement for `sql` from the connection's cache (prepared the first time), lent until the
    // returned object goes; keyed by the exact text, so pass fixed SQL with '?' parameters, never
    // text with values in it. While one is lent, asking again for the same text prepares a separate
    // statement, so nested uses never share one.
    Result<SQLiteStatement> cached(std::string_view sql);
    // How many statements the cache holds (each prepared once).
    std::size_t cachedStatementCount() const { return cache_.size(); }

    // The rowid of the last successful INSERT on this connection (0 when none).
    std::int64_t lastInsertRowId() const;
    // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    int changes() const;
    // Whether a transaction is open: changes not committed yet are pending.
    bool isInTransaction() const;

    // PRAGMA user_version: the schema version a service keeps to upgrade older files.
    Result<std::int64_t> userVersion();
    Result<void> setUserVersion(std::int64_t version);
    // Whether a table named `table` exists in the main schema.
    Result<bool> tableExists(std::string_view table);
    // The column names of `table` in order; empty when it does not exist.
    Result<std::vector<std::string>> columnNames(std::string_view table);
    // Runs the check; a result other than "ok" is an SQLITE_CORRUPT error carrying the first problem.
    Result<void> checkIntegrity(SQLiteIntegrityCheck check = SQLiteIntegrityCheck::Quick);
    // Puts the file in `mode` (see SQLiteJournalMode); the mode it is in afterwards, which stays
    // Rollback where the file system cannot keep a write-ahead log. Errors: busy when another
    // connection holds a lock past the busy time-out while the mode changes. Requires: no
    // transaction open.
    Result<SQLiteJournalMode> setJournalMode(SQLiteJournalMode mode);

private:
    friend class SQLiteSalvage;

    struct CachedStatement {
        sqlite3_stmt* statement = nullptr;
        bool lent = false;
    };

    SQLiteDatabase(sqlite3* database, std::string path) : database_(database), path_(std::move(path)) {}
    // Puts SQLite's own opens of every file through the container's gate (once a process).
    static void installFileGate();
    // Reads what the companions of the database that was at `path` hold into `copy`, where it was
    // set aside, and removes them: one copy a store.
    static void foldCompanionsInto(const std::string& path, const std::string& copy);
    Result<sqlite3_stmt*> prepareRaw(std::string_view sql, unsigned flags);
    void closeConnection();

    sqlite3* database_ = nullptr;
    std::string path_;
    // Looked up by string_view, so a caller's literal is not copied into a string for every use.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    // Node-based, so a lent statement's flag stays where it is while other entries come and go.
    std::unordered_map<std::string, CachedStatement, TextHash, std::equal_to<>> cache_;
    SequenceChecker sequenceChecker_;
};

} // namespace platform
