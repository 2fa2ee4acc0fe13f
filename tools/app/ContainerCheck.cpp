#include "tools/app/ContainerCheck.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/StoreFaults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace weather {

std::optional<std::string> containerFault(const std::string& folder)
{
    const auto because = [](const char* what, int err) { return std::string(what) + " (" + std::strerror(err) + ")"; };
    if (DIR* directory = ::opendir(folder.c_str())) {
        ::closedir(directory);
    } else if (errno == EACCES || errno == EPERM) {
        return because("cannot be read", errno);
    } else {
        // A first launch: the folder is made as every store would make it, which tells whether it
        // can be (a read-only container, or a missing one under a read-only folder, cannot; nor can
        // one whose path runs through a file, a dangling link or a file system that makes no
        // folders, such as /proc).
        std::error_code made;
        std::filesystem::create_directories(folder, made);
        if (made.value() == EROFS)
            return "is read-only";
        if (made.value() == EACCES || made.value() == EPERM)
            return because("cannot be written", made.value());
        if (made)
            return because("cannot be made", made.value());
    }
    // From here on the folder reached beneath the root and held, never what a link swapped in its
    // place since leads to. Gone or set aside by now: the stores make it anew, and say what stood there.
    platform::Result<platform::FileDescriptor> reached = platform::Container::openFolder(folder, O_PATH);
    if (!reached)
        return std::nullopt;
    struct statvfs system {};
    if (::fstatvfs(reached->get(), &system) == 0 && (system.f_flag & ST_RDONLY) != 0)
        return "is read-only";
    // Permissions, an access control list or a mount option may refuse what statvfs does not show:
    // a file is made to see.
    std::string probe;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        probe = ".ze-container-check-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::openat(reached->get(), probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        if (errno == EROFS)
            return "is read-only";
        if (errno == EACCES || errno == EPERM)
            return because("cannot be written", errno);
        // A full disk is no fault of the container: each store says so when it meets it.
        return std::nullopt;
    }
    ::close(fd);
    ::unlinkat(reached->get(), probe.c_str(), 0);
    return std::nullopt;
}

std::optional<std::string> checkContainer()
{
    const std::string folder = platform::Container::applicationPath();
    std::optional<std::string> fault = containerFault(folder);
    if (!fault)
        return std::nullopt;
    platform::StoreFaults::containerFailed(*fault);
    platform::Log::error("ze-weather", "the container " + platform::Container::rootPath() + " " + *fault
            + ": the forecasts are shown, but nothing of this run is stored (the places neither: the exit status is 1), and what earlier runs stored waits for a container that can be written");
    return fault;
}

} // namespace weather
