#include "services/crash/kit/MDYRunLock.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A marker being made, joined or removed by another process settles within a few rounds.
constexpr int kMarkerAttempts = 16;

// Opens `name` in the open `folder` without following a link.
int openWithoutFollowing(int folder, const std::string& name, int flags)
{
    int fd;
    do {
        fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool isRegularFile(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// A report folder or a package, reached beneath the container's root as the gate reaches any item
// and opened without reading; nothing else at its name (a link, a pipe) is opened.
int openReportItem(const std::string& path)
{
    platform::Result<platform::ContainerFile> item = platform::ContainerFile::openItem(path);
    return item ? item->release() : -1;
}

// Another process asking whether a report is held (isHeldByARun) holds it shared for an instant: a
// claim that meets such a probe tries again a few times before it takes the report for held.
constexpr int kClaimAttempts = 20;
constexpr auto kClaimPause = std::chrono::milliseconds(1);

} // namespace

MDYRunLock::MDYRunLock(const std::string& directory)
{
    platform::Result<platform::FileDescriptor> folder = platform::Container::openFolder(directory, O_RDONLY);
    if (!folder)
        return;
    const int fd = folder->release();
    if (!platform::lockFile(fd, platform::FileLockKind::Exclusive)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

MDYRunLock MDYRunLock::tryHold(const std::string& path)
{
    const int fd = openReportItem(path);
    if (fd < 0)
        return {};
    for (int attempt = 1; !platform::lockFile(fd, platform::FileLockKind::Exclusive); ++attempt) {
        if (errno != EWOULDBLOCK || attempt == kClaimAttempts) {
            ::close(fd);
            return {};
        }
        std::this_thread::sleep_for(kClaimPause);
    }
    // Moved on or removed by the process that held it before this one got the lock.
    if (!platform::namesOpenFile(path, fd)) {
        ::close(fd);
        return {};
    }
    return MDYRunLock(fd);
}

bool MDYRunLock::holds(const std::string& path) const
{
    return fd_ >= 0 && platform::namesOpenFile(path, fd_);
}

bool MDYRunLock::holdsRemovedFile() const
{
    struct stat status {};
    return fd_ >= 0 && ::fstat(fd_, &status) == 0 && status.st_nlink == 0;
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

bool MDYRunLock::isHeldByARun(const std::string& path)
{
    const int fd = openReportItem(path);
    if (fd < 0)
        return false;
    // A shared probe: two processes probing the same folder do not take each other for its run.
    const bool held = !platform::lockFile(fd, platform::FileLockKind::Shared) && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool MDYReportClaims::claim(const std::string& path)
{
    std::lock_guard lock(mutex_);
    if (std::any_of(locks_.begin(), locks_.end(), [&](const MDYRunLock& held) { return held.holds(path); }))
        return true;
    MDYRunLock taken = MDYRunLock::tryHold(path);
    if (!taken.held())
        return false;
    std::erase_if(locks_, [](const MDYRunLock& held) { return held.holdsRemovedFile(); });
    locks_.push_back(std::move(taken));
    return true;
}

void MDYReportClaims::adopt(MDYRunLock taken)
{
    if (!taken.held())
        return;
    std::lock_guard lock(mutex_);
    locks_.push_back(std::move(taken));
}

bool MDYReportClaims::holds(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    return std::any_of(locks_.begin(), locks_.end(), [&](const MDYRunLock& held) { return held.holds(path); });
}

bool MDYReportClaims::heldElsewhere(const std::string& path) const
{
    return !holds(path) && MDYRunLock::isHeldByARun(path);
}

void MDYReportClaims::release(const std::string& path)
{
    std::lock_guard lock(mutex_);
    std::erase_if(locks_, [&](const MDYRunLock& held) { return held.holds(path); });
}

void MDYReportClaims::releaseRemoved()
{
    std::lock_guard lock(mutex_);
    std::erase_if(locks_, [](const MDYRunLock& held) { return held.holdsRemovedFile(); });
}

MDYLaunchMarker::~MDYLaunchMarker()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int MDYLaunchMarker::createLocked(int folder, const std::string& name)
{
    // Locked before it takes the marker's name, so no other launch ever finds it unheld.
    const std::string temporary = ".launchmarker-" + std::to_string(::getpid());
    int fd = openWithoutFollowing(folder, temporary, O_RDONLY | O_CREAT | O_EXCL);
    if (fd < 0 && errno == EEXIST) {
        // Left by an ended process whose pid this one now has.
        ::unlinkat(folder, temporary.c_str(), 0);
        fd = openWithoutFollowing(folder, temporary, O_RDONLY | O_CREAT | O_EXCL);
    }
    if (fd < 0)
        return -1;
    if (!platform::lockFile(fd, platform::FileLockKind::Shared, platform::FileLockWait::Bounded)) {
        ::close(fd);
        ::unlinkat(folder, temporary.c_str(), 0);
        return -1;
    }
    const int linked = ::linkat(folder, temporary.c_str(), folder, name.c_str(), 0);
    const int linkError = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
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
        // Its folder reached as the gate reaches one; the marker made, opened and removed from it.
        platform::Result<platform::ItemPlace> place = platform::Container::placeOf(path_);
        if (!place)
            return std::nullopt;
        const int folder = place->folder.get();
        const std::string& name = place->name;
        int fd = openWithoutFollowing(folder, name, O_RDONLY | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            fd = createLocked(folder, name);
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
            if (::unlinkat(folder, name.c_str(), 0) != 0 && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                return std::nullopt;
            replaced = true;
            continue;
        }
        // Nobody holds it: its launch ended before clearing it. Taken exclusively for the test and
        // kept shared, so of several launches starting together one alone takes it for a crash.
        const bool leftBehind = platform::lockFile(fd, platform::FileLockKind::Exclusive);
        if (!platform::lockFile(fd, platform::FileLockKind::Shared, platform::FileLockWait::Bounded)) {
            ::close(fd);
            // A launch holds it exclusively only for the instant it takes to remove it.
            if (errno != EWOULDBLOCK)
                continue;
            heldElsewhere_ = true;
            return false;
        }
        if (!platform::namesOpenFile(path_, fd)) {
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
    bool removed = false;
    if (last && platform::namesOpenFile(path_, fd_))
        if (platform::Result<platform::ItemPlace> place = platform::Container::placeOf(path_))
            removed = ::unlinkat(place->folder.get(), place->name.c_str(), 0) == 0;
    ::close(fd_);
    fd_ = -1;
    return removed;
}
