#include "platform/foundation/FileLock.h"

#include "platform/core/SharedDefault.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/ContainerFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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

// The signal that ends a wait for a lock at its bound. Its handler does nothing; installed without
// SA_RESTART, it makes the waiting flock return EINTR. Sent to the waiting thread alone, by a timer
// of its own, and blocked in that thread outside the wait.
int boundSignal()
{
    static const int signal = [] {
        const int chosen = SIGRTMAX - 4;
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        return ::sigaction(chosen, &action, nullptr) == 0 ? chosen : -1;
    }();
    return signal;
}

// A waiter's sign to the holder, kept while it waits: a shared record lock of one byte far beyond
// any file's data. Record locks and flock's never meet, and SQLite's record locks lie far below.
constexpr off_t kWaitingByte = std::numeric_limits<off_t>::max() - 1;

void signWaiting(int fd, bool waiting)
{
    struct flock record {};
    record.l_type = waiting ? F_RDLCK : F_UNLCK;
    record.l_whence = SEEK_SET;
    record.l_start = kWaitingByte;
    record.l_len = 1;
    // A descriptor that cannot carry it (opened for writing alone) waits unseen, as any did before.
    (void)::fcntl(fd, F_OFD_SETLK, &record);
}

// Whether a descriptor other than `fd`'s open file waits for the lock: a sign of a waiter is a
// shared lock of that one byte. Another program's record lock over the whole file (as SQLite's
// clients and others take) covers the byte as well, and is no waiter: leaving the lock to it would
// wait out the bound for nothing.
bool anotherWaits(int fd)
{
    struct flock record {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    record.l_start = kWaitingByte;
    record.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &record) == 0 && record.l_type == F_RDLCK && record.l_start == kWaitingByte
        && record.l_len == 1;
}

// Waits in the kernel for the lock until `until`, signed as waiting. The kernel wakes a waiter the
// moment the holder lets go, and a FileLock letting go leaves the lock to a waiter it sees (handOver
// below): another process that takes the lock again and again never starves it, as it starved one
// asking again at intervals, which kept finding the lock taken again. flock has no time-out of its
// own: a timer's signal interrupts it at the bound.
bool waitForLock(int fd, int operation, std::chrono::steady_clock::time_point until)
{
    using Clock = std::chrono::steady_clock;
    const auto timedOut = [] {
        errno = EWOULDBLOCK;
        return false;
    };
    const int signal = boundSignal();
    if (signal < 0)
        return false;
    if (Clock::now() >= until)
        return timedOut();
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigset_t previous;
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &only, &previous); error != 0) {
        errno = error;
        return false;
    }
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    event._sigev_un._tid = ::gettid(); // sigev_notify_thread_id, which this C library does not name
    timer_t timer{};
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        const int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        errno = error;
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
    struct itimerspec bound {};
    bound.it_value.tv_sec = static_cast<time_t>(std::max<std::int64_t>(left.count(), 1) / 1000000000);
    bound.it_value.tv_nsec = static_cast<long>(std::max<std::int64_t>(left.count(), 1) % 1000000000);
    // Again every 10 ms after: a signal that came just before flock began to wait interrupted nothing.
    bound.it_interval.tv_nsec = 10'000'000;
    bool locked = false;
    int error = 0;
    if (::timer_settime(timer, 0, &bound, nullptr) != 0) {
        error = errno;
    } else {
        signWaiting(fd, true);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        for (;;) {
            if (::flock(fd, operation) == 0) {
                locked = true;
                break;
            }
            if (errno != EINTR) {
                error = errno;
                break;
            }
            if (Clock::now() >= until) {
                error = EWOULDBLOCK;
                break;
            }
        }
        ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
        signWaiting(fd, false);
    }
    ::timer_delete(timer);
    // A signal the timer sent after the wait ended is taken here, never left to interrupt another call.
    const struct timespec now {};
    while (::sigtimedwait(&only, nullptr, &now) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return locked;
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
    // Files a waiter of another process did not take within the bound once let go: not left to
    // waiters again in this launch.
    std::set<FileLock::Identity> notHandedOver;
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

// Leaves a lock just let go to another process that waits for it: returns once none waits, or
// false when one still does after the bound. Taking it back at once, as a process changing a file
// again and again does, would find it free before the woken waiter could take it, time after time.
bool handOver(int fd)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + lockWait();
    for (auto pause = std::chrono::microseconds(50); anotherWaits(fd); pause = std::min(pause * 2, std::chrono::microseconds(2000))) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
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
    return waitForLock(fd, operation, std::chrono::steady_clock::now() + lockWait());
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
    state.notHandedOver.clear();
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

// Where another process waits for the lock, returns once that one has taken it (within the bound;
// once a launch that waited the bound out, no more for that file): a process changing a file again
// and again never keeps another out.
void FileLock::letGo()
{
    if (!identity_)
        return;
    const Identity identity = *std::exchange(identity_, std::nullopt);
    Locks& state = locks();
    std::unique_lock guard(state.mutex);
    const auto found = state.holds.find(identity);
    if (found == state.holds.end())
        return;
    if (found->second.depth > 1) {
        --found->second.depth;
        return;
    }
    // The hold stays this thread's while the lock is left to another process's waiter, so the
    // process's other threads do not take it back meanwhile either.
    const int fd = std::exchange(found->second.fd, -1);
    const bool leaveToWaiters = !state.notHandedOver.contains(identity);
    guard.unlock();
    bool handedOver = true;
    if (fd >= 0) {
        // Let go outright: the caller's descriptor may still share the open file the lock belongs
        // to, which closing the lock's own copy would leave locked.
        (void)::flock(fd, LOCK_UN);
        if (leaveToWaiters)
            handedOver = handOver(fd);
        ::close(fd);
    }
    guard.lock();
    if (!handedOver)
        state.notHandedOver.insert(identity);
    Hold& hold = state.holds[identity];
    hold.depth = 0;
    hold.owner = std::thread::id();
    state.released.notify_all();
    dropIfIdle(state, identity);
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
