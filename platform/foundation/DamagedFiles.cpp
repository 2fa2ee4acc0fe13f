#include "platform/foundation/DamagedFiles.h"

#include "platform/core/Log.h"
#include "platform/core/SharedDefault.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

// The items set aside in this launch, by their paths as written normally.
SharedState<std::set<std::string>>& setAsideThisLaunch()
{
    // Stores on threads of their own may still set aside while the process exits.
    static NeverDestroyed<SharedState<std::set<std::string>>> state;
    return *state;
}

std::string normalPath(const std::string& path)
{
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.ends_with('/'))
        normal.pop_back();
    return normal;
}

// Moves the item at `path` to where setAside keeps it; the move's error when it cannot. Both names
// are taken in the folder reached once (Container::placeOf): a folder on the way swapped for a link
// meanwhile moves nothing elsewhere.
Result<std::string> moveAside(const std::string& path)
{
    auto moveError = [&](int err) { return makeFileError(err, path, "set aside", kFileNoSuchFileError, kFileWriteUnknownError); };
    Result<ItemPlace> place = Container::placeOf(path);
    if (!place) {
        const Value* cause = place.error().userInfo().find(kUnderlyingErrorKey);
        const std::optional<std::int64_t> code = cause ? (*cause)["code"].asInteger() : std::nullopt;
        return moveError(code ? static_cast<int>(*code) : EIO);
    }
    const int folder = place->folder.get();
    struct stat info {};
    if (::fstatat(folder, place->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return moveError(errno);
    const std::string aside = DamagedFiles::asidePath(path);
    const std::string asideName = DamagedFiles::asidePath(place->name);
    // An earlier copy makes way: it was said when it was set aside, and keeping one copy a file
    // bounds what damage that comes back at every launch can take of the disk.
    (void)Container::removeItemIn(folder, asideName);
    if (::renameat(folder, place->name.c_str(), folder, asideName.c_str()) != 0)
        return moveError(errno);
    setAsideThisLaunch().with([&](std::set<std::string>& paths) { paths.insert(normalPath(path)); });
    return aside;
}

} // namespace

std::string DamagedFiles::asidePath(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name = std::string_view(path).substr(start);
    if (name.size() + kSuffix.size() <= NAME_MAX)
        return path + std::string(kSuffix);
    const std::string mark = "~" + Digest::fnv1a64Hex(name);
    std::size_t kept = NAME_MAX - kSuffix.size() - mark.size();
    // Cut on a character's first byte, so the copy's name stays valid UTF-8 where the item's was.
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80)
        --kept;
    return strCat(std::string_view(path).substr(0, start), name.substr(0, kept), mark, kSuffix);
}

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

bool DamagedFiles::wasSetAsideThisLaunch(const std::string& path)
{
    return setAsideThisLaunch().with([&](const std::set<std::string>& paths) { return paths.contains(normalPath(path)); });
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
