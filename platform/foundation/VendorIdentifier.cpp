#include "platform/foundation/VendorIdentifier.h"

#include "platform/core/Log.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/foundation/StoreFaults.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kVendorIdentifierLog = "VendorIdentifier";

// What one read of the identifier's file found: the identifier, or whether a file stood there at all.
struct Reading {
    std::optional<UUID> identifier;
    bool fileExists = false;
};

Reading readIdentifier(const std::string& path)
{
    Result<Data> contents = FileManager::defaultManager()->contentsAtPath(path);
    if (!contents)
        return {std::nullopt, contents.error().code() != kFileReadNoSuchFileError};
    return {UUID::fromString(std::string_view(reinterpret_cast<const char*>(contents->data()), contents->size())), true};
}

// Puts a new identifier at `path` unless another process got there first; the one at `path`
// afterwards is the identifier.
std::optional<UUID> makeIdentifier(const std::string& path, bool replaceDamaged)
{
    const std::string text = UUID().UUIDString();
    if (replaceDamaged) {
        if (auto written = FileManager::defaultManager()->writeFileAtomically(path, std::string_view(text)); !written) {
            Log::error(kVendorIdentifierLog, "Could not replace the damaged identifier: " + written.error().localizedDescription());
            return std::nullopt;
        }
        return readIdentifier(path).identifier;
    }
    Result<TemporaryFile> file = TemporaryFile::createBeside(path);
    if (!file || !file->write(text) || ::fsync(file->fd()) != 0) {
        Log::error(kVendorIdentifierLog, "Could not write a new identifier beside " + path);
        return std::nullopt;
    }
    // link() never replaces: of two processes making one at once, both end up reading the winner's.
    if (::link(file->path().c_str(), path.c_str()) != 0 && errno != EEXIST) {
        Log::error(kVendorIdentifierLog, "Could not keep the identifier at " + path + ": " + std::strerror(errno));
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
        if (!identifier) {
            if (reading.fileExists)
                Log::error(kVendorIdentifierLog, "The identifier at " + path + " is damaged; making a new one");
            identifier = makeIdentifier(path, reading.fileExists);
        }
        if (identifier)
            identifiers.emplace(path, *identifier);
        return identifier;
    });
}

} // namespace platform
