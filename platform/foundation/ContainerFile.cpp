#include "platform/foundation/ContainerFile.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FoundationErrors.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

// "4 MB", "512 bytes": a size as a line says it.
std::string bytesText(std::uint64_t bytes)
{
    constexpr std::string_view units[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    for (value /= 1024; value >= 1024 && unit + 1 < std::size(units); value /= 1024)
        ++unit;
    char text[32];
    std::snprintf(text, sizeof text, value < 10 && value != static_cast<std::uint64_t>(value) ? "%.1f" : "%.0f", value);
    return std::string(text) + " " + std::string(units[unit]);
}

// A refusal: `code` (259 or 263) with `why` said and kept for DamagedFiles::damageOf.
Error damage(std::int64_t code, const std::string& path, const std::string& why)
{
    Error error = makeCocoaError(code, strCat("Could not open \u201c", path, "\u201d: ", why), path);
    Dictionary info = error.userInfo();
    info.set(kFileDamageErrorKey, why);
    return Error(kCocoaErrorDomain, code, std::move(info));
}

int openFlags(const ContainerFile::Options& options)
{
    int flags = O_CLOEXEC | O_NONBLOCK;
    if (options.links == SymbolicLinks::Refuse)
        flags |= O_NOFOLLOW;
    switch (options.access) {
    case ContainerFile::Access::Read:
        flags |= O_RDONLY;
        break;
    case ContainerFile::Access::Write:
        flags |= O_WRONLY;
        break;
    case ContainerFile::Access::ReadWrite:
        flags |= O_RDWR;
        break;
    case ContainerFile::Access::Append:
        flags |= O_WRONLY | O_APPEND;
        break;
    }
    if (options.creation == ContainerFile::Creation::IfMissing)
        flags |= O_CREAT;
    else if (options.creation == ContainerFile::Creation::New)
        flags |= O_CREAT | O_EXCL;
    return flags;
}

// Why the item of `info` is no file of ours, as errno for openDescriptor (0: it is one).
int refusalOf(const struct stat& info, bool oneName, std::uint64_t maximumSize)
{
    if (!S_ISREG(info.st_mode))
        return S_ISLNK(info.st_mode) ? ELOOP : EINVAL;
    if (oneName && info.st_nlink > 1)
        return EMLINK;
    if (static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)) > maximumSize)
        return EFBIG;
    return 0;
}

// The refusal of the item of `info` at `path` as an error (see refusalOf).
Error refusal(int err, const std::string& path, const struct stat& info, std::uint64_t maximumSize)
{
    switch (err) {
    case EMLINK:
        return containerfile::notTheOnlyName(path, info.st_nlink);
    case EFBIG:
        return containerfile::tooLarge(path, static_cast<std::uint64_t>(info.st_size), maximumSize);
    default:
        return containerfile::notARegularFile(path, info.st_mode);
    }
}

// The POSIX cause a file error carries (EIO when it carries none).
int causeOf(const Error& error)
{
    if (const Value* cause = error.userInfo().find(kUnderlyingErrorKey))
        if (const std::optional<std::int64_t> code = (*cause)["code"].asInteger())
            return static_cast<int>(*code);
    return EIO;
}

} // namespace

namespace containerfile {

Error notARegularFile(const std::string& path, mode_t mode)
{
    return damage(kFileReadCorruptFileError, path, strCat("it is ", DamagedFiles::kindOf(mode), ", not a regular file"));
}

Error notTheOnlyName(const std::string& path, std::uint64_t links)
{
    return damage(kFileReadCorruptFileError, path,
        strCat("it is one of ", links, " names of one file (a hard link), not a file of its own"));
}

Error tooLarge(const std::string& path, std::optional<std::uint64_t> size, std::uint64_t limit)
{
    return damage(kFileReadTooLargeError, path,
        strCat("it holds ", size ? bytesText(*size) + ", " : std::string(), "more than the ", bytesText(limit),
            " a file of its kind holds"));
}

} // namespace containerfile

Result<ContainerFile> ContainerFile::open(const std::string& path, const Options& options)
{
    const bool writing = options.access != Access::Read;
    auto fileError = [&](int err) {
        return writing ? makeFileError(err, path, "open", kFileNoSuchFileError, kFileWriteUnknownError)
                       : makeFileError(err, path, "read", kFileReadNoSuchFileError, kFileReadUnknownError);
    };
    // The folder reached without a link planted where one of the system's folders belongs; the
    // file is opened from it, whatever its name leads to by now.
    Result<ItemPlace> place = Container::placeOf(path);
    if (!place)
        return fileError(causeOf(place.error()));
    const int folder = place->folder.get();
    const char* name = place->name.c_str();
    const bool oneName = options.links == SymbolicLinks::Refuse;
    // What stands there is judged before it is opened where it can be: opening a device may do
    // something of its own.
    if (struct stat item {}; options.links == SymbolicLinks::Refuse && ::fstatat(folder, name, &item, AT_SYMLINK_NOFOLLOW) == 0
        && options.creation != Creation::New) {
        if (const int err = refusalOf(item, oneName, options.maximumSize); err != 0)
            return refusal(err, path, item, options.maximumSize);
    }
    const int fd = ::openat(folder, name, openFlags(options), options.mode);
    if (fd < 0) {
        const int err = errno;
        // A link (ELOOP under O_NOFOLLOW), a socket or a pipe no one reads (ENXIO) fail the open
        // itself; what stands there says which.
        struct stat item {};
        if ((err == ELOOP || err == ENXIO || err == EISDIR) && ::fstatat(folder, name, &item, AT_SYMLINK_NOFOLLOW) == 0
            && !S_ISREG(item.st_mode))
            return containerfile::notARegularFile(path, item.st_mode);
        return fileError(err);
    }
    ContainerFile file(fd, path, options.maximumSize);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fileError(errno);
    if (const int err = refusalOf(info, oneName, options.maximumSize); err != 0)
        return refusal(err, path, info, options.maximumSize);
    // A regular file never blocks; the flag is dropped so that nothing later sees EAGAIN from it.
    if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fileError(errno);
    if (options.truncate && writing && options.access != Access::Append && ::ftruncate(fd, 0) != 0)
        return fileError(errno);
    return file;
}

