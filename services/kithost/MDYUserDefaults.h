#pragma once
// MDYUserDefaults: the kits' own small key-value store, apart from the application's standard user
// defaults: an XML property list "MDYUserDefaults.plist" in
// <Application Support>/<kMDYReverseDomainPrefix>/. The file is read once; reads and writes work on
// memory, and synchronize() writes the whole store back atomically (file 0600, folder 0700).
// Changes that are never synchronised are lost with the process.
//
// Values an earlier version kept in the standard user defaults move here on request
// (migrateFromNSUserDefaults, objectForKeyByMigratingFromNSUserDefaults): copied, written to this
// store's file, then removed from the standard defaults.
//
// Failures are logged ("[Harbor:UserDefaults] ...") and never reported to the caller: a failed write
// keeps the values in memory for the next synchronize, an unreadable file starts an empty store.
//
// Thread: any. Two locks taken in one order only: the values' lock, then the file's.

#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The crash kit's reverse-domain prefix: names the defaults folder, its key and queue labels.
inline constexpr const char* kMDYReverseDomainPrefix = "com.harborkit.mayday";

class MDYUserDefaults {
public:
    // The one shared store, made on first use (fresh again after SharedInstances::resetAll()).
    static std::shared_ptr<MDYUserDefaults> standardUserDefaults();
    // A store over the file in `directory` (tests; the shared store uses directoryURL()).
    explicit MDYUserDefaults(std::string directory);

    // <Application Support>/<prefix>; the application's bundle identifier is not part of it.
    static std::string generateDirectoryURL();
    const std::string& directoryURL() const { return directoryURL_; }
    const std::string& fileURL() const { return fileURL_; }

    platform::Value objectForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    // A stored boolean or number (non-zero is true); false for anything else.
    bool boolForKey(std::string_view key) const;
    // A null value removes the key.
    void setObject(platform::Value value, std::string_view key);
    void setString(std::string value, std::string_view key) { setObject(platform::Value(std::move(value)), key); }
    void setBool(bool value, std::string_view key) { setObject(platform::Value(value), key); }
    void removeObjectForKey(std::string_view key) { setObject(platform::Value(), key); }
    void removeAllObjects();
    platform::Dictionary dictionaryRepresentation() const;

    // Writes the whole store to fileURL(); false (logged) when it could not be written.
    bool synchronize();
    // The file's dictionary; nothing when there is no file or it cannot be read (logged; a damaged
    // one is set aside, platform::DamagedFiles).
    std::optional<platform::Dictionary> loadDefaults();
    // Whether a store file was there but could not be read: what it kept is gone, so a key found
    // missing says nothing about this being the first launch.
    bool lostStoredValues() const { return lostStoredValues_; }

    // Copies the keys from the platform's standard defaults and removes them there once this store
    // is written: a key is never left in neither place.
    void migrateFromNSUserDefaults(const std::vector<std::string>& keys);
    platform::Value objectForKeyByMigratingFromNSUserDefaults(std::string_view key);

private:
    const std::string directoryURL_;
    const std::string fileURL_;
    mutable std::mutex valuesMutex_;
    platform::Dictionary dataDictionary_ GUARDED_BY(valuesMutex_);
    std::mutex fileMutex_;
    std::atomic<bool> lostStoredValues_{false};
};
