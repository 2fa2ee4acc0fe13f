#include "platform/foundation/TemporaryFile.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/SecureRandom.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = ".ze-tmp-";
constexpr std::size_t kRandomLength = 12;
// Names taken by someone else are skipped; this many in a row means something else is wrong.
constexpr int kAttempts = 32;

Error writeError(int err, const std::string& path, std::string_view action = "write")
{
    return makeFileError(err, path, action, kFileNoSuchFileError, kFileWriteUnknownError);
}

std::string randomLetters()
{
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string letters;
    for (std::uint8_t byte : SecureRandom::bytes(kRandomLength))
        letters += alphabet[byte % alphabet.size()];
    return letters;
}

// The writer's process id in a name of ours; nothing for any other name.
std::optional<pid_t> writerOf(std::string_view name)
{
    const std::size_t marker = name.rfind(kMarker);
    if (marker == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = name.substr(marker + kMarker.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || rest.size() - dash - 1 != kRandomLength)
        return std::nullopt;
    pid_t pid = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (error != std::errc() || end != rest.data() + dash || pid <= 0)
        return std::nullopt;
    return pid;
}

// The mark FileManager::setExcludedFromBackup keeps on a file.
constexpr const char* kExcludeFromBackupAttribute = "user.ze.exclude-from-backup";

// A file replaced atomically is still the same file to whoever marked it as excluded from backup: the
// new contents (open at `fd`) take the mark of the file at `target` they replace, so a mark set once
// holds through every later write instead of going with the first. Best effort, as the mark is.
void carryBackupMark(const std::string& target, int fd)
{
    Result<ContainerFile> replaced = ContainerFile::openItem(target);
    if (!replaced)
        return;
    char value[16];
    const ssize_t length = ::fgetxattr(replaced->descriptor(), kExcludeFromBackupAttribute, value, sizeof value);
    if (length > 0)
        (void)::fsetxattr(fd, kExcludeFromBackupAttribute, value, static_cast<std::size_t>(length), 0);
}

bool isRunning(pid_t pid)
{
    // EPERM: a process of another user holds the id; it runs.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

} // namespace

Result<TemporaryFile> TemporaryFile::createIn(const std::string& folder, std::string_view prefix)
{
    Result<FileDescriptor> reached = Container::openFolder(folder, O_PATH);
    if (!reached) {
        const Value* cause = reached.error().userInfo().find(kUnderlyingErrorKey);
        const std::optional<std::int64_t> code = cause ? (*cause)["code"].asInteger() : std::nullopt;
        return writeError(code ? static_cast<int>(*code) : EIO, folder, "create a temporary file in");
    }
    const std::string stem = std::string(prefix) + std::string(kMarker) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string name = stem + randomLetters();
        const int fd = ::openat(reached->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return TemporaryFile(fd, std::move(*reached), name, folder + "/" + name);
        if (errno != EEXIST)
            return writeError(errno, folder, "create a temporary file in");
    }
    return writeError(EEXIST, folder, "create a temporary file in");
}

Result<TemporaryFile> TemporaryFile::createBeside(const std::string& target)
{
    const fs::path path(target);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    return createIn(folder, "." + path.filename().string());
}

bool TemporaryFile::isTemporaryFileName(std::string_view name)
{
    return writerOf(name).has_value();
}

std::size_t TemporaryFile::removeStaleFiles(const std::string& folder)
{
    // Never in a folder reached through a link planted in the place of one of the system's own.
    Result<FileDescriptor> reached = Container::openFolder(folder, O_RDONLY);
    if (!reached)
        return 0;
    DIR* listing = ::fdopendir(reached->get());
    if (!listing)
        return 0;
    const int fd = reached->release(); // closedir closes it
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::optional<pid_t> writer = writerOf(entry->d_name);
        if (!writer || isRunning(*writer))
            continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode)) {
            if (::unlinkat(fd, entry->d_name, 0) == 0)
                ++removed;
            continue;
        }
        // No writer leaves anything but a file: what else stands at such a name (a link, a socket, a
        // folder) was planted there. It is removed itself, never followed, and said, since nothing
        // the system made explains it.
        const std::string path = strCat(folder, "/", entry->d_name);
        if (const int err = Container::removeItemIn(fd, entry->d_name); err == 0) {
            ++removed;
            Log::warning("TemporaryFile", strCat(path, " is ", DamagedFiles::kindOf(info.st_mode),
                                              " left at a temporary file's name; it was removed"));
        } else if (err != ENOENT) {
            Log::warning("TemporaryFile", strCat(path, " is ", DamagedFiles::kindOf(info.st_mode),
                                              " left at a temporary file's name; it could not be removed (",
                                              std::generic_category().message(err), ")"));
        }
    }
    ::closedir(listing);
    return removed;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , folder_(std::move(other.folder_))
    , name_(std::exchange(other.name_, {}))
    , path_(std::exchange(other.path_, {}))
{
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept
{
    if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::move(other.folder_);
        name_ = std::exchange(other.name_, {});
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TemporaryFile::~TemporaryFile()
{
    discard();
}

void TemporaryFile::discard()
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!path_.empty() && folder_) {
        path_.clear();
        ::unlinkat(folder_.get(), name_.c_str(), 0);
    }
}