Result<ContainerFile> ContainerFile::openItem(const std::string& path)
{
    auto fileError = [&](int err) { return makeFileError(err, path, "read", kFileReadNoSuchFileError, kFileReadUnknownError); };
    Result<ItemPlace> place = Container::placeOf(path);
    if (!place)
        return fileError(causeOf(place.error()));
    // Held first without being opened (O_PATH): a pipe is not opened for reading (which would let
    // a writer waiting at its other end go on), a device does nothing, a link is held as itself.
    FileDescriptor held(::openat(place->folder.get(), place->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!held)
        return fileError(errno);
    struct stat info {};
    if (::fstat(held.get(), &info) != 0)
        return fileError(errno);
    if (!S_ISDIR(info.st_mode))
        if (const int err = refusalOf(info, true, std::numeric_limits<std::uint64_t>::max()); err != 0)
            return refusal(err, path, info, 0);
    // Then opened through the descriptor held, which names that very file and nothing else.
    const std::string self = strCat("/proc/self/fd/", held.get());
    int fd = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // No /proc: opened by name from the same folder, and taken only when it is the file held.
        fd = ::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return fileError(errno);
    ContainerFile file(fd, path, 0);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0)
        return fileError(errno);
    if (opened.st_ino != info.st_ino || opened.st_dev != info.st_dev)
        return fileError(EAGAIN);
    return file;
}

Result<void> ContainerFile::check(const std::string& path, std::uint64_t maximumSize)
{
    // A folder above that is missing (or was set aside just now) holds nothing to refuse.
    Result<ItemPlace> place = Container::placeOf(path);
    if (!place)
        return place.error().is(kCocoaErrorDomain, kFileNoSuchFileError) ? Result<void>() : Result<void>(place.error());
    struct stat item {};
    if (::fstatat(place->folder.get(), place->name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result<void>() : Result<void>(makeFileError(errno, path, "read", kFileReadNoSuchFileError, kFileReadUnknownError));
    if (const int err = refusalOf(item, true, maximumSize); err != 0)
        return refusal(err, path, item, maximumSize);
    return {};
}

int ContainerFile::openDescriptor(const char* path, int flags, mode_t mode, std::uint64_t maximumSize)
{
    Result<ItemPlace> place = Container::placeOf(path);
    if (!place) {
        errno = causeOf(place.error());
        return -1;
    }
    const bool truncate = (flags & O_TRUNC) != 0;
    const int fd = ::openat(place->folder.get(), place->name.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat info {};
    int err = ::fstat(fd, &info) != 0 ? errno : 0;
    const bool folderToSync = err == 0 && S_ISDIR(info.st_mode) && (flags & O_ACCMODE) == O_RDONLY;
    if (err == 0 && !folderToSync)
        err = refusalOf(info, true, maximumSize);
    if (err == 0 && !folderToSync && !(flags & O_NONBLOCK)) {
        if (const int now = ::fcntl(fd, F_GETFL); now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0)
            err = errno;
    }
    if (err == 0 && truncate && ::ftruncate(fd, 0) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int ContainerFile::openDescriptorSettingAside(std::string_view store, const std::string& path, int flags, mode_t mode,
    std::uint64_t maximumSize, std::string_view lost)
{
    const int fd = openDescriptor(path.c_str(), flags, mode, maximumSize);
    if (fd >= 0 || (errno != ELOOP && errno != EINVAL && errno != EMLINK && errno != EFBIG && errno != EISDIR && errno != ENXIO))
        return fd;
    const int err = errno;
    Result<void> checked = check(path, maximumSize);
    const std::optional<std::string> why = checked ? std::nullopt : DamagedFiles::damageOf(checked.error());
    if (!why || !DamagedFiles::setAside(store, path, *why, lost)) {
        errno = err;
        return -1;
    }
    return openDescriptor(path.c_str(), flags, mode, maximumSize);
}

ContainerFile::ContainerFile(ContainerFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), maximumSize_(other.maximumSize_)
{
}

ContainerFile& ContainerFile::operator=(ContainerFile&& other) noexcept
{
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        maximumSize_ = other.maximumSize_;
    }
    return *this;
}

ContainerFile::~ContainerFile() { (void)close(); }

int ContainerFile::release() { return std::exchange(fd_, -1); }

Result<void> ContainerFile::close()
{
    if (fd_ < 0)
        return {};
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
        return makeFileError(errno, path_, "write", kFileNoSuchFileError, kFileWriteUnknownError);
    return {};
}

Result<Data> ContainerFile::readAll()
{
    // The file may grow while it is read: the limit holds for what is read, not only for the size
    // found at the open.
    Data contents;
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) <= maximumSize_)
        contents.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return makeFileError(errno, path_, "read", kFileReadNoSuchFileError, kFileReadUnknownError);
        if (n == 0)
            return contents;
        if (contents.size() + static_cast<std::uint64_t>(n) > maximumSize_)
            return containerfile::tooLarge(path_, std::nullopt, maximumSize_);
        contents.insert(contents.end(), buffer, buffer + n);
    }
}

Result<void> ContainerFile::writeAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return makeFileError(errno, path_, "write", kFileNoSuchFileError, kFileWriteUnknownError);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace platform
