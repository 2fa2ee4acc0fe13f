/*
 * Puts a thin layer between SQLite and its default VFS that forwards calls to the real one and can
 * make a chosen write or sync return an error instead. SQLite calls the free functions below
 * through two tables: the VFS itself, filled in by the constructor, and kShimMethods, which
 * shimOpen attaches to each opened file. Both lead back to the FaultInjectingVFS object, through
 * pAppData or the file's owner. Only shimWrite and shimSync consult intercept(), which counts the
 * call and decides its result. One mutex guards the counters, the armed faults and the write
 * observer, because all connections share them.
 */
#include "tests/support/FaultInjectingVFS.h"

#include <cassert>

namespace platform::testing {
namespace {

// A file of the shim: SQLite allocates szOsFile bytes, this header followed by the real file.
struct ShimFile {
    // Must stay the first member: SQLite passes a pointer to it, and shim() casts that back to the
    // whole ShimFile.
    sqlite3_file base;
    // File callbacks receive only the file, not the VFS, so the way back to the counters is kept
    // here.
    FaultInjectingVFS* owner;
    // Points just past this header in the same SQLite allocation, so it is never freed on its own.
    sqlite3_file* real;
};

ShimFile* shim(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file); }
sqlite3_file* real(sqlite3_file* file) { return shim(file)->real; }
FaultInjectingVFS* owner(sqlite3_vfs* vfs) { return static_cast<FaultInjectingVFS*>(vfs->pAppData); }
sqlite3_vfs* underlying(sqlite3_vfs* vfs) { return owner(vfs)->underlying(); }

int shimClose(sqlite3_file* file)
{
    int code = real(file)->pMethods->xClose(real(file));
    file->pMethods = nullptr;
    return code;
}

int shimRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
}

int shimWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    // An injected failure returns before the file is touched and before wrote(), so the observer
    // does not run for it.
    if (int code = shim(file)->owner->intercept(FaultInjectingVFS::Operation::Write); code != SQLITE_OK)
        return code;
    const int code = real(file)->pMethods->xWrite(real(file), buffer, amount, offset);
    shim(file)->owner->wrote();
    return code;
}

int shimTruncate(sqlite3_file* file, sqlite3_int64 size) { return real(file)->pMethods->xTruncate(real(file), size); }

int shimSync(sqlite3_file* file, int flags)
{
    // An injected failure skips the real sync, but what earlier writes put in the file stays
    // there.
    if (int code = shim(file)->owner->intercept(FaultInjectingVFS::Operation::Sync); code != SQLITE_OK)
        return code;
    return real(file)->pMethods->xSync(real(file), flags);
}

int shimFileSize(sqlite3_file* file, sqlite3_int64* size) { return real(file)->pMethods->xFileSize(real(file), size); }
int shimLock(sqlite3_file* file, int level) { return real(file)->pMethods->xLock(real(file), level); }
int shimUnlock(sqlite3_file* file, int level) { return real(file)->pMethods->xUnlock(real(file), level); }

int shimCheckReservedLock(sqlite3_file* file, int* reserved)
{
    return real(file)->pMethods->xCheckReservedLock(real(file), reserved);
}

int shimFileControl(sqlite3_file* file, int op, void* argument)
{
    return real(file)->pMethods->xFileControl(real(file), op, argument);
}

int shimSectorSize(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }

int shimDeviceCharacteristics(sqlite3_file* file)
{
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
}

int shimShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory)
{
    return real(file)->pMethods->xShmMap(real(file), region, size, extend, memory);
}

int shimShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}

void shimShmBarrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }

int shimShmUnmap(sqlite3_file* file, int deleteFlag) { return real(file)->pMethods->xShmUnmap(real(file), deleteFlag); }

int shimFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer)
{
    return real(file)->pMethods->xFetch(real(file), offset, amount, pointer);
}

int shimUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer)
{
    return real(file)->pMethods->xUnfetch(real(file), offset, pointer);
}

