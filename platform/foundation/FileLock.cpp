#include "platform/foundation/FileLock.h"

#include "platform/foundation/ContainerFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool lockFile(int fd, FileLockKind kind, FileLockWait wait)
{
    const int operation = (kind == FileLockKind::Shared ? LOCK_SH : LOCK_EX) | (wait == FileLockWait::No ? LOCK_NB : 0);
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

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
