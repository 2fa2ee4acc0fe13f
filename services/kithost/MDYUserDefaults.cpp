#include "services/kithost/MDYUserDefaults.h"

#include "platform/core/Log.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/StoreFaults.h"

namespace {

constexpr std::string_view kUserDefaultsLog = "[Harbor:UserDefaults]";
// What a store file set aside takes with it.
constexpr std::string_view kLostWithTheStore = "the kits' install identifier and what else it kept were lost; the store starts empty";

} // namespace

std::shared_ptr<MDYUserDefaults> MDYUserDefaults::standardUserDefaults()
{
    static platform::SharedDefault<MDYUserDefaults> store(
        [] { return std::make_shared<MDYUserDefaults>(generateDirectoryURL()); });
    return store.get();
}

std::string MDYUserDefaults::generateDirectoryURL()
{
    return platform::Container::applicationSupportPath() + "/" + kMDYReverseDomainPrefix;
}

MDYUserDefaults::MDYUserDefaults(std::string directory)
    : directoryURL_(std::move(directory)), fileURL_(directoryURL_ + "/MDYUserDefaults.plist")
{
    std::optional<platform::Dictionary> loaded = loadDefaults();
    std::lock_guard lock(valuesMutex_);
    dataDictionary_ = loaded.value_or(platform::Dictionary());
}

platform::Value MDYUserDefaults::objectForKey(std::string_view key) const
{
    std::lock_guard lock(valuesMutex_);
    const platform::Value* value = dataDictionary_.find(key);
    return value ? *value : platform::Value();
}

std::optional<std::string> MDYUserDefaults::stringForKey(std::string_view key) const
{
    platform::Value value = objectForKey(key);
    if (const std::string* text = value.asString())
        return *text;
    return std::nullopt;
}

bool MDYUserDefaults::boolForKey(std::string_view key) const
{
    platform::Value value = objectForKey(key);
    if (std::optional<bool> flag = value.asBool())
        return *flag;
    if (std::optional<double> number = value.asNumber())
        return *number != 0;
    return false;
}

void MDYUserDefaults::setObject(platform::Value value, std::string_view key)
{
    std::lock_guard lock(valuesMutex_);
    if (value.isNull())
        dataDictionary_.erase(key);
    else
        dataDictionary_.set(std::string(key), std::move(value));
}

void MDYUserDefaults::removeAllObjects()
{
    std::lock_guard lock(valuesMutex_);
    dataDictionary_.clear();
}

platform::Dictionary MDYUserDefaults::dictionaryRepresentation() const
{
    std::lock_guard lock(valuesMutex_);
    return dataDictionary_;
}

bool MDYUserDefaults::synchronize()
{
    // A full disk or a read-only container was said once this launch: nothing more is stored.
    if (platform::StoreFaults::hasFailed(kUserDefaultsLog))
        return false;
    platform::Dictionary snapshot = dictionaryRepresentation();
    std::lock_guard lock(fileMutex_);
    auto files = platform::FileManager::defaultManager();
    if (!files->fileExistsAtPath(directoryURL_)) {
        auto created = files->createDirectoryAtPath(directoryURL_, platform::IntermediateDirectories::Create, 0700);
        if (!created.ok() && !platform::StoreFaults::report(kUserDefaultsLog, directoryURL_, created.error()))
            platform::Log::error(kUserDefaultsLog, "failed to create directory with error:" + created.error().localizedDescription());
    }
    auto written = platform::PropertyListSerialization::writePropertyList(platform::Value(std::move(snapshot)), fileURL_,
        platform::PropertyListFormat::XML);
    // A full disk or a read-only container is said once a launch.
    if (!written.ok() && !platform::StoreFaults::report(kUserDefaultsLog, fileURL_, written.error()))
        platform::Log::error(kUserDefaultsLog, "Unable to open file for writing at path " + fileURL_);
    // The platform has no file protection classes; the file's mode (0600) keeps it private.
    return written.ok();
}

std::optional<platform::Dictionary> MDYUserDefaults::loadDefaults()
{
    std::lock_guard lock(fileMutex_);
    auto files = platform::FileManager::defaultManager();
    // The item itself: a link at the name is neither followed nor taken for a folder.
    platform::Result<platform::FileAttributes> item = files->attributesOfItemAtPath(fileURL_);
    if (!item)
        return std::nullopt;
    if (item->type == platform::FileType::Directory) {
        // Set aside with what it holds, never removed: whoever put it there may want it back. The
        // store file it stands in place of is gone, and what it kept with it: this is no first
        // launch, as for a damaged file.
        (void)platform::DamagedFiles::setAside(kUserDefaultsLog, fileURL_, "it is a folder, not a regular file", kLostWithTheStore);
        lostStoredValues_ = true;
        return std::nullopt;
    }
    // A few values; anything far larger is no store of ours.
    constexpr std::uint64_t kLargestStoreFile = 4 << 20;
    auto plist = platform::PropertyListSerialization::propertyListWithContentsOfFile(fileURL_, kLargestStoreFile);
    if (!plist.ok()) {
        // A link, a pipe or a huge file where the store belongs: set aside, and the store starts empty.
        if (std::optional<std::string> why = platform::DamagedFiles::damageOf(plist.error())) {
            (void)platform::DamagedFiles::setAside(kUserDefaultsLog, fileURL_, *why, kLostWithTheStore);
            lostStoredValues_ = true;
            return std::nullopt;
        }
    }
    // Cut, zeroed or overwritten: set aside once, with the line saying what went with it, and the
    // store starts empty. Either way what it held is gone for this launch, which no one may take
    // for a first one.
    if (plist.ok() ? !plist->isDictionary() : plist.error().code() == platform::kPropertyListReadCorruptError) {
        const std::string why = plist.ok() ? "it is not a dictionary" : plist.error().localizedDescription();
        (void)platform::DamagedFiles::setAside(kUserDefaultsLog, fileURL_, why, kLostWithTheStore);
        lostStoredValues_ = true;
        return std::nullopt;
    }
    if (!plist.ok()) {
        platform::Log::error(kUserDefaultsLog, "failed to read existing UserDefaults file: " + plist.error().localizedDescription());
        lostStoredValues_ = true;
        return std::nullopt;
    }
    return *plist->asDictionary();
}

void MDYUserDefaults::migrateFromNSUserDefaults(const std::vector<std::string>& keys)
{
    auto standard = platform::UserDefaults::standardUserDefaults();
    bool copied = false;
    for (const std::string& key : keys) {
        platform::Value value = standard->objectForKey(key);
        if (value.isNull())
            continue;
        setObject(std::move(value), key);
        copied = true;
    }
    if (!copied || !synchronize())
        return;
    for (const std::string& key : keys)
        standard->removeObjectForKey(key);
    standard->synchronize();
}

platform::Value MDYUserDefaults::objectForKeyByMigratingFromNSUserDefaults(std::string_view key)
{
    if (key.empty())
        return {};
    if (platform::Value value = objectForKey(key); !value.isNull())
        return value;
    auto standard = platform::UserDefaults::standardUserDefaults();
    platform::Value value = standard->objectForKey(key);
    if (value.isNull())
        return {};
    setObject(value, key);
    if (synchronize()) {
        standard->removeObjectForKey(key);
        standard->synchronize();
    }
    return value;
}
