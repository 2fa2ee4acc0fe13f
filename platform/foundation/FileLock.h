#pragma once
// Advisory locks (flock(2)) on open files and folders: how processes sharing one container tell a
// file another live process is using from one an ended process left behind. The kernel lets a lock
// go when the last descriptor holding it closes, so a killed process never leaves one held.
//
// A lock is taken on a descriptor opened by name, and the name may have been removed or replaced
// by another process between the open and the lock: a caller that acts on the name afterwards asks
// namesOpenFile first.
//
// No lock is waited for without end. Another launch of this system holds one only for an instant
// (a load and a save, a set-aside, a commit); a process that holds one longer is stuck or hostile,
// and a launch waits for it lockWait() at most (the same bound for every lock, SQLite's busy
// time-out included), then says in one line which file another process holds and goes on without
// what that lock guards until the next launch, leaving what it holds as it is.
//
// Thread: any; the functions keep no state but the bound.

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace platform {

enum class FileLockKind { Shared, Exclusive };

enum class FileLockWait {
    No,      // fail at once when another descriptor holds a conflicting lock
    Bounded, // wait at most lockWait() for it to be let go
};

// How long a launch waits for a lock another process holds (a few seconds).
std::chrono::milliseconds lockWait();
// Sets the bound for the rest of the process (a test of the lines a held lock gives, which need
// not wait seconds); returns the one it replaces.
std::chrono::milliseconds setLockWaitForTesting(std::chrono::milliseconds wait);

// Takes a lock of `kind` on the open descriptor `fd`, or converts the one it holds. It fails
// (errno EWOULDBLOCK) when another descriptor still holds a conflicting lock after `wait`. An
// interrupted call is retried. Returns whether the lock is held.
bool lockFile(int fd, FileLockKind kind, FileLockWait wait = FileLockWait::No);

// What a line says of `path` when lockFile() gave up on it with FileLockWait::Bounded:
// "another process holds <path> locked".
std::string heldElsewhere(const std::string& path);

// Whether `path`, not followed if it is a link, names the file open at `fd`.
bool namesOpenFile(const std::string& path, int fd);

// A right that one process at a time among those sharing a container holds, such as sending a
// store's data: an exclusive lock on a file of its own (made 0600 when missing), held while the
// object lives. The system lets it go when its process ends, however it ends.
class FileClaim {
public:
    // Takes the claim without waiting: nothing while another process (or another descriptor of
    // this one) holds it. Where the file cannot be made (a full or read-only disk) the claim is
    // granted unguarded: a disk that cannot make a small file cannot keep much else either, and
    // sending is what frees its space. Any thread.
    static std::optional<FileClaim> tryClaim(const std::string& path);

    FileClaim(FileClaim&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileClaim& operator=(FileClaim&& other) noexcept;
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;
    ~FileClaim();

private:
    explicit FileClaim(int fd) : fd_(fd) {}

    int fd_ = -1;
};

} // namespace platform
