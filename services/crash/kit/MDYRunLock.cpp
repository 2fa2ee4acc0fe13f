#include "services/crash/kit/MDYRunLock.h"

#include "platform/foundation/FileLock.h"

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A marker being made, joined or removed by another process settles within a few rounds.
constexpr int kMarkerAttempts = 16;

int openWithoutFollowing(const std::string& path, int flags)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool isRegularFile(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

MDYRunLock::MDYRunLock(const std::string& directory)
{
    const int fd = openWithoutFollowing(directory, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    if (!platform::lockFile(fd, platform::FileLockKind::Exclusive)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

MDYRunLock::~MDYRunLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

MDYRunLock::MDYRunLock(MDYRunLock&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

MDYRunLock& MDYRunLock::operator=(MDYRunLock&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool MDYRunLock::isHeldByARun(const std::string& directory)
{
    const int fd = openWithoutFollowing(directory, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    // A shared probe: two processes probing the same folder do not take each other for its run.
    const bool held = !platform::lockFile(fd, platform::FileLockKind::Shared) && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

MDYLaunchMarker::~MDYLaunchMarker()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int MDYLaunchMarker::createLocked()
{
    // Locked before it takes the marker's name, so no other launch ever finds it unheld.
    const std::string temporary = std::filesystem::path(path_).parent_path().string() + "/.launchmarker-" + std::to_string(::getpid());
    int fd = openWithoutFollowing(temporary, O_RDONLY | O_CREAT | O_EXCL);
    if (fd < 0 && errno == EEXIST) {
        // Left by an ended process whose pid this one now has.
        ::unlink(temporary.c_str());
        fd = openWithoutFollowing(temporary, O_RDONLY | O_CREAT | O_EXCL);
    }
    if (fd < 0)
        return -1;
    if (!platform::lockFile(fd, platform::FileLockKind::Shared, platform::FileLockWait::Yes)) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return -1;
    }
    const int linked = ::link(temporary.c_str(), path_.c_str());
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (linked != 0) {
        ::close(fd);
        errno = linkError;
        return -1;
    }
    return fd;
}

std::optional<bool> MDYLaunchMarker::acquire()
{
    if (fd_ >= 0)
        return false;
    // Something other than a marker file at its name (a link, a folder) counts as a marker left
    // behind, as it always did, and is replaced by one.
    bool replaced = false;
    for (int attempt = 0; attempt < kMarkerAttempts; ++attempt) {
        int fd = openWithoutFollowing(path_, O_RDONLY | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            fd = createLocked();
            if (fd >= 0) {
                fd_ = fd;
                return replaced;
            }
            if (errno == EEXIST)
                continue; // another launch made it meanwhile: join it
            return std::nullopt;
        }
        if (fd < 0 || !isRegularFile(fd)) {
            if (fd >= 0)
                ::close(fd);
            if (::unlink(path_.c_str()) != 0 && ::rmdir(path_.c_str()) != 0 && errno != ENOENT)
                return std::nullopt;
            replaced = true;
            continue;
        }
        // Nobody holds it: its launch ended before clearing it. Taken exclusively for the test and
        // kept shared, so of several launches starting together one alone takes it for a crash.
        const bool leftBehind = platform::lockFile(fd, platform::FileLockKind::Exclusive);
        if (!platform::lockFile(fd, platform::FileLockKind::Shared, platform::FileLockWait::Yes) || !platform::namesOpenFile(path_, fd)) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
        return leftBehind || replaced;
    }
    return std::nullopt;
}

bool MDYLaunchMarker::release()
{
    if (fd_ < 0)
        return false;
    // The last holder removes it, still holding it exclusively, so a launch that joins meanwhile
    // finds the name gone (and makes its own) rather than an unheld marker.
    const bool last = platform::lockFile(fd_, platform::FileLockKind::Exclusive);
    const bool removed = last && platform::namesOpenFile(path_, fd_) && ::unlink(path_.c_str()) == 0;
    ::close(fd_);
    fd_ = -1;
    return removed;
}
