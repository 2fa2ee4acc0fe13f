#include "platform/foundation/FileManager.h"

#include "platform/core/Log.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/TemporaryFile.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <cstdio>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

namespace fs = std::filesystem;

SharedDefault<FileManager>& defaultManagerSlot()
{
    static SharedDefault<FileManager> manager([] { return std::make_shared<FileManager>(); });
    return manager;
}

Date dateFromTimespec(std::int64_t seconds, std::uint32_t nanoseconds)
{
    return Date::fromTimeIntervalSince1970(static_cast<double>(seconds) + nanoseconds / 1e9);
}

Error readError(int err, const std::string& path, std::string_view action = "read")
{
    return makeFileError(err, path, action, kFileReadNoSuchFileError, kFileReadUnknownError);
}

Error writeError(int err, const std::string& path, std::string_view action = "write")
{
    return makeFileError(err, path, action, kFileNoSuchFileError, kFileWriteUnknownError);
}

// The POSIX cause a file error carries (EIO when it carries none).
int causeOf(const Error& error)
{
    if (const Value* cause = error.userInfo().find(kUnderlyingErrorKey))
        if (const std::optional<std::int64_t> code = (*cause)["code"].asInteger())
            return static_cast<int>(*code);
    return EIO;
}

// The item at `path` for an operation on its marks or flags (ContainerFile::openItem): a refusal
// as it is, any other failure as the error of `action`.
Result<ContainerFile> itemFor(const std::string& path, std::string_view action, bool writing)
{
    Result<ContainerFile> item = ContainerFile::openItem(path);
    if (item || DamagedFiles::damageOf(item.error()))
        return item;
    const int err = causeOf(item.error());
    return writing ? writeError(err, path, action) : readError(err, path, action);
}

// Copies the item `name` of the open folder `from` to the new name `name` in `to`, a folder with
// everything below it, each step opened from the folder reached without following a link (so a
// folder swapped for a link while the copy runs leads nowhere): a link is copied as a link, a
// regular file with its bytes and permissions. `oneName`: a regular file must have one name (a
// second name of a file elsewhere is that file, not one of ours). 0, or the errno of the failure
// and `failed` the path (below `fromPath` or `toPath`) where it failed; `made` (when given) is set
// once the item `toName` was made, so a failure removes only what the copy made.
int copyItemIn(int from, const std::string& name, int to, const std::string& toName, bool oneName,
    const std::string& fromPath, const std::string& toPath, std::string& failed, bool* made = nullptr)
{
    failed = fromPath;
    struct stat info {};
    if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISLNK(info.st_mode)) {
        std::string target(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1, '\0');
        const ssize_t length = ::readlinkat(from, name.c_str(), target.data(), target.size());
        if (length < 0)
            return errno;
        if (static_cast<std::size_t>(length) >= target.size())
            return EAGAIN; // changed while read
        target.resize(static_cast<std::size_t>(length));
        failed = toPath;
        if (::symlinkat(target.c_str(), to, toName.c_str()) != 0)
            return errno;
        if (made)
            *made = true;
        return 0;
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return ENOTSUP;
    // Opened without following a link and without waiting (it may have been swapped for a pipe
    // since), then judged by what was opened.
    const int source = ::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (S_ISDIR(info.st_mode) ? O_DIRECTORY : 0));
    if (source < 0)
        return errno == ELOOP ? ENOTSUP : errno;
    FileDescriptor held(source);
    if (::fstat(source, &info) != 0)
        return errno;
    if (S_ISREG(info.st_mode)) {
        if (oneName && info.st_nlink != 1)
            return EMLINK;
        failed = toPath;
        const int copy = ::openat(to, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 07777);
        if (copy < 0)
            return errno;
        FileDescriptor written(copy);
        if (made)
            *made = true;
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(source, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                failed = fromPath;
                return errno;
            }
            if (got == 0)
                break;
            for (ssize_t put = 0; put < got;) {
                const ssize_t wrote = ::write(copy, buffer + put, static_cast<std::size_t>(got - put));
                if (wrote < 0 && errno == EINTR)
                    continue;
                if (wrote < 0)
                    return errno;
                put += wrote;
            }
        }
        // The mode asked for at creation went through the umask; the copy keeps the source's.
        return ::fchmod(copy, info.st_mode & 07777) == 0 ? 0 : errno;
    }
    if (!S_ISDIR(info.st_mode))
        return ENOTSUP;
    failed = toPath;
    if (::mkdirat(to, toName.c_str(), 0700) != 0)
        return errno;
    if (made)
        *made = true;
    const int folder = ::openat(to, toName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return errno;
    FileDescriptor copy(folder);
    const int listed = ::fcntl(source, F_DUPFD_CLOEXEC, 0);
    if (listed < 0)
        return errno;
    DIR* listing = ::fdopendir(listed);
    if (!listing) {
        const int err = errno;
        ::close(listed);
        return err;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..")
            names.emplace_back(entryName);
    }
    const int listError = errno;
    ::closedir(listing);
    if (listError != 0) {
        failed = fromPath;
        return listError;
    }
    for (const std::string& entry : names)
        if (const int err = copyItemIn(source, entry, copy.get(), entry, oneName, fromPath + "/" + entry, toPath + "/" + entry, failed); err != 0)
            return err;
    return ::fchmod(copy.get(), info.st_mode & 07777) == 0 ? 0 : errno;
}

