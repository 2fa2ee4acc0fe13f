#include "services/instanceid/ZVRInstanceIDBackupExcludedPlist.h"

#include "services/instanceid/ZVRInstanceIDLogger.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/PropertyListSerialization.h"

ZVRInstanceIDBackupExcludedPlist::ZVRInstanceIDBackupExcludedPlist(std::string fileName, std::string applicationSupportSubDirectory)
    : fileName_(std::move(fileName)), applicationSupportSubDirectory_(std::move(applicationSupportSubDirectory))
{
    fileInApplicationSupport_ = moveToApplicationSupportSubDirectory(applicationSupportSubDirectory_);
}

std::string ZVRInstanceIDBackupExcludedPlist::pathWithName(const std::string& name, ZVRInstanceIDPlistDirectory directory) const
{
    const std::string file = name + ".plist";
    if (directory == ZVRInstanceIDPlistDirectory::Documents)
        return platform::Container::documentsPath() + "/" + file;
    return platform::Container::applicationSupportPath() + "/" + applicationSupportSubDirectory_ + "/" + file;
}

std::string ZVRInstanceIDBackupExcludedPlist::plistPathInDirectory(ZVRInstanceIDPlistDirectory directory) const
{
    return pathWithName(fileName_, directory);
}

ZVRInstanceIDPlistDirectory ZVRInstanceIDBackupExcludedPlist::plistDirectory() const
{
    return fileInApplicationSupport_ ? ZVRInstanceIDPlistDirectory::ApplicationSupport : ZVRInstanceIDPlistDirectory::Documents;
}

namespace {

// A few identifiers and tokens; anything far larger is no plist of ours.
constexpr std::uint64_t kLargestPlist = 1 << 20;

constexpr std::string_view kLost = "what it held was lost and is made anew";

// Sets aside what stands at `path` when a read of it says it is no plist of ours (a link, a pipe, a
// huge file) or that it does not read back as one (zeroed, cut short, overwritten); whether it did.
// Any other failure (no permission, an I/O error) leaves the file alone.
bool setAsideWhenDamaged(const std::string& path, const platform::Error& readError)
{
    std::optional<std::string> why = platform::DamagedFiles::damageOf(readError);
    if (!why && readError.is(platform::kCocoaErrorDomain, platform::kPropertyListReadCorruptError))
        why = "it does not read back as a property list";
    return why && platform::DamagedFiles::setAside("InstanceID", path, *why, kLost);
}

} // namespace

bool ZVRInstanceIDBackupExcludedPlist::doesFileExistInDirectory(ZVRInstanceIDPlistDirectory directory) const
{
    // Only a file of ours counts: what stands there and is none is set aside (said once) and the
    // plist is missing.
    auto files = platform::FileManager::defaultManager();
    const std::string path = plistPathInDirectory(directory);
    platform::Result<platform::FileAttributes> item = files->attributesOfItemAtPath(path);
    if (!item)
        return false;
    if (item->type == platform::FileType::Regular && item->size <= kLargestPlist)
        return true;
    platform::Result<platform::Data> read = files->contentsAtPath(path, kLargestPlist);
    return read || !setAsideWhenDamaged(path, read.error());
}

bool ZVRInstanceIDBackupExcludedPlist::doesFileExist() const { return doesFileExistInDirectory(plistDirectory()); }

bool ZVRInstanceIDBackupExcludedPlist::moveToApplicationSupportSubDirectory(const std::string& subDirectory)
{
    auto manager = platform::FileManager::defaultManager();
    const std::string directory = platform::Container::applicationSupportPath() + "/" + subDirectory;
    if (!manager->fileExistsAtPath(directory)) {
        ZVRInstanceIDLogDebug("Cannot move to non-existent directory " + directory);
        return false;
    }
    if (!doesFileExistInDirectory(ZVRInstanceIDPlistDirectory::Documents)) {
        ZVRInstanceIDLogDebug(fileName_ + ".plist not found in app. Will write it in Application support ");
        return true;
    }
    const std::string from = plistPathInDirectory(ZVRInstanceIDPlistDirectory::Documents);
    const std::string to = directory + "/" + fileName_ + ".plist";
    if (manager->fileExistsAtPath(to)) {
        ZVRInstanceIDLogError("File " + fileName_ + " exists both in Documents and ApplicationSupport.");
        return false;
    }
    if (platform::Result<void> moved = manager->moveItemAtPath(from, to); !moved) {
        ZVRInstanceIDLogError("Failed to move file " + fileName_ + " from " + from + " to " + to + ". Error: "
            + moved.error().description());
        return false;
    }
    ZVRInstanceIDLogDebug("Moved file " + fileName_ + ".plist from " + from + ", to " + to);
    return true;
}

bool ZVRInstanceIDBackupExcludedPlist::writeDictionary(const platform::Dictionary& dictionary, std::optional<platform::Error>* error)
{
    const std::string path = plistPathInDirectory(plistDirectory());
    platform::Result<platform::Data> bytes
        = platform::PropertyListSerialization::dataWithPropertyList(platform::Value(dictionary), platform::PropertyListFormat::XML);
    platform::Result<void> written = bytes ? platform::FileManager::defaultManager()->writeFileAtomically(path, *bytes, 0600)
                                           : platform::Result<void>(bytes.error());
    if (!written) {
        ZVRInstanceIDLogError("Failed to write to " + fileName_ + ".plist");
        if (error)
            *error = written.error();
        return false;
    }
    cachedPlistContents_ = dictionary;
    knownMissing_ = false;
    if (error)
        error->reset();
    // The mark is best effort: nothing on this system reads it, and the contents are written.
    auto manager = platform::FileManager::defaultManager();
    if (!manager->isExcludedFromBackup(path)) {
        if (platform::Result<void> excluded = manager->setExcludedFromBackup(path, true); !excluded)
            ZVRInstanceIDLogError("Error excluding " + fileName_ + ".plist from backup, " + excluded.error().description());
    }
    return true;
}

bool ZVRInstanceIDBackupExcludedPlist::deleteFile(std::optional<platform::Error>* error)
{
    cachedPlistContents_.reset();
    const std::string path = plistPathInDirectory(plistDirectory());
    auto manager = platform::FileManager::defaultManager();
    if (!manager->fileExistsAtPath(path))
        return true;
    if (platform::Result<void> removed = manager->removeItemAtPath(path); !removed) {
        if (error)
            *error = removed.error();
        return false;
    }
    return true;
}

std::optional<platform::Dictionary> ZVRInstanceIDBackupExcludedPlist::contentAsDictionary()
{
    if (cachedPlistContents_)
        return cachedPlistContents_;
    if (knownMissing_)
        return std::nullopt;
    if (!doesFileExist()) {
        knownMissing_ = true;
        return std::nullopt;
    }
    const std::string path = plistPathInDirectory(plistDirectory());
    platform::Result<platform::Value> contents = platform::PropertyListSerialization::propertyListWithContentsOfFile(path, kLargestPlist);
    if (!contents) {
        // Damaged, or a link, a pipe or a huge file where the plist belongs: set aside (said once, so
        // that what is made anew, a check-in of a new device say, does not come unexplained), and
        // the plist is missing.
        if (setAsideWhenDamaged(path, contents.error()))
            knownMissing_ = true;
        return std::nullopt;
    }
    if (!contents->asDictionary()) {
        if (platform::DamagedFiles::setAside("InstanceID", path, "it holds no dictionary", kLost))
            knownMissing_ = true;
        return std::nullopt;
    }
    cachedPlistContents_ = *contents->asDictionary();
    return cachedPlistContents_;
}
