#include "platform/foundation/Container.h"

#include "platform/core/Log.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/StoreFaults.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/openat2.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kContainerLog = "Container";
// Each step of a walk tries this often to find or make its folder: setting aside what stands there,
// making the folder and opening it take three, another process at the same step a few more; more
// than that means something else is wrong.
constexpr int kFolderAttempts = 6;

std::string nonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string();
}

std::string homeDirectory()
{
    std::string home = nonEmptyEnv("HOME");
    if (!home.empty())
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/tmp";
}

std::string configuredRoot()
{
    std::string root = nonEmptyEnv("ZE_CONTAINER");
    if (!root.empty())
        return root;
    std::string dataHome = nonEmptyEnv("XDG_DATA_HOME");
    if (dataHome.empty())
        dataHome = homeDirectory() + "/.local/share";
    return dataHome + "/ze-weather";
}

// Creates the root and the folders above it with owner-only access, following links as the user's
// own path may. 0, or the errno of the folder that could not be made: a root missing under a
// read-only or forbidden folder is a read-only or forbidden container (EROFS, EACCES), not a
// missing file, and each store says so as such.
int ensureRoot(const std::string& path)
{
    std::error_code ignored;
    if (fs::is_directory(path, ignored))
        return 0;
    fs::path current;
    for (const auto& part : fs::path(path)) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

Error folderError(int err, const std::string& path)
{
    return makeFileError(err, path, "create the folder", kFileNoSuchFileError, kFileWriteUnknownError);
}

// What stands where a folder belongs, for the line that sets it aside.
std::string notAFolder(mode_t mode)
{
    return strCat("it is ", DamagedFiles::kindOf(mode), ", not a folder");
}

// Opens the folder `name` in `parent` without following a link. O_PATH: a step needs only to be
// passed through, not listed, as a path through it would.
int openStep(int parent, const std::string& name)
{
    return ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Finds or makes the folder `name` in `parent` (`path` names it for errors and lines); on success
// `step` holds it open. `make`: whether a missing folder is made; `mustBeNew`: whether an existing
// one is an error (516).
Result<void> reachStep(int parent, const std::string& name, const std::string& path, bool make, bool mustBeNew, mode_t mode,
    FileDescriptor& step)
{
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
        if (const int fd = openStep(parent, name); fd >= 0) {
            step = FileDescriptor(fd);
            return mustBeNew ? Result<void>(folderError(EEXIST, path)) : Result<void>();
        }
        const int err = errno;
        if (err == ENOENT) {
            if (!make)
                return folderError(ENOENT, path);
            if (::mkdirat(parent, name.c_str(), mode) == 0)
                mustBeNew = false;
            else if (errno != EEXIST)
                return folderError(errno, path);
            continue; // made, by this walk or another process: open it
        }
        if (err != ELOOP && err != ENOTDIR)
            return folderError(err, path);
        // A copy set aside earlier is no folder of the system's: it stays as it is, unused.
        if (DamagedFiles::isSetAside(name))
            return folderError(ENOTDIR, path);
        // Threads and processes meeting the same item at once set it aside one at a time, each
        // looking again under the parent's lock: the first sets it aside, the others find the
        // folder it made (or nothing yet) and never take that folder for the item.
        // One kept past the bounded wait is no walk of this system's: this one goes on without it,
        // and so does every later walk of the launch there. A thread holding the folder's lock
        // already (a store changing it) goes on under its own.
        FileLock parentLock;
        if (const FileDescriptor folder(::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder.get() >= 0)
            parentLock = FileLock::take(folder.get(), FileLockKind::Exclusive);
        if (parentLock.saysHeldElsewhere())
            Log::error(kContainerLog, heldElsewhere(path.substr(0, path.size() - name.size() - 1)) + "; what is set aside in it is set aside without waiting");
        struct stat item {};
        if (::fstatat(parent, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(item.st_mode))
            continue; // gone or made a folder meanwhile: look again
        if (Result<std::string> aside = DamagedFiles::setAside(kContainerLog, path, notAFolder(item.st_mode),
                make ? "a new folder is made in its place" : "a new folder is made when one is needed");
            !aside && !aside.error().is(kCocoaErrorDomain, kFileNoSuchFileError))
            return aside.error();
        if (!make)
            return folderError(ENOENT, path);
    }
    return folderError(EAGAIN, path);
}

std::string applicationSubpath(std::string_view relative)
{
    const std::string path = strCat("Application/", relative);
    (void)Container::makeFolder(path, IntermediateDirectories::Create);
    return strCat(configuredRoot(), "/", path);
}

} // namespace

bool Container::isSafePathComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

namespace {

// The configured root as pathBeneathRoot compares paths with it.
fs::path normalRoot()
{
    fs::path root = fs::path(configuredRoot()).lexically_normal();
    if (!root.has_filename())
        root = root.parent_path();
    return root;
}

// Whether `path` names the root itself, read from the text alone as pathBeneathRoot reads it.
bool isRoot(std::string_view path)
{
    const fs::path relative = fs::path(path).lexically_normal().lexically_relative(normalRoot());
    return relative == ".";
}

} // namespace

std::optional<std::string> Container::pathBeneathRoot(std::string_view path)
{
    const fs::path relative = fs::path(path).lexically_normal().lexically_relative(normalRoot());
    if (relative.empty() || *relative.begin() == "." || *relative.begin() == "..")
        return std::nullopt;
    std::string text = relative.string();
    while (text.ends_with('/'))
        text.pop_back();
    return text;
}

namespace {

enum class Walk { Create, RequireParents, CheckOnly };

// Whether the folder held open was removed (its last name gone).
bool isRemoved(int folder)
{
    struct stat held {};
    return ::fstat(folder, &held) == 0 && held.st_nlink == 0;
}

// Whether the name `root` still leads to the folder held open, on the same mount.
bool leadsTo(const std::string& root, int folder)
{
    struct statx held {};
    struct statx named {};
    constexpr unsigned kWanted = STATX_INO | STATX_MNT_ID;
    return ::statx(folder, "", AT_EMPTY_PATH, kWanted, &held) == 0 && ::statx(AT_FDCWD, root.c_str(), 0, kWanted, &named) == 0
        && named.stx_ino == held.stx_ino && named.stx_dev_major == held.stx_dev_major
        && named.stx_dev_minor == held.stx_dev_minor && named.stx_mnt_id == held.stx_mnt_id;
}

// The root, opened once and held for the run: every walk starts from this descriptor (a copy of
// it, so that a walk never loses it to another thread). Its name is never looked up again for the
// run's files: a container moved, removed or swapped for a link meanwhile would otherwise send the
// rest of the run somewhere else (into a copy outside, or a container made anew with half the
// run's files). So the run goes on in the folder it opened; that the name now leads elsewhere is
// said once, and a removed container, where nothing can be made any more, is the container's fault
// for every store (StoreFaults), said once too. Only a root configured otherwise (a test pointing
// ZE_CONTAINER at a folder of its own) is opened anew. `make`: whether a missing root is made
// first.
Result<FileDescriptor> rootDescriptor(const std::string& root, bool make)
{
    // Never destroyed: a service's thread may still walk to a file while the process exits after
    // the ending's bound.
    struct Held {
        std::mutex lock;
        std::string path;
        FileDescriptor folder;
        bool saidElsewhere = false;
        bool saidRemoved = false;
    };
    static NeverDestroyed<Held> held;
    std::string said;
    bool removed = false;
    int copy = -1;
    int copyError = 0;
    {
        std::lock_guard guard(held->lock);
        if (!held->folder || held->path != root) {
            const int rootError = make ? ensureRoot(root) : 0;
            // The root as the user gave it: a link there is theirs to make.
            FileDescriptor opened(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!opened) {
                // Missing because it could not be made: why it could not is the error.
                const int err = errno;
                return folderError(err == ENOENT && rootError != 0 ? rootError : err, root);
            }
            held->folder = std::move(opened);
            held->path = root;
            held->saidElsewhere = held->saidRemoved = false;
        } else if (!held->saidRemoved && isRemoved(held->folder.get())) {
            held->saidRemoved = held->saidElsewhere = true;
            removed = true;
            said = strCat(root, " was removed during the run: nothing more of this run is stored, and it is not made anew");
        } else if (!held->saidElsewhere && !leadsTo(root, held->folder.get())) {
            held->saidElsewhere = true;
            said = strCat(root, " no longer names the container this run opened (it was moved, removed or replaced during "
                                "the run): the run goes on in the folder it opened, wherever that is now");
        }
        copy = ::fcntl(held->folder.get(), F_DUPFD_CLOEXEC, 0);
        copyError = errno;
    }
    if (removed)
        StoreFaults::containerFailed("was removed during the run");
    if (!said.empty())
        Log::error(kContainerLog, said);
    if (copy < 0)
        return folderError(copyError, root);
    return FileDescriptor(copy);
}

// The kernel's own walk beneath a folder (openat2): one call for every step, refusing any link and
// any way out of `root`. Nothing when it fails for any reason, including a kernel without it: the
// walk step by step then finds (and sets aside) what stood in the way, or says what is missing.
std::optional<FileDescriptor> openBeneath(int root, const std::string& relative)
{
    static std::atomic<bool> unavailable = false;
    if (unavailable.load(std::memory_order_relaxed))
        return std::nullopt;
    open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (fd >= 0)
        return FileDescriptor(static_cast<int>(fd));
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG)
        unavailable.store(true, std::memory_order_relaxed);
    return std::nullopt;
}

// Reaches the folder `relative` beneath the root step by step (see makeFolder): Create makes every
// missing step, RequireParents only the last (which must be new), CheckOnly none. The folder
// reached, held open (O_PATH).
Result<FileDescriptor> walkBeneathRoot(std::string_view relative, Walk walk, mode_t mode)
{
    // A check makes nothing, not even the root.
    const std::string root = configuredRoot();
    std::vector<std::string> steps;
    for (const fs::path& part : fs::path(relative).lexically_normal()) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == "/")
            continue;
        if (name == "..")
            return folderError(EINVAL, strCat(root, "/", relative));
        steps.push_back(name);
    }
    if (steps.empty() && walk != Walk::CheckOnly)
        return folderError(EINVAL, strCat(root, "/", relative));

    FileDescriptor folder = ZE_TRY(rootDescriptor(root, walk != Walk::CheckOnly));
    if (steps.empty())
        return folder;
    // Most walks meet nothing out of place: one call of the kernel's.
    if (walk != Walk::RequireParents) {
        std::string joined;
        for (const std::string& step : steps)
            joined += (joined.empty() ? "" : "/") + step;
        if (std::optional<FileDescriptor> reached = openBeneath(folder.get(), joined))
            return std::move(*reached);
    }
    std::string path = root;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool last = i + 1 == steps.size();
        path += "/" + steps[i];
        FileDescriptor step;
        const bool make = walk == Walk::Create || (last && walk == Walk::RequireParents);
        const bool mustBeNew = last && walk == Walk::RequireParents;
        ZE_TRY(reachStep(folder.get(), steps[i], path, make, mustBeNew, mode, step));
        folder = std::move(step);
    }
    return folder;
}

