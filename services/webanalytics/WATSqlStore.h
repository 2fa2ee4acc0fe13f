#pragma once
// WATSqlStore: one SQLite database file, opened on demand on the shared SQLite layer and checked with
// "PRAGMA quick_check" each time it is opened. It runs as the hit store does, on a write-ahead log
// with synchronous=NORMAL (see SQLiteJournalMode): a commit survives the process being killed, and
// only a power loss or a system crash may take the last commits, never leave half of one. It keeps no tables of its own: whoever owns tables in
// the file listens for kDidOpenDatabaseNotification (posted synchronously on the opening thread) and
// creates or checks them then. The notification's sender is the store.
//
// A file is replaced only when SQLite calls it damaged or no database (at open or in the check): what
// can be read of it is kept in the new file, and the damaged one is set aside beside it with one line
// (platform::DamagedFiles); when it cannot be set aside it stays, unopened, for this launch. Any other
// failure (a lock, no permission) fails this call and leaves the file for a later attempt, so a
// passing problem never costs the numbering the file holds. A write the disk cannot take (full,
// read-only, forbidden) is said once a launch for all of web analytics (platform::StoreFaults, under
// WATDataStoreImpl::kStoreName), and from then on the file is not opened again in that launch.
//
// A file marked immutable (chattr +i) is unmarked before it is opened or deleted. Unmarking needs
// the privilege CAP_LINUX_IMMUTABLE: without it the opening fails with one line and the file is
// left as it is, as for any other failure that is not damage.
//
// Table names are formatted into SQL text, so they must be plain identifiers; anything else is refused.
//
// Thread: WATThread (the connection is bound to the sequence that opens it); the last owner may let
// go on any thread.

#include "platform/core/Result.h"
#include "platform/sqlite/SQLiteDatabase.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class WATSqlStore : public std::enable_shared_from_this<WATSqlStore> {
public:
    static constexpr const char* kDidOpenDatabaseNotification = "WATSqlStoreDidOpenDatabaseNotification";
    static constexpr const char* kDatabaseName = "rirezizivodarar-aux-v4.sql";
    // SQLite's result codes as executeSql answers them.
    static constexpr int kOK = 0, kError = 1, kRow = 100, kDone = 101;

    // The process's store on kDatabaseName in the Library directory.
    static std::shared_ptr<WATSqlStore> sharedInstance();
    // The Library directory of the application's container.
    static std::string databaseDirectoryPath();
    // Nothing (with an error log) for an empty name or directory.
    static std::shared_ptr<WATSqlStore> storeWithDatabaseName(const std::string& name, const std::string& directory);
    // Whether `name` may be formatted into SQL: [A-Za-z_][A-Za-z0-9_]*.
    static bool isPlainIdentifier(std::string_view name);

    WATSqlStore(std::string name, std::string path);
    WATSqlStore(const WATSqlStore&) = delete;
    WATSqlStore& operator=(const WATSqlStore&) = delete;

    const std::string& databaseName() const { return databaseName_; }
    const std::string& databasePath() const { return databasePath_; }
    // Whether this store set a damaged file aside in this process (and said so).
    bool hasSetAFileAside() const { return setAFileAside_; }
    // The open connection, or null while closed.
    platform::SQLiteDatabase* database() { return database_.isOpen() ? &database_ : nullptr; }
    // The message of the last failure of this store, if any.
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }

    // Opens the database unless it is open and its file still there; see openAndValidateDatabase().
    bool ensureOpenDatabase();
    // Opens and checks the file, making it again when it is damaged (SQLiteDatabase::openStore()),
    // then posts kDidOpenDatabaseNotification. False, logged, when it cannot be opened.
    bool openAndValidateDatabase();
    void closeDatabase();
    // Closes the connection and removes the file (unmarked first) with its companions. True when
    // there was no file or it is gone; false, logged, when it could not be removed.
    bool closeAndDeleteDatabase();

    // The cached statement for `sql` (opening the database first); lent until the result goes.
    platform::Result<platform::SQLiteStatement> statementForQuery(std::string_view sql);
    // Runs one statement once, uncached: kDone when it completed, kRow when it gave a row, kOK for an
    // empty text, kError when the database cannot be opened, else SQLite's error code.
    int executeSql(std::string_view sql);
    bool tableExists(std::string_view name);
    std::uint64_t rowCountForTableWithName(std::string_view name);
    // A missing table counts as dropped.
    bool dropTableWithName(std::string_view name);

    // Says `error` once a launch when it is a write the disk cannot take; whether it was one.
    bool reportStorageFault(const platform::Error& error) const;
    // Whether the reason the file is not open was said already (so nothing more is said or tried).
    bool hasSaidWhyItIsClosed() const;

private:
    // Whether `error` says the file is damaged; remembers its message either way.
    bool noteFailure(const platform::Error& error);
    // Clears the file's immutable mark, if it has one. False, logged, when its flags cannot be read
    // or the mark cannot be cleared.
    bool unlockDatabaseFile();

    const std::string databaseName_;
    const std::string databasePath_;
    platform::SQLiteDatabase database_;
    std::optional<std::string> errorMessage_;
    // A damaged file that could not be set aside: not opened again in this launch.
    bool damagedLeft_ = false;
    bool setAFileAside_ = false;
};
