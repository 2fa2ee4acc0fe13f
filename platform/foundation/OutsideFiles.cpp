/*
 * Reads files and attributes by path, after checking that the path is neither the container's root
 * nor beneath it. contentsAtPath goes through open, so the check and the opening flags are settled
 * there before the first byte is read. attributesOfItemAtPath makes the same check itself, because
 * it asks the kernel about the path without opening it.
 */
#include "platform/foundation/OutsideFiles.h"

#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/FoundationErrors.h"

#include <sys/stat.h>

namespace platform {
namespace {

Error readError(int err, const std::string& path)
{
    return makeFileError(err, path, "read", kFileReadNoSuchFileError, kFileReadUnknownError);
}

// Refuses what lies beneath the container's root: that is the gate's to reach.
Result<void> outsideTheContainer(const std::string& path)
{
    if (path.empty())
        return readError(ENOENT, path);
    // The second test catches the root itself, whatever the first answers for it: with "/x"
    // appended, the root gives exactly "x" as the part beneath it.
    if (Container::pathBeneathRoot(path) || Container::pathBeneathRoot(path + "/x") == "x")
        return readError(EXDEV, path);
    return {};
}

} // namespace

Result<FileDescriptor> OutsideFiles::open(const std::string& path, int flags)
{
    ZE_TRY(outsideTheContainer(path));
    FileDescriptor fd(openDescriptor(path.c_str(), flags));
    if (!fd)
        return readError(errno, path);
    return fd;
}

Result<Data> OutsideFiles::contentsAtPath(const std::string& path, std::uint64_t maximumSize)
{
    FileDescriptor fd = ZE_TRY(open(path));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return readError(errno, path);
    if (!S_ISREG(info.st_mode))
        return containerfile::notARegularFile(path, info.st_mode);
    // Refuses early, while the actual size can still be named in the error. The loop counts again,
    // since a file may grow after this.
    if (static_cast<std::uint64_t>(info.st_size) > maximumSize)
        return containerfile::tooLarge(path, static_cast<std::uint64_t>(info.st_size), maximumSize);
    // Files of /proc say they are empty and are not: read until the end, within the limit.
    Data contents;
    std::uint8_t buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return readError(errno, path);
        if (n == 0)
            return contents;
        // Tested before the insert, so contents never passes the limit: with a limit of 20000,
        // reads of 16384 and then 3617 bytes are refused at 20001.
        if (contents.size() + static_cast<std::uint64_t>(n) > maximumSize)
            return containerfile::tooLarge(path, std::nullopt, maximumSize);
        contents.insert(contents.end(), buffer, buffer + n);
    }
}

Result<FileAttributes> OutsideFiles::attributesOfItemAtPath(const std::string& path)
{
    ZE_TRY(outsideTheContainer(path));
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return readError(errno, path);
    return fileAttributesOf(info);
}

} // namespace platform