// The entries are positional and must follow the order of sqlite3_io_methods. Version 3 tells
// SQLite that the shared memory methods (version 2) and the fetch methods (version 3) are present,
// so WAL and memory mapping remain usable. The table is shared by all files; what differs per file
// is in ShimFile.
const sqlite3_io_methods kShimMethods = {
    3,
    shimClose,
    shimRead,
    shimWrite,
    shimTruncate,
    shimSync,
    shimFileSize,
    shimLock,
    shimUnlock,
    shimCheckReservedLock,
    shimFileControl,
    shimSectorSize,
    shimDeviceCharacteristics,
    shimShmMap,
    shimShmLock,
    shimShmBarrier,
    shimShmUnmap,
    shimFetch,
    shimUnfetch,
};

int shimOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    ShimFile* opened = shim(file);
    opened->owner = owner(vfs);
    opened->real = reinterpret_cast<sqlite3_file*>(opened + 1);
    // The real VFS is passed itself, not the shim, as it may read its own pAppData.
    int code = underlying(vfs)->xOpen(underlying(vfs), name, opened->real, flags, outFlags);
    // SQLite calls xClose only on a file whose methods are set: leave them unset when the real open
    // left its own unset.
    opened->base.pMethods = opened->real->pMethods ? &kShimMethods : nullptr;
    // The shim passes every method through, so the real file must have them all.
    assert(!opened->real->pMethods || opened->real->pMethods->iVersion >= 3);
    return code;
}

// A directory sync asked for here happens inside the real VFS, so it does not pass shimSync and is
// neither counted nor failed.
int shimDelete(sqlite3_vfs* vfs, const char* name, int syncDirectory)
{
    return underlying(vfs)->xDelete(underlying(vfs), name, syncDirectory);
}

int shimAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result)
{
    return underlying(vfs)->xAccess(underlying(vfs), name, flags, result);
}

int shimFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
{
    return underlying(vfs)->xFullPathname(underlying(vfs), name, size, out);
}

void* shimDlOpen(sqlite3_vfs* vfs, const char* name) { return underlying(vfs)->xDlOpen(underlying(vfs), name); }

void shimDlError(sqlite3_vfs* vfs, int size, char* message)
{
    underlying(vfs)->xDlError(underlying(vfs), size, message);
}

// Returns a pointer to a function taking nothing and returning void, the type SQLite gives xDlSym.
void (*shimDlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void)
{
    return underlying(vfs)->xDlSym(underlying(vfs), library, symbol);
}

void shimDlClose(sqlite3_vfs* vfs, void* library) { underlying(vfs)->xDlClose(underlying(vfs), library); }

int shimRandomness(sqlite3_vfs* vfs, int size, char* out)
{
    return underlying(vfs)->xRandomness(underlying(vfs), size, out);
}

int shimSleep(sqlite3_vfs* vfs, int microseconds) { return underlying(vfs)->xSleep(underlying(vfs), microseconds); }

int shimCurrentTime(sqlite3_vfs* vfs, double* now) { return underlying(vfs)->xCurrentTime(underlying(vfs), now); }

int shimGetLastError(sqlite3_vfs* vfs, int size, char* message)
{
    return underlying(vfs)->xGetLastError(underlying(vfs), size, message);
}

int shimCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now)
{
    return underlying(vfs)->xCurrentTimeInt64(underlying(vfs), now);
}

} // namespace