Result<void> TemporaryFile::write(std::string_view bytes)
{
    return write(std::span<const std::string_view>(&bytes, 1));
}

Result<void> TemporaryFile::write(std::span<const std::string_view> pieces)
{
    // A window of at most IOV_MAX pieces; after a short write the first piece of the window is
    // taken up where the write stopped.
    std::vector<iovec> window;
    std::size_t first = 0;   // the first piece not yet written whole
    std::size_t skipped = 0; // bytes of pieces[first] already written
    while (first < pieces.size()) {
        if (pieces[first].size() == skipped) {
            ++first;
            skipped = 0;
            continue;
        }
        window.clear();
        for (std::size_t next = first; next < pieces.size() && window.size() < IOV_MAX; ++next) {
            const std::size_t from = next == first ? skipped : 0;
            if (pieces[next].size() > from)
                window.push_back({const_cast<char*>(pieces[next].data() + from), pieces[next].size() - from});
        }
        const ssize_t n = ::writev(fd_, window.data(), static_cast<int>(window.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return writeError(n < 0 ? errno : EIO, path_);
        // Past the pieces written whole, to where the write stopped.
        auto left = static_cast<std::size_t>(n);
        while (left > 0) {
            const std::size_t rest = pieces[first].size() - skipped;
            if (left < rest) {
                skipped += left;
                break;
            }
            left -= rest;
            ++first;
            skipped = 0;
        }
    }
    return {};
}

Result<void> TemporaryFile::commit(const std::string& target, mode_t mode)
{
    carryBackupMark(target, fd_);
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0)
        return writeError(errno, target);
    // close() can be the first to report a failed write.
    if (::close(std::exchange(fd_, -1)) != 0)
        return writeError(errno, target);
    Result<ItemPlace> place = Container::placeOf(target);
    if (!place) {
        const Value* cause = place.error().userInfo().find(kUnderlyingErrorKey);
        const std::optional<std::int64_t> code = cause ? (*cause)["code"].asInteger() : std::nullopt;
        return writeError(code ? static_cast<int>(*code) : EIO, target);
    }
    if (::renameat(folder_.get(), name_.c_str(), place->folder.get(), place->name.c_str()) != 0)
        return writeError(errno, target);
    path_.clear();

    // Make the rename itself durable. A failure here leaves a complete file in place, so it is not
    // reported as a failed write.
    const int directory = ::openat(place->folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return {};
}

Result<void> TemporaryFile::release()
{
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0)
        return writeError(errno, path_);
    path_.clear();
    return {};
}

} // namespace platform
