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

// The folder at `path`, from the folder the container's resolver reached, never through a link.
int openDirectory(const std::string& path)
{
    platform::Result<platform::ItemPlace> place = platform::Container::placeOf(path);
    return place ? ::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW) : -1;
}

std::vector<std::string> entryNames(const std::string& directory)
{
    std::vector<std::string> names;
    const int fd = openDirectory(directory);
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

// Moves every entry of `from` into `to`, each by one rename: an entry is taken whole or not at all.
void moveEntries(const std::string& from, const std::string& to)
{
    for (const std::string& name : entryNames(from)) {
        const std::string source = from + "/" + name;
        if (const int err = platform::Container::renameItem(source, to + "/" + name); err != 0 && err != ENOENT)
            TLYLogger::sharedLogger().logWithLabel("LaunchDirectory", "Failed to move " + source);
    }
}

} // namespace

std::unique_ptr<TLYLaunchDirectory> TLYLaunchDirectory::create(const std::string& eventsDirectory)
{
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const std::string path =
            eventsDirectory + "/" + platform::UUID().UUIDString() + "." + kTLYLaunchDirectoryExtension;
        // Made and opened in the folder the container's resolver reached, never through a link.
        platform::Result<platform::ItemPlace> place = platform::Container::placeOf(path);
        if (!place)
            return nullptr;
        if (::mkdirat(place->folder.get(), place->name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        const int descriptor = ::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor < 0)
            continue;
        // Between the folder's making and its locking another launch may have taken it for one left
        // by a process that died: then it is not ours, and a new one is made.
        if (!platform::lockFile(descriptor, platform::FileLockKind::Exclusive) || !platform::namesOpenFile(path, descriptor)) {
            ::close(descriptor);
            continue;
        }
        return std::unique_ptr<TLYLaunchDirectory>(new TLYLaunchDirectory(eventsDirectory, path, descriptor));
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
    for (const std::string& name : entryNames(eventsDirectory_)) {
        const std::string entry = eventsDirectory_ + "/" + name;
        if (entry == path_)
            continue;
        struct stat status {};
        const bool stands = ::lstat(entry.c_str(), &status) == 0;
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
                if (const int err = platform::Container::removeItem(entry); err == 0)
                    platform::Log::error(kTLYStoreName, platform::strCat(entry, " is a folder, which the kit never leaves there; it was removed"));
                else if (err != ENOENT)
                    platform::Log::error(kTLYStoreName, platform::strCat(entry, " is a folder, which the kit never leaves there; it could not be removed (",
                                                            std::generic_category().message(err), ") and is left where it is"));
                continue;
            }
            // A loose file: whoever renames it first has it.
            if (const int err = platform::Container::renameItem(entry, path_ + "/" + name); err != 0 && err != ENOENT)
                TLYLogger::sharedLogger().logWithLabel("LaunchDirectory", "Failed to move " + entry);
            continue;
        }
        const int descriptor = openDirectory(entry);
        if (descriptor < 0)
            continue;
        // A held lock is a launch at work; a free one, a launch that has gone.
        if (platform::lockFile(descriptor, platform::FileLockKind::Exclusive) && platform::namesOpenFile(entry, descriptor)) {
            moveEntries(entry, path_);
            (void)::rmdir(entry.c_str());
        }
        ::close(descriptor);
    }
}

void TLYLaunchDirectory::release()
{
    if (descriptor_ < 0)
        return;
    moveEntries(path_, eventsDirectory_);
    (void)::rmdir(path_.c_str());
    ::close(descriptor_);
    descriptor_ = -1;
}
