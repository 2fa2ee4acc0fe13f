#pragma once
// FaultInjectingVFS: an SQLite VFS over the default one that makes chosen writes or syncs fail, for
// tests of what a store does when the disk fails or fills under it. While the object lives it is
// SQLite's default VFS, so every connection opened in that time (through the SQLite layer as usual)
// goes through it; connections opened before keep the real one.
//
//   FaultInjectingVFS vfs;
//   SQLiteDatabase db = SQLiteDatabase::open(path).value();
//   vfs.failNth(FaultInjectingVFS::Operation::Write, 3, SQLITE_FULL);
//   ... the third write from now fails as a full disk would ...
//
// Each operation counts its calls on every file (database, journal, WAL) from the moment it was
// armed. A fault fails one call, or with Persistence::Sticky that call and every later one, as a
// disk that stays full. Requires: every connection opened under it is closed before it goes.
//
// Thread: any; the counters are shared by all connections.

#include <functional>
#include <mutex>

#include <sqlite3.h>

namespace platform::testing {

class FaultInjectingVFS {
public:
    enum class Operation { Write, Sync };
    enum class Persistence { Once, Sticky };

    FaultInjectingVFS();
    ~FaultInjectingVFS();
    FaultInjectingVFS(const FaultInjectingVFS&) = delete;
    FaultInjectingVFS& operator=(const FaultInjectingVFS&) = delete;

    // The `nth` call of `operation` from now (1: the next one) returns `code`, an SQLite result
    // code such as SQLITE_IOERR_WRITE, SQLITE_IOERR_FSYNC or SQLITE_FULL, without touching the file.
    void failNth(Operation operation, int nth, int code, Persistence persistence = Persistence::Once);
    // Disarms every fault; later calls reach the disk.
    void clearFaults();
    // Calls of `operation` since the object was made, failed ones included.
    int calls(Operation operation) const;
    // How many calls were failed so far.
    int failures() const;
    // Called on the writing thread after each write has reached its file, with the writes counted
    // so far: a test can stop the process right there, between two writes of one transaction.
    void setAfterWrite(std::function<void(int writes)> observer);

    // Used by the shim's callbacks: whether this call of `operation` fails, and with which code.
    int intercept(Operation operation);
    void wrote();
    sqlite3_vfs* underlying() const { return underlying_; }

private:
    struct Fault {
        int remaining = 0; // calls until the failing one; 0 when disarmed
        int code = SQLITE_OK;
        bool sticky = false;
        bool tripped = false;
        int calls = 0;
    };

    Fault& fault(Operation operation) { return operation == Operation::Write ? write_ : sync_; }

    sqlite3_vfs vfs_{};
    sqlite3_vfs* underlying_ = nullptr;
    mutable std::mutex mutex_;
    Fault write_;
    Fault sync_;
    int failures_ = 0;
    std::function<void(int)> afterWrite_;
};

} // namespace platform::testing
