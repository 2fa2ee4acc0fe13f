#include "services/events/TLYLaunchDirectory.h"

#include "services/events/TLYFileUtils.h"
#include "services/events/TLYLogger.h"

#include "platform/core/Log.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/UUID.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kCreateAttempts = 8;

// The names in the folder open at `folder` ("." and ".." left out); none when it cannot be listed.
std::vector<std::string> entryNames(int folder)
{
    std::vector<std::string> names;
    // Listed from a descriptor of its own, opened from the folder held: never by a name.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

bool isLaunchDirectoryName(const std::string& name)
{
    return TLYFileUtils::pathExtension(name) == kTLYLaunchDirectoryExtension;
}

// Whether `name` in `folder`, not followed if it is a link, is the folder open at `fd`.
bool namesOpenFolder(int folder, const std::string& name, int fd)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Moves every entry of the folder open at `from` (`fromPath` names it in lines) into the one open at
// `to`, each by one rename: an entry is taken whole or not at all.
void moveEntries(int from, const std::string& fromPath, int to)
{
    for (const std::string& name : entryNames(from)) {
        if (::renameat(from, name.c_str(), to, name.c_str()) != 0 && errno != ENOENT)
            TLYLogger::sharedLogger().logWithLabel("LaunchDirectory", "Failed to move " + fromPath + "/" + name);
    }
}

} // namespace

std::unique_ptr<TLYLaunchDirectory> TLYLaunchDirectory::create(const std::string& eventsDirectory)
{
    // The events folder as the container's gate reaches it, held for the launch's life: every
    // launch folder is made, emptied and removed from it, so the events folder swapped for a link
    // later leads nowhere.
    platform::Result<platform::FileDescriptor> events = platform::Container::openFolder(eventsDirectory, O_PATH);
    if (!events)
        return nullptr;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const std::string name = platform::UUID().UUIDString() + "." + kTLYLaunchDirectoryExtension;
        if (::mkdirat(events->get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        const int descriptor = ::openat(events->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor < 0)
            continue;
        // Between the folder's making and its locking another launch may have taken it for one left
        // by a process that died: then it is not ours, and a new one is made.
        if (!platform::lockFile(descriptor, platform::FileLockKind::Exclusive) || !namesOpenFolder(events->get(), name, descriptor)) {
            ::close(descriptor);
            continue;
        }
        return std::unique_ptr<TLYLaunchDirectory>(
            new TLYLaunchDirectory(eventsDirectory, std::move(*events), name, descriptor));
    }
    return nullptr;
}

TLYLaunchDirectory::~TLYLaunchDirectory()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

void TLYLaunchDirectory::adoptLeftovers() const
{
    const int events = eventsFolder_.get();
    for (const std::string& name : entryNames(events)) {
        const std::string entry = eventsDirectory_ + "/" + name;
        if (name == name_)
            continue;
        struct stat status {};
        const bool stands = ::fstatat(events, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        const bool launchFolder = isLaunchDirectoryName(name) && stands && S_ISDIR(status.st_mode);
        if (!launchFolder) {
            // A damaged file set aside stays where it is, for whoever wants to look at it.
            if (name.ends_with(platform::DamagedFiles::kSuffix))
                continue;
            // What stands at a launch folder's name and is neither a folder nor a file (a link, a
            // pipe) is set aside with one line: moved in as a loose file, it would be removed unsaid.
            if (isLaunchDirectoryName(name) && stands && !S_ISREG(status.st_mode)) {
                (void)platform::DamagedFiles::setAside(kTLYStoreName, entry,
                    platform::strCat("it is ", platform::DamagedFiles::kindOf(status.st_mode), ", not a folder"), "");
                continue;
            }
            // The kit keeps no folder loose beside the launch folders (one at a log's name was
            // planted): it goes, with everything in it and never followed, named where it stood.
            if (stands && S_ISDIR(status.st_mode)) {
                if (const int err = platform::Container::removeItemIn(events, name); err == 0)
                    platform::Log::error(kTLYStoreName, platform::strCat(entry, " is a folder, which the kit never leaves there; it was removed"));
                else if (err != ENOENT)
                    platform::Log::error(kTLYStoreName, platform::strCat(entry, " is a folder, which the kit never leaves there; it could not be removed (",
                                                            std::generic_category().message(err), ") and is left where it is"));
                continue;
            }
            // A loose file: whoever renames it first has it.
            if (::renameat(events, name.c_str(), descriptor_, name.c_str()) != 0 && errno != ENOENT)
                TLYLogger::sharedLogger().logWithLabel("LaunchDirectory", "Failed to move " + entry);
            continue;
        }
        const int descriptor = ::openat(events, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor < 0)
            continue;
        // A held lock is a launch at work; a free one, a launch that has gone.
        if (platform::lockFile(descriptor, platform::FileLockKind::Exclusive) && namesOpenFolder(events, name, descriptor)) {
            moveEntries(descriptor, entry, descriptor_);
            (void)::unlinkat(events, name.c_str(), AT_REMOVEDIR);
        }
        ::close(descriptor);
    }
}

void TLYLaunchDirectory::release()
{
    if (descriptor_ < 0)
        return;
    moveEntries(descriptor_, path_, eventsFolder_.get());
    (void)::unlinkat(eventsFolder_.get(), name_.c_str(), AT_REMOVEDIR);
    ::close(descriptor_);
    descriptor_ = -1;
}
