#include "platform/foundation/DamagedFiles.h"

#include "platform/core/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace platform {

namespace {

// Moves the item at `path` to where setAside keeps it; the move's error when it cannot.
Result<std::string> moveAside(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return makeFileError(errno, path, "set aside", kFileNoSuchFileError, kFileWriteUnknownError);
    const std::string aside = DamagedFiles::asidePath(path);
    // An earlier copy makes way: it was said when it was set aside, and keeping one copy a file
    // bounds what damage that comes back at every launch can take of the disk.
    (void)FileManager::defaultManager()->removeItemAtPath(aside);
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return makeFileError(errno, path, "set aside", kFileNoSuchFileError, kFileWriteUnknownError);
    return aside;
}

} // namespace

Result<std::string> DamagedFiles::setAside(std::string_view store, const std::string& path, std::string_view why,
    std::string_view lost)
{
    // A copy set aside was said when it was set aside; setting it aside again would only grow its
    // name at every launch.
    if (isSetAside(path))
        return path;
    Result<std::string> aside = moveAside(path);
    if (!aside && aside.error().is(kCocoaErrorDomain, kFileNoSuchFileError))
        return aside;
    const std::string said = strCat(path, " is damaged (", why, ")", lost.empty() ? "" : "; ", lost);
    if (!aside) {
        Log::error(store, strCat(said, "; it could not be set aside (", aside.error().localizedDescription(),
                              ") and is left where it is"));
        return aside;
    }
    Log::error(store, strCat(said, "; it is kept as ", *aside));
    return aside;
}

Result<std::string> DamagedFiles::setAsideQuietly(const std::string& path)
{
    if (isSetAside(path))
        return path;
    return moveAside(path);
}

std::string_view DamagedFiles::kindOf(mode_t mode)
{
    return S_ISLNK(mode)                    ? "a symbolic link"
        : S_ISREG(mode)                     ? "a file"
        : S_ISDIR(mode)                     ? "a folder"
        : S_ISFIFO(mode)                    ? "a named pipe"
        : S_ISSOCK(mode)                    ? "a socket"
        : S_ISCHR(mode) || S_ISBLK(mode)    ? "a device"
                                            : "something else";
}

std::optional<std::string> DamagedFiles::damageOf(const Error& error)
{
    if (error.domain() != kCocoaErrorDomain
        || (error.code() != kFileReadCorruptFileError && error.code() != kFileReadTooLargeError))
        return std::nullopt;
    const Value* why = error.userInfo().find(kFileDamageErrorKey);
    if (!why || !why->asString())
        return std::nullopt;
    return *why->asString();
}

} // namespace platform
