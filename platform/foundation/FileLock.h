#pragma once
// Advisory locks (flock(2)) on open files and folders: how processes sharing one container tell a
// file another live process is using from one an ended process left behind. The kernel lets a lock
// go when the last descriptor holding it closes, so a killed process never leaves one held.
//
// A lock is taken on a descriptor opened by name, and the name may have been removed or replaced
// by another process between the open and the lock: a caller that acts on the name afterwards asks
// namesOpenFile first.
//
// Two kinds of use:
// - A claim (FileClaim, a file being written or sent): taken without waiting and held while its
//   object lives; it keeps out every other descriptor, those of this process included, so two
//   threads never take one file for their own. lockFile() with FileLockWait::No.
// - A lock waited for (FileLock): held for an instant around a change (a load and a save, a
//   set-aside, marks raised). Another launch of this system holds one only for an instant; a
//   process that holds one longer is stuck or hostile. One rule for every such lock of the system,
//   SQLite's busy time-out included: a lock another process holds costs a launch one wait of
//   lockWait() at most, once for the launch, and one line naming the file (said by the caller, on
//   the take that waited); every later take of that file in the launch gives up at once, and the
//   next launch tries again. Threads of one process meet at an in-process lock first, so the file
//   lock is taken once per process, and a thread that holds it already goes on under it: no
//   process ever waits on a lock it holds itself through another descriptor.
//
// Thread: any.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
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
// interrupted call is retried. Returns whether the lock is held. The descriptor's own lock, with no
// memory of the launch and no meeting of threads: for claims; a lock that is waited for is a
// FileLock.
bool lockFile(int fd, FileLockKind kind, FileLockWait wait = FileLockWait::No);

// What a line says of `path` when lockFile() gave up on it with FileLockWait::Bounded:
// "another process holds <path> locked".
std::string heldElsewhere(const std::string& path);

// Whether `path`, not followed if it is a link, names the file open at `fd`.
bool namesOpenFile(const std::string& path, int fd);

// A lock of one file or folder held by this process, for one thread, while the object lives (see
// above):
//
//   FileLock lock = FileLock::take(fd, FileLockKind::Exclusive);
//   if (lock.saysHeldElsewhere())
//       Log::error(store, heldElsewhere(path) + "; ... until the next launch");   // once a launch
//   if (!lock.held())
//       return ... go on without what it guards
//   ... change the file; the lock goes with the object
//
// The object keeps a copy of the descriptor (the same open file), so the caller may close `fd` at any
// time; letting go unlocks that open file.
class FileLock {
public:
    enum class Outcome {
        // This thread holds it: taken now, or held already by this thread (the take is nested in
        // the one that holds it, and goes on under its kind).
        Held,
        // Another process held it past lockWait(), in this take or an earlier one of the launch.
        HeldElsewhere,
        // It could not be asked for (error()), or another thread of this process kept it past twice
        // the bound (EDEADLK): nothing to say of another process.
        Failed,
    };

    // Takes the lock of `kind` on the file open at `fd`: first from this process's other threads
    // (waited for while they hold it), then, unless this process holds it already, from other
    // processes, waited for lockWait() at most once a launch.
    static FileLock take(int fd, FileLockKind kind);

    // Records that another process held the file at `path` past the bound, for a lock taken by
    // another layer (SQLite's record locks); true the first time in the launch, when the caller
    // says it. Nothing is recorded when `path` cannot be reached.
    static bool recordHeldElsewhere(const std::string& path);
    // Whether another process held the file at `path` past the bound earlier in the launch: a
    // lock of it is given up at once.
    static bool wasHeldElsewhere(const std::string& path);
    // Forgets what the launch met, as the next launch starts: for tests that play several launches
    // in one process. SharedInstances::resetAll() does it too. Locks held stay held.
    static void forgetForNextLaunch();

    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Lets it go, unless an outer take of this thread still holds it.
    ~FileLock();

    Outcome outcome() const { return outcome_; }
    bool held() const { return outcome_ == Outcome::Held; }
    bool heldElsewhere() const { return outcome_ == Outcome::HeldElsewhere; }
    // Whether this take waited out the bound: the one take of the launch whose caller says so.
    bool saysHeldElsewhere() const { return firstHeldElsewhere_; }
    // The errno of a take that Failed; EWOULDBLOCK for one held elsewhere.
    int error() const { return error_; }

    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        auto operator<=>(const Identity&) const = default;
    };

private:
    void letGo();

    Outcome outcome_ = Outcome::Failed;
    bool firstHeldElsewhere_ = false;
    int error_ = 0;
    // Set while this object counts in its file's hold (Held).
    std::optional<Identity> identity_;
};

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