std::function<void(const std::string&)>& placeHook()
{
    static std::function<void(const std::string&)> hook;
    return hook;
}

} // namespace

Result<void> Container::makeFolder(std::string_view relative, IntermediateDirectories intermediates, mode_t mode)
{
    ZE_TRY(walkBeneathRoot(relative, intermediates == IntermediateDirectories::Create ? Walk::Create : Walk::RequireParents, mode));
    return {};
}

Result<void> Container::checkFoldersAbove(std::string_view path)
{
    const std::optional<std::string> relative = pathBeneathRoot(path);
    if (!relative)
        return {};
    ZE_TRY(walkBeneathRoot(fs::path(*relative).parent_path().string(), Walk::CheckOnly, 0));
    return {};
}

Result<void> Container::checkFolder(std::string_view path)
{
    const std::optional<std::string> relative = pathBeneathRoot(path);
    if (!relative)
        return {};
    ZE_TRY(walkBeneathRoot(*relative, Walk::CheckOnly, 0));
    return {};
}

Result<ItemPlace> Container::placeOf(std::string_view path)
{
    if (path.empty())
        return makeFileError(ENOENT, std::string(path), "reach", kFileNoSuchFileError, kFileReadUnknownError);
    ItemPlace place;
    if (const std::optional<std::string> relative = pathBeneathRoot(path)) {
        const fs::path item(*relative);
        place.folder = ZE_TRY(walkBeneathRoot(item.parent_path().string(), Walk::CheckOnly, 0));
        place.name = item.filename().string();
    } else if (isRoot(path)) {
        // The root held, never what its name leads to now.
        place.folder = ZE_TRY(walkBeneathRoot("", Walk::CheckOnly, 0));
        place.name = ".";
    } else {
        // A path of the user's (or the root itself): its folders are taken as they are.
        const fs::path item = fs::path(path).lexically_normal();
        fs::path folder = item.has_filename() ? item.parent_path() : item;
        if (folder.empty())
            folder = ".";
        place.folder = FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!place.folder)
            return makeFileError(errno, folder.string(), "reach the folder", kFileNoSuchFileError, kFileReadUnknownError);
        place.name = item.has_filename() ? item.filename().string() : std::string(".");
    }
    if (const auto& hook = placeHook())
        hook(std::string(path));
    return place;
}

