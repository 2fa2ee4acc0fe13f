#include "platform/sqlite/SQLiteError.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {
namespace {

// The primary result code of an error of this domain; -1 for errors of other domains.
int primaryCode(const Error& error)
{
    if (error.domain() != kSQLiteErrorDomain)
        return -1;
    return static_cast<int>(error.code() & 0xff);
}

// The system's cause of a failure to read or write the file, as errno: what the engine's file layer
// met (a full disk behind "disk I/O error", a read-only file system behind "unable to open"), or
// what a full or read-only database means when the engine names no errno.
int systemCause(int code, sqlite3* database)
{
    const int primary = code & 0xff;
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
    if (const int err = systemCause(code, database); err != 0)
        info.set(kUnderlyingErrorKey,
            Dictionary{{"domain", kPOSIXErrorDomain}, {"code", err}, {"description", std::string(std::strerror(err))}});
    return Error(kSQLiteErrorDomain, code, std::move(info));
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
