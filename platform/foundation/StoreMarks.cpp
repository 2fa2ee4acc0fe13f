#include "platform/foundation/StoreMarks.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FilePath.h"
#include "platform/foundation/NumberFormatting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

namespace platform {
namespace {

constexpr std::string_view kFolder = "Marks";
constexpr std::string_view kTag = "ze-marks 1 ";
constexpr std::string_view kLost = "the store's marks are made anew; nothing is said lost on their account";
constexpr std::size_t kLongestName = 64;

Error marksError(const std::string& path, std::string_view what, int error)
{
    Dictionary info{{kLocalizedDescriptionKey, strCat(path, ": ", what, ": ", std::strerror(error))}};
    info.set(kUnderlyingErrorKey, Dictionary{{"domain", kPOSIXErrorDomain}, {"code", error}, {"description", std::string(std::strerror(error))}});
    return Error("StoreMarks", error, std::move(info));
}

bool isMarkName(std::string_view name)
{
    return !name.empty() && name.size() <= kLongestName && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == ':' || c == '-';
    });
}

// The file's bytes for `values`: "ze-marks 1 <file name> <checksum>\n", then "<mark> <value>\n" for
// each mark, padded with zeros to the room. The file's own name is in it, so one store's marks
// copied over another's are told apart.
std::string bytesOf(std::string_view name, const StoreMarks::Values& values)
{
    std::string body;
    for (const auto& [mark, value] : values)
        body += strCat(mark, " ", value, "\n");
    std::string bytes = strCat(kTag, name, " ", Digest::fnv1a64(body), "\n", body);
    if (bytes.size() <= StoreMarks::kRoomBytes)
        bytes.resize(StoreMarks::kRoomBytes, '\0');
    return bytes;
}

// Why `bytes` (the whole file, read up to one byte past the room) holds no marks of the file
// `name`, or nothing when it does, with `values` then read from it.
std::optional<std::string_view> damageOf(std::string_view bytes, std::string_view name, StoreMarks::Values& values)
{
    if (bytes.size() < StoreMarks::kRoomBytes)
        return bytes.empty() ? "it is empty" : "it is cut short";
    if (bytes.find_first_not_of('\0') == std::string_view::npos)
        return "it holds only zeros";
    if (bytes.size() > StoreMarks::kRoomBytes)
        return "it is larger than its room";
    const std::size_t headerEnd = bytes.find('\n');
    if (headerEnd == std::string_view::npos || !bytes.starts_with(kTag))
        return "it holds no marks";
    const std::string_view header = bytes.substr(kTag.size(), headerEnd - kTag.size());
    const std::size_t space = header.rfind(' ');
    if (space == std::string_view::npos)
        return "it holds no marks";
    if (header.substr(0, space) != name)
        return "it holds the marks of another store";
    const std::size_t end = bytes.find('\0', headerEnd + 1);
    const std::string_view body = bytes.substr(headerEnd + 1, end == std::string_view::npos ? std::string_view::npos : end - headerEnd - 1);
    if (end != std::string_view::npos && bytes.find_first_not_of('\0', end) != std::string_view::npos)
        return "it holds no marks";
    const std::optional<std::uint64_t> sum = parseUInt64(header.substr(space + 1));
    if (!sum || *sum != Digest::fnv1a64(body))
        return "its checksum does not match";
    for (std::string_view rest = body; !rest.empty();) {
        const std::size_t lineEnd = rest.find('\n');
        const std::string_view line = rest.substr(0, lineEnd);
        rest = lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 1);
        const std::size_t gap = line.find(' ');
        const std::optional<std::int64_t> value = gap == std::string_view::npos ? std::nullopt : parseInt64(line.substr(gap + 1));
        if (!value || !isMarkName(line.substr(0, gap)) || lineEnd == std::string_view::npos)
            return "it holds no marks";
        values[std::string(line.substr(0, gap))] = *value;
    }
    return std::nullopt;
}

// What the gate's refusal (errno of ContainerFile::openDescriptor) says of what stands at the name.
std::string_view refusalOf(int error)
{
    return error == ELOOP ? "it is a symbolic link, not a regular file"
        : error == EFBIG  ? "it is larger than its room"
        : error == EMLINK ? "it is a second name of a file elsewhere"
                          : "it is no regular file";
}

bool isRefusal(int error) { return error == ELOOP || error == EFBIG || error == EMLINK || error == EINVAL; }