// Copies the item at `source` to the new name at `destination` (see copyItemIn); what was made of a
// copy that failed is removed.
Result<void> copyBetween(const ItemPlace& source, const std::string& from, const ItemPlace& destination, const std::string& to)
{
    struct stat info {};
    if (::fstatat(source.folder.get(), source.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return readError(errno, from, "copy");
    if (::fstatat(destination.folder.get(), destination.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return writeError(EEXIST, to, "copy an item to");
    std::string failed;
    const bool oneName = Container::pathBeneathRoot(from).has_value();
    bool made = false;
    const int err = copyItemIn(source.folder.get(), source.name, destination.folder.get(), destination.name, oneName, from, to, failed, &made);
    if (err == 0)
        return {};
    if (made)
        (void)Container::removeItemIn(destination.folder.get(), destination.name);
    if (err == EEXIST && failed == to)
        return writeError(EEXIST, to, "copy an item to");
    return failed.starts_with(to) && (failed.size() == to.size() || failed[to.size()] == '/') ? writeError(err, failed, "copy an item to")
                                                                                           : readError(err, failed, "copy");
}

} // namespace

std::shared_ptr<FileManager> FileManager::defaultManager()
{
    return defaultManagerSlot().get();
}

std::shared_ptr<FileManager> FileManager::setDefaultManagerForTesting(std::shared_ptr<FileManager> manager)
{
    if (!manager)
        manager = std::make_shared<FileManager>();
    // The default in force is made now if it was not yet, so the caller always gets one back.
    defaultManagerSlot().get();
    return defaultManagerSlot().replace(std::move(manager));
}

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const
{
    struct stat info {};
    if (Container::pathBeneathRoot(path)) {
        // What stands at the name in the folder reached, never what a link there leads to.
        Result<ItemPlace> place = Container::placeOf(path);
        if (!place || ::fstatat(place->folder.get(), place->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
    } else if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    if (isDirectory)
        *isDirectory = S_ISDIR(info.st_mode);
    return true;
}

Result<FileAttributes> FileManager::attributesOfItemAtPath(const std::string& path) const
{
    Result<ItemPlace> place = Container::placeOf(path);
    if (!place)
        return readError(causeOf(place.error()), path, "read the attributes of");
    struct statx info {};
    if (::statx(place->folder.get(), place->name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return readError(errno, path, "read the attributes of");
    return fileAttributesOf(info);
}

FileAttributes fileAttributesOf(const struct ::statx& info)
{
    FileAttributes attributes;
    if (S_ISREG(info.stx_mode))
        attributes.type = FileType::Regular;
    else if (S_ISDIR(info.stx_mode))
        attributes.type = FileType::Directory;
    else if (S_ISLNK(info.stx_mode))
        attributes.type = FileType::SymbolicLink;
    else
        attributes.type = FileType::Other;
    attributes.size = info.stx_size;
    attributes.modificationDate = dateFromTimespec(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    attributes.creationDate = (info.stx_mask & STATX_BTIME)
        ? dateFromTimespec(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
        : attributes.modificationDate;
    attributes.posixPermissions = info.stx_mode & 07777;
    attributes.inode = info.stx_ino;
    attributes.device = (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
    attributes.ownerAccountID = info.stx_uid;
    attributes.linkCount = info.stx_nlink;
    attributes.mode = info.stx_mode;
    return attributes;
}

Result<void> FileManager::createDirectoryAtPath(const std::string& path, IntermediateDirectories intermediates,
    mode_t mode)
{
    // The system's own folders: never made or reached through a link below the container's root.
    if (const std::optional<std::string> beneathRoot = Container::pathBeneathRoot(path))
        return Container::makeFolder(*beneathRoot, intermediates, mode);
    if (intermediates == IntermediateDirectories::Require) {
        if (::mkdir(path.c_str(), mode) != 0)
            return writeError(errno, path, "create the folder");
        return {};
    }
    fs::path current;
    for (const auto& part : fs::path(path)) {
        current /= part;
        if (::mkdir(current.c_str(), mode) == 0)
            continue;
        const int err = errno;
        struct stat info {};
        if (err == EEXIST && ::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        return writeError(err == EEXIST ? ENOTDIR : err, current.string(), "create the folder");
    }
    return {};
}

Result<void> FileManager::removeItemAtPath(const std::string& path)
{
    Result<ItemPlace> place = Container::placeOf(path);
    if (!place)
        return writeError(causeOf(place.error()), path, "remove");
    if (const int err = Container::removeItemIn(place->folder.get(), place->name); err != 0)
        return writeError(err, path, "remove");
    return {};
}

Result<void> FileManager::moveItemAtPath(const std::string& from, const std::string& to)
{
    Result<ItemPlace> source = Container::placeOf(from);
    if (!source)
        return writeError(causeOf(source.error()), from, "move");
    Result<ItemPlace> destination = Container::placeOf(to);
    if (!destination)
        return writeError(causeOf(destination.error()), to, "move an item to");
    struct stat info {};
    if (::fstatat(source->folder.get(), source->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return writeError(errno, from, "move");
    if (::fstatat(destination->folder.get(), destination->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return writeError(EEXIST, to, "move an item to");
    // Never over an item another process put there meanwhile.
    int moved = ::renameat2(source->folder.get(), source->name.c_str(), destination->folder.get(), destination->name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL)
        moved = ::renameat(source->folder.get(), source->name.c_str(), destination->folder.get(), destination->name.c_str());
    if (moved == 0)
        return {};
    if (errno == EEXIST)
        return writeError(EEXIST, to, "move an item to");
    if (errno != EXDEV)
        return writeError(errno, from, "move");
    // Another file system: copied from the folders reached, then removed from there.
    ZE_TRY(copyBetween(*source, from, *destination, to));
    if (const int err = Container::removeItemIn(source->folder.get(), source->name); err != 0)
        return writeError(err, from, "move");
    return {};
}

Result<void> FileManager::copyItemAtPath(const std::string& from, const std::string& to)
{
    Result<ItemPlace> source = Container::placeOf(from);
    if (!source)
        return readError(causeOf(source.error()), from, "copy");
    Result<ItemPlace> destination = Container::placeOf(to);
    if (!destination)
        return writeError(causeOf(destination.error()), to, "copy an item to");
    return copyBetween(*source, from, *destination, to);
}
Result<void> FileManager::writeFileAtomically(const std::string& path, const Data& bytes, mode_t mode)
{
    return writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

Result<void> FileManager::writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode)
{
    return FileManager::writeFileAtomically(path, std::span<const std::string_view>(&bytes, 1), mode);
}

Result<void> FileManager::writeFileAtomically(const std::string& path, std::span<const std::string_view> pieces, mode_t mode)
{
    if (Result<void> folders = Container::checkFoldersAbove(path); !folders)
        return writeError(causeOf(folders.error()), path);
    TemporaryFile temporary = ZE_TRY(TemporaryFile::createBeside(path));
    ZE_TRY(temporary.write(pieces));
    return temporary.commit(path, mode);
}

Result<Data> FileManager::contentsAtPath(const std::string& path, std::uint64_t maximumSize, SymbolicLinks links) const
{
    ContainerFile file = ZE_TRY(ContainerFile::open(path, {.maximumSize = maximumSize, .links = links}));
    return file.readAll();
}

Result<std::vector<std::string>> FileManager::contentsOfDirectoryAtPath(const std::string& path) const
{
    Result<FileDescriptor> folder = Container::openFolder(path, O_RDONLY);
    if (!folder)
        return readError(causeOf(folder.error()), path, "list the folder");
    DIR* listing = ::fdopendir(folder->get());
    if (!listing)
        return readError(errno, path, "list the folder");
    (void)folder->release(); // closedir closes it
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(listing);
    if (err != 0)
        return readError(err, path, "list the folder");
    std::sort(names.begin(), names.end());
    return names;
}

Result<void> FileManager::setModificationDate(const std::string& path, Date date)
{
    const double seconds = date.timeIntervalSince1970();
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = static_cast<long>((seconds - static_cast<double>(times[0].tv_sec)) * 1e9);
    if (times[0].tv_nsec < 0) {
        times[0].tv_sec -= 1;
        times[0].tv_nsec += 1000000000L;
    }
    times[1] = times[0];
    Result<ItemPlace> place = Container::placeOf(path);
    if (!place)
        return writeError(causeOf(place.error()), path, "set the dates of");
    if (::utimensat(place->folder.get(), place->name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return writeError(errno, path, "set the dates of");
    return {};
}

Result<std::uint64_t> FileManager::systemFreeSizeForPath(const std::string& path) const
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        return readError(errno, path, "read the file system of");
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

Result<FileSystemAttributes> FileManager::attributesOfFileSystemForPath(const std::string& path) const
{
    const FileDescriptor folder = ZE_TRY(Container::openFolder(path, O_PATH));
    struct statvfs info {};
    if (::fstatvfs(folder.get(), &info) != 0)
        return readError(errno, path, "read the file system of");
    FileSystemAttributes attributes;
    attributes.size = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
    attributes.freeSize = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    attributes.readOnly = (info.f_flag & ST_RDONLY) != 0;
    return attributes;
}

Result<void> FileManager::checkAccessToItemAtPath(const std::string& path, Access access) const
{
    Result<ItemPlace> place = Container::placeOf(path);
    const int mode = access == Access::Read ? R_OK : W_OK;
    if (place && ::faccessat(place->folder.get(), place->name.c_str(), mode, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0)
        return {};
    const int err = place ? errno : causeOf(place.error());
    return access == Access::Read ? readError(err, path) : writeError(err, path);
}

namespace {
constexpr const char* kExcludeFromBackupAttribute = "user.ze.exclude-from-backup";
} // namespace

Result<void> FileManager::setExcludedFromBackup(const std::string& path, bool excluded)
{
    // On the file reached and checked, never on what a link leads to.
    ContainerFile item = ZE_TRY(itemFor(path, "set the backup mark of", true));
    const int result = excluded ? ::fsetxattr(item.descriptor(), kExcludeFromBackupAttribute, "1", 1, 0)
                                : ::fremovexattr(item.descriptor(), kExcludeFromBackupAttribute);
    if (result == 0 || (errno == ENODATA && !excluded))
        return {};
    if (errno == ENOTSUP) {
        // Nothing on this system reads the mark, so a file system that cannot keep it (ramfs, some
        // network file systems) loses nothing; said once, as it holds for every file there.
        static std::once_flag logged;
        std::call_once(logged, [&path] {
            Log::info("FileManager", "The file system of " + path + " keeps no user extended attributes: files there are not marked as excluded from backup.");
        });
        return {};
    }
    return writeError(errno, path, "set the backup mark of");
}

bool FileManager::isExcludedFromBackup(const std::string& path) const
{
    Result<ContainerFile> item = itemFor(path, "read the backup mark of", false);
    char value = 0;
    return item && ::fgetxattr(item->descriptor(), kExcludeFromBackupAttribute, &value, 1) == 1 && value == '1';
}

Result<bool> FileManager::isImmutable(const std::string& path) const
{
    // The flags of the file reached and checked: a link, a pipe, a device or a second name of a
    // file elsewhere is refused unopened, never read or changed through.
    ContainerFile item = ZE_TRY(itemFor(path, "read the flags of", false));
    int flags = 0;
    if (::ioctl(item.descriptor(), FS_IOC_GETFLAGS, &flags) != 0)
        return errno == ENOTTY || errno == EOPNOTSUPP ? Result<bool>(false) : Result<bool>(readError(errno, path, "read the flags of"));
    return (flags & FS_IMMUTABLE_FL) != 0;
}

Result<void> FileManager::setImmutable(const std::string& path, bool immutable)
{
    ContainerFile item = ZE_TRY(itemFor(path, "change the flags of", true));
    int flags = 0;
    if (::ioctl(item.descriptor(), FS_IOC_GETFLAGS, &flags) != 0)
        return writeError(errno, path, "change the flags of");
    const int wanted = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (wanted != flags && ::ioctl(item.descriptor(), FS_IOC_SETFLAGS, &wanted) != 0)
        return writeError(errno, path, "change the flags of");
    return {};
}

} // namespace platform
