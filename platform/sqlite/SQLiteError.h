#pragma once
// Errors of the SQLite layer. Every failure the engine reports becomes a platform::Error in
// kSQLiteErrorDomain whose code is SQLite's extended result code (SQLITE_CONSTRAINT_UNIQUE,
// SQLITE_IOERR_WRITE, ...) and whose description is the engine's own message for it. The SQL text
// of the statement that failed, when there was one, is kept under kSQLiteStatementErrorKey (values
// are always bound, so it holds no data). A failure to read or write the file carries its system
// cause (ENOSPC behind a full disk, EROFS behind a read-only one) under kUnderlyingErrorKey, as file
// errors do, so StoreFaults tells a full or read-only store from any other failure. A lock that
// another process (not a connection of this one) still held when the busy time-out ran out carries
// EWOULDBLOCK there: a store goes on without its file until the next launch (StoreFaults), and
// every later statement on the file in the launch, of any connection, gives up at once (as every
// lock another process held past its bound, platform::FileLock) rather than wait again for a
// process that does not let go. A lock met where waiting would never end (two connections each
// waiting for the other) fails at once and carries no such cause: the caller tries again.
//
// Callers decide what to do by kind, not by code: a corrupt file is deleted and made again, a busy
// one is tried again later, a full disk waits; everything else is reported. Keeping these apart
// matters: deleting a store because it was merely locked loses what it held.

#include "platform/core/Error.h"

#include <chrono>
#include <climits>
#include <compare>
#include <string>
#include <string_view>

struct sqlite3;

namespace platform {

inline constexpr const char* kSQLiteErrorDomain = "SQLiteErrorDomain";
inline constexpr const char* kSQLiteStatementErrorKey = "SQLiteStatement";

// The error for extended result code `code`, worded by `database`'s last message when it has one
// (it may be null) and by SQLite's generic text otherwise.
Error sqliteError(int code, sqlite3* database, std::string_view sql = {});

// What the busy handler of a connection with a busy time-out waits for: the database file and the
// bound.
struct SQLiteBusyWait {
    std::string path;
    std::chrono::milliseconds bound;
    auto operator<=>(const SQLiteBusyWait&) const = default;
};
// The handler's argument for `path` and `bound`, kept for the life of the process.
const SQLiteBusyWait* sqliteBusyWaitFor(const std::string& path, std::chrono::milliseconds bound);
// The busy handler of a connection with a busy time-out (`wait`, a SQLiteBusyWait): asks SQLite to
// try again until the bound has passed since the first try, then gives up and marks the thread's
// next busy error as one that ran out. A file another process held past the bound earlier in the
// launch (platform::FileLock) is not waited for again: the handler gives up at once, and the error
// says so as after the wait. For SQLiteDatabase.
int sqliteBusyWait(void* wait, int count);

// Whether a process other than this one holds a record lock (fcntl(2); flock(2) locks, which never
// stand in SQLite's way, are not counted), any (LockHeld::Any) or a write lock
// (LockHeld::Write) on bytes `first` to `last` of the file at `path`. Read from /proc/locks: a
// descriptor opened to ask would, once closed, drop every lock this process holds on the file, a
// connection's of this process included. For SQLiteDatabase.
enum class LockHeld { Any, Write };
// The path of the file SQLite names `name` (sqlite3_db_filename's answer): a database beneath the
// container's root is given to SQLite by a short name of its own (see SQLiteDatabase.cpp), which
// only this reads back.
std::string sqliteFilePath(const char* name);
bool lockedByAnotherProcess(const std::string& path, LockHeld held, long long first = 0, long long last = LLONG_MAX);

// SQLITE_CORRUPT or SQLITE_NOTADB (any extended form): the file is damaged or is no database. The
// only errors after which removing the file is right.
bool isCorruption(const Error& error);
// SQLITE_BUSY or SQLITE_LOCKED: a lock held elsewhere (by another connection, or by a statement of
// this one still reading) did not go within the busy time-out. Nothing is wrong with the file; try
// again later.
bool isBusy(const Error& error);
// SQLITE_FULL: the disk (or the file size limit) is full. The transaction was rolled back.
bool isFull(const Error& error);
// SQLITE_CONSTRAINT: a UNIQUE, NOT NULL, CHECK or foreign key rule refused the change.
bool isConstraintViolation(const Error& error);

} // namespace platform