FaultInjectingVFS::FaultInjectingVFS()
{
    // Must come before the registration below: afterwards the default would be this VFS, and each
    // call would forward to itself.
    underlying_ = sqlite3_vfs_find(nullptr);
    assert(underlying_ && underlying_->iVersion >= 2);
    // Version 2 adds xCurrentTimeInt64; the system call members of version 3 are not offered.
    vfs_.iVersion = 2;
    // SQLite allocates this many bytes per file, so it must cover the header and the real VFS's
    // own file structure behind it.
    vfs_.szOsFile = static_cast<int>(sizeof(ShimFile)) + underlying_->szOsFile;
    vfs_.mxPathname = underlying_->mxPathname;
    vfs_.zName = "ze-fault-injecting";
    vfs_.pAppData = this;
    vfs_.xOpen = shimOpen;
    vfs_.xDelete = shimDelete;
    vfs_.xAccess = shimAccess;
    vfs_.xFullPathname = shimFullPathname;
    vfs_.xDlOpen = shimDlOpen;
    vfs_.xDlError = shimDlError;
    vfs_.xDlSym = shimDlSym;
    vfs_.xDlClose = shimDlClose;
    vfs_.xRandomness = shimRandomness;
    vfs_.xSleep = shimSleep;
    vfs_.xCurrentTime = shimCurrentTime;
    vfs_.xGetLastError = shimGetLastError;
    vfs_.xCurrentTimeInt64 = shimCurrentTimeInt64;
    // SQLite keeps this pointer rather than a copy, so vfs_ must stay at its address until the
    // destructor unregisters it. The 1 makes it the default.
    sqlite3_vfs_register(&vfs_, 1);
}

FaultInjectingVFS::~FaultInjectingVFS()
{
    // The VFS registered first becomes the default again.
    sqlite3_vfs_unregister(&vfs_);
}

// Arming replaces an earlier fault of the same operation and leaves the other operation's alone.
// The call count is not reset. SQLITE_OK cannot be injected, since the shims take it to mean "go
// on".
void FaultInjectingVFS::failNth(Operation operation, int nth, int code, Persistence persistence)
{
    assert(nth >= 1 && code != SQLITE_OK);
    std::lock_guard lock(mutex_);
    Fault& armed = fault(operation);
    armed.remaining = nth;
    armed.code = code;
    armed.sticky = persistence == Persistence::Sticky;
    armed.tripped = false;
}

void FaultInjectingVFS::clearFaults()
{
    std::lock_guard lock(mutex_);
    // Zeroing remaining cancels a fault still counting down; clearing tripped ends a sticky one
    // already failing. The call and failure counts are kept.
    for (Fault* armed : {&write_, &sync_}) {
        armed->remaining = 0;
        armed->tripped = false;
    }
}

int FaultInjectingVFS::calls(Operation operation) const
{
    std::lock_guard lock(mutex_);
    return operation == Operation::Write ? write_.calls : sync_.calls;
}

int FaultInjectingVFS::failures() const
{
    std::lock_guard lock(mutex_);
    return failures_;
}

// An empty function turns the notifications off. A write that has already copied the old observer
// may still call it once after this returns.
void FaultInjectingVFS::setAfterWrite(std::function<void(int writes)> observer)
{
    std::lock_guard lock(mutex_);
    afterWrite_ = std::move(observer);
}

void FaultInjectingVFS::wrote()
{
    std::function<void(int)> observer;
    int writes = 0;
    {
        std::lock_guard lock(mutex_);
        // Copied so that it can run after the lock is released; it may then call calls() or
        // failures() without deadlocking on the mutex.
        observer = afterWrite_;
        // Includes failed writes, and any that other threads have begun since this one was
        // counted.
        writes = write_.calls;
    }
    // Outside the lock: the observer may stop the process, and other threads' writes must not be
    // left waiting on the lock when it does.
    if (observer)
        observer(writes);
}

int FaultInjectingVFS::intercept(Operation operation)
{
    std::lock_guard lock(mutex_);
    Fault& armed = fault(operation);
    ++armed.calls;
    // With nth = 3, remaining goes 3, 2, 1 over two calls that succeed, and the third brings it to
    // 0 and fails. After that it stays 0, so a later call fails only if the fault is sticky and
    // tripped.
    if (armed.remaining > 0 && --armed.remaining == 0)
        armed.tripped = true;
    else if (!(armed.tripped && armed.sticky))
        return SQLITE_OK;
    // A one-time fault is spent here, while a sticky one stays tripped until clearFaults() or a
    // new failNth().
    if (!armed.sticky)
        armed.tripped = false;
    // One total for writes and syncs together, unlike the calls counted per operation.
    ++failures_;
    return armed.code;
}

} // namespace platform::testing
