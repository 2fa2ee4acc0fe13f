#include "platform/sqlite/SQLiteError.h"

#include "platform/core/SharedDefault.h"
#include "platform/foundation/FileLock.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace platform {
namespace {

// The primary result code of an error of this domain; -1 for errors of other domains.
int primaryCode(const Error& error)
{
    if (error.domain() != kSQLiteErrorDomain)
        return -1;
    return static_cast<int>(error.code() & 0xff);
}

using BusyClock = std::chrono::steady_clock;

// When this thread's statement first met the lock it now waits for, and whether its wait ran to the
// bound. A connection is used by one thread at a time, and the error of a statement whose busy
// handler gave up is made on the thread that ran it, right after.
thread_local BusyClock::time_point busyWaitStarted;
thread_local bool busyWaitRanOut = false;

// The system's cause of a failure to read or write the file, as errno: what the engine's file layer
// met (a full disk behind "disk I/O error", a read-only file system behind "unable to open"), what
// a full or read-only database means when the engine names no errno, or a lock another process kept
// for the whole busy time-out (`ranOut`).
int systemCause(int code, sqlite3* database, bool ranOut)
{
    const int primary = code & 0xff;
    if (primary == SQLITE_BUSY && (code == SQLITE_BUSY || code == SQLITE_BUSY_RECOVERY)) {
        // A connection of this process kept past the wait (one stuck in a transaction a full disk
        // will not let commit) is no other process's lock: the store tries again later.
        const char* name = database ? sqlite3_db_filename(database, "main") : nullptr;
        if (!ranOut || !name || !*name)
            return 0;
        const std::string path = sqliteFilePath(name);
        // Met before in this launch: the busy handler gave up at once, whoever holds it now.
        if (FileLock::wasHeldElsewhere(path))
            return EWOULDBLOCK;
        const bool elsewhere
            = lockedByAnotherProcess(path, LockHeld::Any) || lockedByAnotherProcess(path + "-shm", LockHeld::Write);
        // Waited for once a launch, as every lock: every later wait on the file gives up at once.
        if (elsewhere)
            (void)FileLock::recordHeldElsewhere(path);
        return elsewhere ? EWOULDBLOCK : 0;
    }
    if (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN && primary != SQLITE_FULL && primary != SQLITE_READONLY)
        return 0;
    if (const int err = database && sqlite3_extended_errcode(database) == code ? sqlite3_system_errno(database) : 0; err != 0)
        return err;
    if (primary == SQLITE_FULL)
        return ENOSPC;
    if (primary == SQLITE_READONLY)
        return EROFS;
    return 0;
}

} // namespace

Error sqliteError(int code, sqlite3* database, std::string_view sql)
{
    // sqlite3_errmsg describes the connection's most recent failure, which is this one only when the
    // codes agree (a failed commit followed by an automatic rollback, for example, may differ).
    std::string message = database && sqlite3_extended_errcode(database) == code ? sqlite3_errmsg(database)
                                                                                  : sqlite3_errstr(code);
    Dictionary info{{kLocalizedDescriptionKey, std::move(message)}};
    if (!sql.empty())
        info.set(kSQLiteStatementErrorKey, std::string(sql));
    const bool ranOut = std::exchange(busyWaitRanOut, false);
    if (const int err = systemCause(code, database, ranOut); err != 0)
        info.set(kUnderlyingErrorKey,
            Dictionary{{"domain", kPOSIXErrorDomain}, {"code", err}, {"description", std::string(std::strerror(err))}});
    return Error(kSQLiteErrorDomain, code, std::move(info));
}

const SQLiteBusyWait* sqliteBusyWaitFor(const std::string& path, std::chrono::milliseconds bound)
{
    // Kept for the process: SQLite may call a handler of a connection closed while a statement made
    // from it lives on. A process opens few files, each with one bound.
    static NeverDestroyed<std::mutex> mutex;
    static NeverDestroyed<std::set<SQLiteBusyWait>> waits;
    std::lock_guard guard(*mutex);
    return &*waits->insert(SQLiteBusyWait{path, bound}).first;
}

int sqliteBusyWait(void* wait, int count)
{
    const SQLiteBusyWait& busy = *static_cast<const SQLiteBusyWait*>(wait);
    const BusyClock::time_point now = BusyClock::now();
    if (count == 0) {
        busyWaitStarted = now;
        busyWaitRanOut = false;
        // Another process held it past the bound earlier in the launch: not waited for again.
        if (FileLock::wasHeldElsewhere(busy.path)) {
            busyWaitRanOut = true;
            return 0;
        }
    }
    const std::chrono::milliseconds bound = busy.bound;
    const BusyClock::duration left = busyWaitStarted + bound - now;
    if (left <= BusyClock::duration::zero()) {
        busyWaitRanOut = true;
        return 0;
    }
    // Often at first (another launch commits within moments), then every 50 ms.
    const auto pause = std::chrono::milliseconds(1 << std::min(count, 6));
    std::this_thread::sleep_for(std::min<BusyClock::duration>(std::min(pause, std::chrono::milliseconds(50)), left));
    return 1;
}

bool lockedByAnotherProcess(const std::string& path, LockHeld held, long long first, long long last)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev), static_cast<unsigned long long>(info.st_ino));
    const std::string self = std::to_string(::getpid());
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, id, start, end;
        fields >> number >> kind;
        // SQLite's locks are record locks: a flock(2) lock ("FLOCK") never stands in their way, and
        // a lock asked for and waited on ("->") is not held.
        if (kind != "POSIX" && kind != "OFDLCK")
            continue;
        fields >> advisory >> access >> pid >> id >> start >> end;
        if (id != file || pid == self || (held == LockHeld::Write && access != "WRITE"))
            continue;
        const long long from = std::strtoll(start.c_str(), nullptr, 10);
        const long long to = end == "EOF" ? LLONG_MAX : std::strtoll(end.c_str(), nullptr, 10);
        if (from <= last && to >= first)
            return true;
    }
    return false;
}

bool isCorruption(const Error& error)
{
    int code = primaryCode(error);
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

bool isBusy(const Error& error)
{
    int code = primaryCode(error);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

bool isFull(const Error& error) { return primaryCode(error) == SQLITE_FULL; }

bool isConstraintViolation(const Error& error) { return primaryCode(error) == SQLITE_CONSTRAINT; }

} // namespace platform
