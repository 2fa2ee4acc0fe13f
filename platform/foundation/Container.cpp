#include "platform/foundation/Container.h"

#include "platform/core/Log.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FoundationErrors.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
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

// A descriptor closed when it goes out of scope.
class FolderDescriptor {
public:
    explicit FolderDescriptor(int fd = -1) : fd_(fd) {}
    ~FolderDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderDescriptor(const FolderDescriptor&) = delete;
    FolderDescriptor& operator=(const FolderDescriptor&) = delete;
    FolderDescriptor& operator=(FolderDescriptor&& other) noexcept
    {
        if (this != &other) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int get() const { return fd_; }

private:
    int fd_;
};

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
    FolderDescriptor& step)
{
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
        if (const int fd = openStep(parent, name); fd >= 0) {
            step = FolderDescriptor(fd);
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
        FolderDescriptor parentLock(::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // One kept past the bounded wait is no walk of this system's: this one goes on without it.
        if (parentLock.get() >= 0 && !lockFile(parentLock.get(), FileLockKind::Exclusive, FileLockWait::Bounded)
            && errno == EWOULDBLOCK)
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

std::optional<std::string> Container::pathBeneathRoot(std::string_view path)
{
    fs::path root = fs::path(configuredRoot()).lexically_normal();
    if (!root.has_filename())
        root = root.parent_path();
    const fs::path relative = fs::path(path).lexically_normal().lexically_relative(root);
    if (relative.empty() || *relative.begin() == "." || *relative.begin() == "..")
        return std::nullopt;
    std::string text = relative.string();
    while (text.ends_with('/'))
        text.pop_back();
    return text;
}

namespace {

enum class Walk { Create, RequireParents, CheckOnly };

// Reaches the folder `relative` beneath the root step by step (see makeFolder): Create makes every
// missing step, RequireParents only the last (which must be new), CheckOnly none.
Result<void> walkBeneathRoot(std::string_view relative, Walk walk, mode_t mode)
{
    // A check makes nothing, not even the root.
    const std::string root = configuredRoot();
    const int rootError = walk == Walk::CheckOnly ? 0 : ensureRoot(root);
    std::vector<std::string> steps;
    for (const fs::path& part : fs::path(relative).lexically_normal()) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == "/")
            continue;
        if (name == "..")
            return folderError(EINVAL, strCat(root, "/", relative));
        steps.push_back(name);
    }
    if (steps.empty())
        return walk == Walk::CheckOnly ? Result<void>() : Result<void>(folderError(EINVAL, strCat(root, "/", relative)));

    // The root as the user gave it: a link there is theirs to make.
    FolderDescriptor folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        // Missing because it could not be made: why it could not is the error.
        const int err = errno;
        return folderError(err == ENOENT && rootError != 0 ? rootError : err, root);
    }
    std::string path = root;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool last = i + 1 == steps.size();
        path += "/" + steps[i];
        FolderDescriptor step;
        const bool make = walk == Walk::Create || (last && walk == Walk::RequireParents);
        const bool mustBeNew = last && walk == Walk::RequireParents;
        ZE_TRY(reachStep(folder.get(), steps[i], path, make, mustBeNew, mode, step));
        folder = std::move(step);
    }
    return {};
}

} // namespace

Result<void> Container::makeFolder(std::string_view relative, IntermediateDirectories intermediates, mode_t mode)
{
    return walkBeneathRoot(relative, intermediates == IntermediateDirectories::Create ? Walk::Create : Walk::RequireParents, mode);
}

Result<void> Container::checkFoldersAbove(std::string_view path)
{
    const std::optional<std::string> relative = pathBeneathRoot(path);
    if (!relative)
        return {};
    return walkBeneathRoot(fs::path(*relative).parent_path().string(), Walk::CheckOnly, 0);
}

Result<void> Container::checkFolder(std::string_view path)
{
    const std::optional<std::string> relative = pathBeneathRoot(path);
    if (!relative)
        return {};
    return walkBeneathRoot(*relative, Walk::CheckOnly, 0);
}

std::string Container::rootPath()
{
    std::string root = configuredRoot();
    (void)ensureRoot(root);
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
