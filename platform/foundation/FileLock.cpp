#include "platform/foundation/FileLock.h"

#include "platform/core/SharedDefault.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/ContainerFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Long enough for another launch to finish what it does under a lock on a slow disk; short enough
// that a process holding one for ever costs a launch little.
constexpr std::chrono::milliseconds kLockWait{3000};

std::atomic<std::chrono::milliseconds::rep> lockWaitMilliseconds{kLockWait.count()};

bool tryLock(int fd, int operation)
{
    int result;
    do
        result = ::flock(fd, operation | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// This process's hold of one file's lock: the thread that holds it, how many of its takes are
// nested, and the descriptor the file lock is held through.
struct Hold {
    std::thread::id owner;
    int depth = 0;
    int fd = -1;
    // Takes of other threads waiting for it: the entry stays while any does.
    int waiting = 0;
};

struct Locks {
    std::mutex mutex;
    std::condition_variable released;
    std::map<FileLock::Identity, Hold> holds;
    // Files another process held past the bound in this launch.
    std::set<FileLock::Identity> elsewhere;
};

Locks& locks()
{
    // Never destroyed: a service's thread may still take a lock while the process exits.
    static NeverDestroyed<Locks> state;
    static const bool registered = SharedInstances::add([] { FileLock::forgetForNextLaunch(); });
    (void)registered;
    return *state;
}

void dropIfIdle(Locks& state, const FileLock::Identity& identity)
{
    const auto found = state.holds.find(identity);
    if (found != state.holds.end() && found->second.depth == 0 && found->second.waiting == 0)
        state.holds.erase(found);
}

std::optional<FileLock::Identity> identityOf(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileLock::Identity{status.st_dev, status.st_ino};
}

} // namespace

std::chrono::milliseconds lockWait() { return std::chrono::milliseconds(lockWaitMilliseconds.load()); }

std::chrono::milliseconds setLockWaitForTesting(std::chrono::milliseconds wait)
{
    return std::chrono::milliseconds(lockWaitMilliseconds.exchange(wait.count()));
}

bool lockFile(int fd, FileLockKind kind, FileLockWait wait)
{
    const int operation = kind == FileLockKind::Shared ? LOCK_SH : LOCK_EX;
    if (tryLock(fd, operation))
        return true;
    if (errno != EWOULDBLOCK || wait == FileLockWait::No)
        return false;
    // flock has no time-out of its own: the lock is asked for again, at first often (another
    // launch lets go within moments), then every 50 ms, until the bound.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + lockWait();
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        const Clock::duration left = until - Clock::now();
        if (left <= Clock::duration::zero()) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
        if (tryLock(fd, operation))
            return true;
        if (errno != EWOULDBLOCK)
            return false;
    }
}

std::string heldElsewhere(const std::string& path) { return "another process holds " + path + " locked"; }

bool namesOpenFile(const std::string& path, int fd)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

FileLock FileLock::take(int fd, FileLockKind kind)
{
    FileLock lock;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        lock.error_ = errno;
        return lock;
    }
    const Identity identity{status.st_dev, status.st_ino};
    Locks& state = locks();
    std::unique_lock guard(state.mutex);
    const auto elsewhere = [&] { return state.elsewhere.contains(identity); };
    const auto heldElsewhereBefore = [&] {
        lock.outcome_ = Outcome::HeldElsewhere;
        lock.error_ = EWOULDBLOCK;
        return std::move(lock);
    };
    if (elsewhere())
        return heldElsewhereBefore();
    Hold& hold = state.holds[identity];
    const std::thread::id self = std::this_thread::get_id();
    if (hold.owner == self) {
        ++hold.depth;
        lock.outcome_ = Outcome::Held;
        lock.identity_ = identity;
        return lock;
    }
    // Another thread of this process holds it for an instant, or waits out the bound for another
    // process: once it has, this take gives up at once as it did. Twice the bound leaves it room
    // for that.
    ++hold.waiting;
    const bool free = state.released.wait_for(guard, 2 * lockWait(), [&] { return hold.owner == std::thread::id() || elsewhere(); });
    --hold.waiting;
    if (elsewhere()) {
        dropIfIdle(state, identity);
        return heldElsewhereBefore();
    }
    if (!free) {
        dropIfIdle(state, identity);
        lock.error_ = EDEADLK;
        return lock;
    }
    hold.owner = self;
    hold.depth = 1;
    guard.unlock();
    // A descriptor of the lock's own: the caller's may close while the lock is held.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const bool locked = copy >= 0 && lockFile(copy, kind, FileLockWait::Bounded);
    const int error = locked ? 0 : errno;
    guard.lock();
    if (locked) {
        hold.fd = copy;
        lock.outcome_ = Outcome::Held;
        lock.identity_ = identity;
        return lock;
    }
    if (copy >= 0)
        ::close(copy);
    hold.owner = std::thread::id();
    hold.depth = 0;
    lock.error_ = error;
    if (error == EWOULDBLOCK) {
        lock.outcome_ = Outcome::HeldElsewhere;
        lock.firstHeldElsewhere_ = state.elsewhere.insert(identity).second;
    }
    state.released.notify_all();
    dropIfIdle(state, identity);
    return lock;
}

