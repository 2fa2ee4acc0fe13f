#include "platform/foundation/FileLock.h"

#include "platform/foundation/ContainerFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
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
