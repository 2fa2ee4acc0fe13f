#include "platform/foundation/FileLock.h"

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>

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

} // namespace platform