bool FileLock::recordHeldElsewhere(const std::string& path)
{
    const std::optional<Identity> identity = identityOf(path);
    if (!identity)
        return false;
    Locks& state = locks();
    std::lock_guard guard(state.mutex);
    return state.elsewhere.insert(*identity).second;
}

bool FileLock::wasHeldElsewhere(const std::string& path)
{
    Locks& state = locks();
    {
        std::lock_guard guard(state.mutex);
        if (state.elsewhere.empty())
            return false;
    }
    const std::optional<Identity> identity = identityOf(path);
    std::lock_guard guard(state.mutex);
    return identity && state.elsewhere.contains(*identity);
}

void FileLock::forgetForNextLaunch()
{
    Locks& state = locks();
    std::lock_guard guard(state.mutex);
    state.elsewhere.clear();
}

FileLock::FileLock(FileLock&& other) noexcept
    : outcome_(std::exchange(other.outcome_, Outcome::Failed)), firstHeldElsewhere_(std::exchange(other.firstHeldElsewhere_, false)),
      error_(std::exchange(other.error_, 0)), identity_(std::exchange(other.identity_, std::nullopt))
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        letGo();
        outcome_ = std::exchange(other.outcome_, Outcome::Failed);
        firstHeldElsewhere_ = std::exchange(other.firstHeldElsewhere_, false);
        error_ = std::exchange(other.error_, 0);
        identity_ = std::exchange(other.identity_, std::nullopt);
    }
    return *this;
}

FileLock::~FileLock() { letGo(); }

void FileLock::letGo()
{
    if (!identity_)
        return;
    Locks& state = locks();
    std::lock_guard guard(state.mutex);
    const auto found = state.holds.find(*identity_);
    identity_.reset();
    if (found == state.holds.end() || --found->second.depth > 0)
        return;
    Hold& hold = found->second;
    // Let go outright: the caller's descriptor may still share the open file the lock belongs to,
    // which closing the lock's own copy would leave locked.
    if (hold.fd >= 0) {
        (void)::flock(hold.fd, LOCK_UN);
        ::close(hold.fd);
    }
    hold.fd = -1;
    hold.owner = std::thread::id();
    state.released.notify_all();
    dropIfIdle(state, found->first);
}

std::optional<FileClaim> FileClaim::tryClaim(const std::string& path)
{
    // A claim file holds nothing: what stands in its place is set aside, and nothing is lost.
    const int fd = ContainerFile::openDescriptorSettingAside("FileClaim", path, O_RDWR | O_CREAT, 0600, FileManager::kDefaultReadLimit);
    if (fd < 0)
        return FileClaim(-1);
    if (!lockFile(fd, FileLockKind::Exclusive)) {
        ::close(fd);
        return std::nullopt;
    }
    return FileClaim(fd);
}

FileClaim& FileClaim::operator=(FileClaim&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileClaim::~FileClaim()
{
    // Closing the descriptor lets the lock go.
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace platform