Result<FileDescriptor> Container::openFolder(std::string_view path, int flags)
{
    FileDescriptor folder;
    if (const std::optional<std::string> relative = pathBeneathRoot(path)) {
        folder = ZE_TRY(walkBeneathRoot(*relative, Walk::CheckOnly, 0));
    } else if (isRoot(path)) {
        folder = ZE_TRY(walkBeneathRoot("", Walk::CheckOnly, 0));
    } else {
        folder = FileDescriptor(::open(std::string(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder)
            return makeFileError(errno, std::string(path), "reach the folder", kFileNoSuchFileError, kFileReadUnknownError);
    }
    if (const auto& hook = placeHook())
        hook(std::string(path));
    if ((flags & O_PATH) != 0)
        return folder;
    // The folder reached, opened anew from itself: whatever its name leads to now plays no part.
    const int fd = ::openat(folder.get(), ".", (flags & ~O_NOFOLLOW) | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return makeFileError(errno, std::string(path), "open the folder", kFileReadNoSuchFileError, kFileReadUnknownError);
    return FileDescriptor(fd);
}

int Container::removeItemIn(int folder, const std::string& name)
{
    if (::unlinkat(folder, name.c_str(), 0) == 0)
        return 0;
    if (errno != EISDIR && errno != EPERM)
        return errno;
    // A folder: emptied from its own descriptor, so a folder below swapped for a link meanwhile is
    // removed as the link it is, never followed.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? (::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno) : errno;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    // Another process adding to the folder while it is emptied is met a few times, then said.
    int failure = 0;
    for (int pass = 0; pass < 3; ++pass) {
        failure = 0;
        std::vector<std::string> names;
        ::rewinddir(listing);
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view entryName = entry->d_name;
            if (entryName != "." && entryName != "..")
                names.emplace_back(entryName);
        }
        for (const std::string& entry : names)
            if (const int err = removeItemIn(fd, entry); err != 0 && err != ENOENT && failure == 0)
                failure = err;
        if (failure != 0)
            break;
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
            ::closedir(listing);
            return 0;
        }
        failure = errno == ENOTEMPTY || errno == EEXIST ? 0 : errno;
        if (failure != 0)
            break;
        failure = ENOTEMPTY;
    }
    ::closedir(listing);
    return failure;
}

namespace {

// The POSIX cause of a resolver's error (ENOENT for a folder missing or set aside).
int causeOfPlace(const Error& error)
{
    if (const Value* cause = error.userInfo().find(kUnderlyingErrorKey))
        if (const std::optional<std::int64_t> code = (*cause)["code"].asInteger())
            return static_cast<int>(*code);
    return EIO;
}

} // namespace

int Container::renameItem(const std::string& from, const std::string& to)
{
    Result<ItemPlace> source = placeOf(from);
    if (!source)
        return causeOfPlace(source.error());
    Result<ItemPlace> destination = placeOf(to);
    if (!destination)
        return causeOfPlace(destination.error());
    return ::renameat(source->folder.get(), source->name.c_str(), destination->folder.get(), destination->name.c_str()) == 0 ? 0 : errno;
}

int Container::removeItem(const std::string& path)
{
    Result<ItemPlace> place = placeOf(path);
    if (!place)
        return causeOfPlace(place.error());
    return removeItemIn(place->folder.get(), place->name);
}

std::optional<std::string> Container::fault()
{
    const auto because = [](const char* what, int err) { return strCat(what, " (", std::strerror(err), ")"); };
    // A first launch: the folder is made as every store would make it, which tells whether it can
    // be (a read-only container, or a missing one under a read-only folder, cannot; nor can one
    // whose path runs through a file, a dangling link or a file system that makes no folders, such
    // as /proc).
    Result<FileDescriptor> reached = walkBeneathRoot("Application", Walk::CheckOnly, 0);
    if (!reached) {
        if (const int err = causeOfPlace(reached.error()); err == EACCES || err == EPERM)
            return because("cannot be read", err);
        reached = walkBeneathRoot("Application", Walk::Create, 0700);
    }
    if (!reached) {
        const int err = causeOfPlace(reached.error());
        if (err == EROFS)
            return "is read-only";
        if (err == EACCES || err == EPERM)
            return because("cannot be written", err);
        return because("cannot be made", err);
    }
    if (const auto& hook = placeHook())
        hook(applicationPath());
    // From here on the folder reached beneath the root and held, never what a link swapped in its
    // place since leads to.
    if (FileDescriptor listed(::openat(reached->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); !listed)
        if (errno == EACCES || errno == EPERM)
            return because("cannot be read", errno);
    struct statvfs system {};
    if (::fstatvfs(reached->get(), &system) == 0 && (system.f_flag & ST_RDONLY) != 0)
        return "is read-only";
    // Permissions, an access control list or a mount option may refuse what statvfs does not show:
    // a file is made to see.
    std::string probe;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        probe = strCat(".ze-container-check-", ::getpid(), "-", attempt);
        fd = ::openat(reached->get(), probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        if (errno == EROFS)
            return "is read-only";
        if (errno == EACCES || errno == EPERM)
            return because("cannot be written", errno);
        return std::nullopt;
    }
    ::close(fd);
    ::unlinkat(reached->get(), probe.c_str(), 0);
    return std::nullopt;
}

void Container::setPlaceHookForTesting(std::function<void(const std::string& path)> hook)
{
    placeHook() = std::move(hook);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int FileDescriptor::release() { return std::exchange(fd_, -1); }

std::optional<std::string> Container::configurationProblem()
{
    const std::string root = configuredRoot();
    // The root is opened by its path once: everything beneath it is reached from there, a step at
    // a time, so only the root's own path must fit in one.
    if (root.size() < PATH_MAX)
        return std::nullopt;
    const char* from = nonEmptyEnv("ZE_CONTAINER").empty() ? "the container's folder (from XDG_DATA_HOME or HOME)" : "ZE_CONTAINER";
    return strCat(from, ": the path ", root.substr(0, 60), "... is ", root.size(), " bytes long, longer than the ", PATH_MAX - 1,
        " bytes a path may have on this system");
}

std::string Container::rootPath()
{
    std::string root = configuredRoot();
    (void)rootDescriptor(root, true);
    return root;
}
std::string Container::applicationPath()
{
    (void)makeFolder("Application", IntermediateDirectories::Create);
    return configuredRoot() + "/Application";
}
std::string Container::documentsPath() { return applicationSubpath("Documents"); }
std::string Container::libraryPath() { return applicationSubpath("Library"); }
std::string Container::cachesPath() { return applicationSubpath("Library/Caches"); }
std::string Container::preferencesPath() { return applicationSubpath("Library/Preferences"); }
std::string Container::applicationSupportPath() { return applicationSubpath("Library/Application Support"); }
std::string Container::temporaryPath() { return applicationSubpath("tmp"); }

std::optional<std::string> Container::groupContainerPath(std::string_view groupIdentifier)
{
    if (!isSafePathComponent(groupIdentifier))
        return std::nullopt;
    const std::string relative = strCat("AppGroup/", groupIdentifier);
    (void)makeFolder(relative, IntermediateDirectories::Create);
    return strCat(configuredRoot(), "/", relative);
}

} // namespace platform
