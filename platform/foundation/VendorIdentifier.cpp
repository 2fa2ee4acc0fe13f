#include "platform/foundation/VendorIdentifier.h"

#include "platform/core/Log.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/foundation/StoreFaults.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kVendorIdentifierLog = "VendorIdentifier";
// The file holds 36 bytes; anything much larger is no identifier of ours.
constexpr std::uint64_t kLargestIdentifierFile = 4096;

// What one read of the identifier's file found: the identifier, or whether a file stood there at
// all, and what makes it damaged when it holds no identifier.
struct Reading {
    std::optional<UUID> identifier;
    bool fileExists = false;
    std::optional<std::string> damage;
};

Reading readIdentifier(const std::string& path)
{
    Result<Data> contents = FileManager::defaultManager()->contentsAtPath(path, kLargestIdentifierFile);
    if (!contents) {
        std::optional<std::string> damage = DamagedFiles::damageOf(contents.error());
        return {std::nullopt, contents.error().code() != kFileReadNoSuchFileError, std::move(damage)};
    }
    std::optional<UUID> identifier = UUID::fromString(std::string_view(reinterpret_cast<const char*>(contents->data()), contents->size()));
    return {identifier, true, identifier ? std::nullopt : std::optional<std::string>("it holds no identifier")};
}

// Says that a new identifier could not be kept: a full disk or a read-only container once a launch
// (and no more tries until the next), anything else as it comes.
void reportUnwritten(const std::string& path, const Error& error, const std::string& what)
{
    if (!StoreFaults::report(kVendorIdentifierLog, path, error))
        Log::error(kVendorIdentifierLog, what + ": " + error.localizedDescription());
}

// Puts a new identifier at `path` unless another process got there first; the one at `path`
// afterwards is the identifier.
std::optional<UUID> makeIdentifier(const std::string& path, bool replaceUnreadable)
{
    const std::string text = UUID().UUIDString();
    if (replaceUnreadable) {
        if (auto written = FileManager::defaultManager()->writeFileAtomically(path, std::string_view(text)); !written) {
            reportUnwritten(path, written.error(), "Could not replace the unreadable identifier");
            return std::nullopt;
        }
        return readIdentifier(path).identifier;
    }
    Result<TemporaryFile> file = TemporaryFile::createBeside(path);
    Result<void> written = file ? file->write(text) : Result<void>(file.error());
    if (written && ::fsync(file->fd()) != 0)
        written = makeFileError(errno, path, "write", kFileNoSuchFileError, kFileWriteUnknownError);
    if (!written) {
        reportUnwritten(path, written.error(), "Could not write a new identifier beside " + path);
        return std::nullopt;
    }
    // A rename that never replaces: of two processes making one at once, both end up reading the
    // winner's. Never a second name (link() then unlink()): a reader meanwhile would take a file of
    // two names for none of its own. A file system without such a rename falls back to link().
    const bool renamed = ::renameat2(AT_FDCWD, file->path().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    const bool kept = renamed || (errno == EINVAL && ::link(file->path().c_str(), path.c_str()) == 0);
    const int err = errno;
    if (renamed)
        (void)file->release(); // it is the identifier's file now, no temporary one to remove
    if (!kept && err != EEXIST) {
        reportUnwritten(path, makeFileError(err, path, "keep the identifier at", kFileNoSuchFileError, kFileWriteUnknownError),
            "Could not keep the identifier at " + path);
        return std::nullopt;
    }
    return readIdentifier(path).identifier;
}

} // namespace

std::optional<UUID> VendorIdentifier::identifierForVendor()
{
    std::shared_ptr<Bundle> bundle = Bundle::mainBundle();
    const Value group = bundle ? bundle->objectForInfoDictionaryKey(kGroupIdentifierKey) : Value();
    const std::string* identifier = group.asString();
    if (!identifier || identifier->empty())
        return std::nullopt;
    return identifierForGroup(*identifier);
}

std::optional<UUID> VendorIdentifier::identifierForGroup(const std::string& groupIdentifier)
{
    const std::optional<std::string> container = Container::groupContainerPath(groupIdentifier);
    if (!container)
        return std::nullopt;
    const std::string library = *container + "/Library";
    const std::string path = library + "/" + kFileName;

    // Kept per file: the container's root can change between calls (tests point it elsewhere). The
    // lock is held while the file is read or made, so two threads of this process make one.
    static SharedState<std::map<std::string, UUID>> known;
    return known.with([&](std::map<std::string, UUID>& identifiers) -> std::optional<UUID> {
        if (auto found = identifiers.find(path); found != identifiers.end())
            return found->second;

        if (auto made = FileManager::defaultManager()->createDirectoryAtPath(library, IntermediateDirectories::Create); !made) {
            if (!StoreFaults::report(kVendorIdentifierLog, library, made.error()))
                Log::error(kVendorIdentifierLog, "Could not make " + library + ": " + made.error().localizedDescription());
            return std::nullopt;
        }
        // "Damaged" is decided by the same read that found no identifier: a second look could find the
        // file another process has just put there and take it for a damaged one.
        const Reading reading = readIdentifier(path);
        std::optional<UUID> identifier = reading.identifier;
        // A launch that could not keep a new identifier (a full disk) tries no more until the next.
        if (!identifier && !StoreFaults::hasFailed(kVendorIdentifierLog)) {
            bool unreadable = reading.fileExists;
            if (reading.damage) {
                // Set aside, so the new identifier is linked in where nothing stands; one that cannot
                // be moved (a read-only folder) is replaced by nothing either.
                if (!DamagedFiles::setAside(kVendorIdentifierLog, path, *reading.damage, "a new identifier is made"))
                    return std::nullopt;
                unreadable = false;
            }
            identifier = makeIdentifier(path, unreadable);
        }
        if (identifier)
            identifiers.emplace(path, *identifier);
        return identifier;
    });
}

} // namespace platform