// Reads the file open at `fd`: its bytes up to one past the room, or nothing with errno set.
std::optional<std::string> readRoom(int fd)
{
    std::string bytes(StoreMarks::kRoomBytes + 1, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    if (got < 0)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

std::string marksFolder() { return strCat(Container::libraryPath(), "/", kFolder); }

// Makes the marks folder when missing, kept out of backups.
void makeMarksFolder()
{
    if (Container::makeFolder(strCat("Application/Library/", kFolder), IntermediateDirectories::Create))
        (void)FileManager::defaultManager()->setExcludedFromBackup(marksFolder(), true);
}

// Makes the file at `place` holding `bytes`, its whole room, in one step: written into a file with
// no name (O_TMPFILE) in its folder, then linked at its name, which fails with EEXIST when something
// stands there already. So no reader ever finds a room half made (and takes it for a damaged one),
// and a disk too full for it leaves nothing behind. The descriptor of the room made (the caller's to
// close), or -1 with errno set (EOPNOTSUPP or EISDIR where the file system has no unnamed files).
int makeWholeRoom(const ItemPlace& place, std::string_view bytes)
{
    const int fd = ::openat(place.folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    int error = 0;
    if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        error = errno ? errno : ENOSPC;
    else if (::linkat(AT_FDCWD, strCat("/proc/self/fd/", fd).c_str(), place.folder.get(), place.name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        error = errno;
    if (error == 0)
        return fd;
    ::close(fd);
    errno = error;
    return -1;
}

} // namespace

// The file of one object: found once, kept open, used by one call at a time.
struct StoreMarks::File {
    std::mutex mutex;
    const std::string store;
    // The file's name in its header: its own name, so one store's marks copied over another's are
    // told apart.
    const std::string name;
    // In the marks folder (made when missing), or beside a store at a path of its own.
    const bool inMarksFolder;
    std::string path;
    bool found = false;
    int fd = -1;
    bool writable = false;
    dev_t device = 0;
    ino_t inode = 0;
    // The folder holding it and its name there: whether the name still names the open file.
    ItemPlace place;
    // A launch that held no lock on the marks while its store went on sending leaves a note in the
    // marks folder: the marks are behind what the server took, and the next launch judges nothing
    // by them (it would take what went meanwhile for a loss) until it has raised them itself.
    bool behindChecked = false;
    bool behind = false;
    bool noteLeft = false;
    bool noteGone = false;
    File(std::string storeName, std::string fileName, bool marksFolder, std::string given)
        : store(std::move(storeName)), name(std::move(fileName)), inMarksFolder(marksFolder), path(std::move(given))
    {
    }
    ~File() { close(); }

    const std::string& where()
    {
        if (!found) {
            if (inMarksFolder)
                path = strCat(marksFolder(), "/", name);
            found = true;
        }
        return path;
    }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        writable = false;
        place = {};
    }

    // Keeps `descriptor` (open on the file at `where()`) as the file; false, closing it, when its
    // folder cannot be reached.
    bool keep(int descriptor, bool forWriting)
    {
        close();
        struct stat info {};
        Result<ItemPlace> reached = Container::placeOf(where());
        if (!reached || ::fstat(descriptor, &info) != 0) {
            ::close(descriptor);
            return false;
        }
        fd = descriptor;
        writable = forWriting;
        device = info.st_dev;
        inode = info.st_ino;
        place = std::move(*reached);
        return true;
    }

    // Whether the file's name still names the file held open: another process may have set a
    // damaged one aside and made the room anew, or the file was removed.
    bool namesOpenFile() const
    {
        struct stat named {};
        return ::fstatat(place.folder.get(), place.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == device
            && named.st_ino == inode;
    }

    std::string behindNote() const { return strCat(marksFolder(), "/", name, ".behind"); }

    // Whether an earlier launch left the marks behind (see `behind`); asked once a launch.
    bool isBehind()
    {
        if (!behindChecked) {
            behindChecked = true;
            behind = FileManager::defaultManager()->fileExistsAtPath(behindNote());
        }
        return behind;
    }

    // A raise this launch could not make: the marks are left behind, once a launch.
    void leaveBehindNote()
    {
        if (noteLeft)
            return;
        noteLeft = true;
        makeMarksFolder();
        const int fd = ContainerFile::openDescriptor(behindNote().c_str(), O_RDWR | O_CREAT, 0600, 0);
        if (fd >= 0)
            ::close(fd);
    }

    // Marks raised by this launch are no longer behind: the note goes, and the next launch judges.
    void raised()
    {
        if (isBehind() && !noteLeft && !noteGone) {
            noteGone = true;
            (void)FileManager::defaultManager()->removeItemAtPath(behindNote());
        }
    }

    // Another process holds the marks: said by the one take of the launch that waited for the lock
    // (every other gives up at once), and the marks are left behind. A read that meets the lock
    // leaves them behind as well: the store goes on sending without them, and a raise it then makes
    // from marks it could not read is no raise at all.
    void metHeldElsewhere(const FileLock& lock)
    {
        if (lock.saysHeldElsewhere())
            Log::error(store, strCat(platform::heldElsewhere(path), "; its marks are not read or raised in this launch"));
        leaveBehindNote();
    }

    // Opens the file to be read: read and write where the container lets it be written, so a raise
    // goes on with it. False when there is none (or it was set aside, with its line).
    bool openToRead()
    {
        int opened = ContainerFile::openDescriptor(where().c_str(), O_RDWR, 0600, kRoomBytes);
        bool forWriting = opened >= 0;
        if (opened < 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
            opened = ContainerFile::openDescriptor(path.c_str(), O_RDONLY, 0600, kRoomBytes);
        if (opened < 0) {
            if (isRefusal(errno) || errno == EISDIR) {
                const int refused = errno;
                struct stat info {};
                const std::string why = refused == EISDIR && ::lstat(path.c_str(), &info) == 0
                    ? strCat("it is ", DamagedFiles::kindOf(info.st_mode), ", not a regular file")
                    : std::string(refusalOf(refused));
                (void)DamagedFiles::setAside(store, path, why, kLost);
            }
            return false;
        }
        struct stat status {};
        if (::fstat(opened, &status) == 0 && !S_ISREG(status.st_mode)) {
            // A folder: the gate lets one be opened to be read.
            ::close(opened);
            (void)DamagedFiles::setAside(store, path, strCat("it is ", DamagedFiles::kindOf(status.st_mode), ", not a regular file"), kLost);
            return false;
        }
        return keep(opened, forWriting);
    }

    Values read()
    {
        if (isBehind())
            return {};
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (fd < 0 && !openToRead())
                return {};
            // Shared: a raise in another process writes the room in place, and a read halfway
            // through it would take a whole file for a damaged one.
            const FileLock lock = FileLock::take(fd, FileLockKind::Shared);
            if (!lock.held()) {
                metHeldElsewhere(lock);
                close();
                return {};
            }
            if (!namesOpenFile()) {
                close();
                continue;
            }
            const std::optional<std::string> bytes = readRoom(fd);
            if (!bytes)
                return {};
            // Every raise leaves marks in the file: one emptied or zeroed since lost them.
            Values values;
            if (std::optional<std::string_view> why = damageOf(*bytes, name, values)) {
                close();
                (void)DamagedFiles::setAside(store, path, *why, kLost);
                return {};
            }
            return values;
        }
        return {};
    }

    // Writes `values` merged into the marks (raise), or in their place (renew).
    Result<Values> write(const Values& values, bool merge)
    {
        for (const auto& [mark, value] : values)
            if (!isMarkName(mark))
                return marksError(where(), strCat("\"", mark, "\" is no name a mark may have"), EINVAL);

        // A few rounds at most: a damaged file found under the lock is set aside and the room made
        // anew, and a room another process made meanwhile, or made anew, is raised into.
        for (int attempt = 0;; ++attempt) {
            if (fd < 0 || !writable) {
                close();
                int opened = ContainerFile::openDescriptorSettingAside(store, where(), O_RDWR, 0600, kRoomBytes, kLost);
                if (opened < 0 && errno == ENOENT) {
                    const std::string bytes = bytesOf(name, values);
                    if (bytes.size() > kRoomBytes)
                        return marksError(path, "the marks do not fit in their room", EFBIG);
                    Result<ItemPlace> reached = Container::placeOf(path);
                    if (!reached && inMarksFolder) {
                        makeMarksFolder();
                        reached = Container::placeOf(path);
                    }
                    if (!reached)
                        return marksError(path, "their room cannot be made", ENOENT);
                    const int made = makeWholeRoom(*reached, bytes);
                    if (made >= 0) {
                        (void)keep(made, true);
                        raised();
                        return values;
                    }
                    const int error = errno;
                    if (error == EEXIST && attempt < 2)
                        continue;
                    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)
                        return marksError(path, "their room cannot be made", error);
                    // A file system without unnamed files: the room is made at its name, under the lock.
                    opened = ContainerFile::openDescriptorSettingAside(store, path, O_RDWR | O_CREAT, 0600, kRoomBytes, kLost);
                }
                if (opened < 0)
                    return marksError(path, "cannot be opened", errno);
                if (!keep(opened, true))
                    return marksError(path, "cannot be opened", ENOENT);
            }
            const FileLock lock = FileLock::take(fd, FileLockKind::Exclusive);
            if (!lock.held()) {
                close();
                if (!lock.heldElsewhere())
                    return marksError(path, "cannot be locked", lock.error());
                metHeldElsewhere(lock);
                return marksError(path, "another process holds it locked", EWOULDBLOCK);
            }
            if (!namesOpenFile()) {
                close();
                if (attempt > 2)
                    return marksError(path, "cannot be opened", ENOENT);
                continue;
            }
            std::optional<std::string> bytes = readRoom(fd);
            if (!bytes) {
                const int error = errno;
                close();
                return marksError(path, "cannot be read", error);
            }
            Values merged;
            if (merge && bytes->find_first_not_of('\0') != std::string::npos) {
                if (std::optional<std::string_view> why = damageOf(*bytes, name, merged)) {
                    close();
                    if (attempt > 1)
                        return marksError(path, "cannot be made anew", EIO);
                    (void)DamagedFiles::setAside(store, path, *why, kLost);
                    continue;
                }
            }
            for (const auto& [mark, value] : values) {
                const auto [at, added] = merged.emplace(mark, value);
                if (!added)
                    at->second = std::max(at->second, value);
            }
            const std::string written = bytesOf(name, merged);
            if (written.size() > kRoomBytes)
                return marksError(path, "the marks do not fit in their room", EFBIG);
            // In place when the room is there; otherwise the room is made with the marks in it.
            const bool inPlace = bytes->size() == kRoomBytes;
            const bool done = (inPlace || ::ftruncate(fd, 0) == 0)
                && ::pwrite(fd, written.data(), written.size(), 0) == static_cast<ssize_t>(written.size());
            const int error = done ? 0 : (errno ? errno : ENOSPC);
            if (!done && !inPlace) {
                // A room that could not be made (a full disk) is not left behind half made: the next
                // launch would take it for damage. Removed while the lock is held, so no other process
                // is writing into it.
                (void)::ftruncate(fd, 0);
                (void)FileManager::defaultManager()->removeItemAtPath(path);
                close();
            }
            if (!done)
                return marksError(path, inPlace ? "the marks cannot be written" : "their room cannot be made", error);
            raised();
            return merged;
        }
    }
};

StoreMarks::StoreMarks(std::string store, std::string name)
    : file_(std::make_unique<File>(std::move(store), std::move(name), true, std::string()))
{
}

StoreMarks::StoreMarks(std::string store, Beside beside)
    : file_(std::make_unique<File>(std::move(store), lastPathComponent(beside.path), false, beside.path))
{
}

StoreMarks::StoreMarks(StoreMarks&&) noexcept = default;
StoreMarks& StoreMarks::operator=(StoreMarks&&) noexcept = default;
StoreMarks::~StoreMarks() = default;

std::string StoreMarks::path() const
{
    std::lock_guard hold(file_->mutex);
    return file_->where();
}

std::int64_t StoreMarks::valueOf(const Values& values, std::string_view mark, std::int64_t otherwise)
{
    const auto found = values.find(mark);
    return found == values.end() ? otherwise : found->second;
}

StoreMarks::Values StoreMarks::highestOf(const Values& one, const Values& other)
{
    Values highest = one;
    for (const auto& [mark, value] : other) {
        const auto [at, added] = highest.emplace(mark, value);
        if (!added)
            at->second = std::max(at->second, value);
    }
    return highest;
}

StoreMarks::Values StoreMarks::read() const
{
    std::lock_guard hold(file_->mutex);
    return file_->read();
}

Result<StoreMarks::Values> StoreMarks::raise(const Values& values)
{
    std::lock_guard hold(file_->mutex);
    return file_->write(values, true);
}

Result<StoreMarks::Values> StoreMarks::renew(const Values& values)
{
    std::lock_guard hold(file_->mutex);
    return file_->write(values, false);
}

} // namespace platform
