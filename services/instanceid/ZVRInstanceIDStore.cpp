/*
 * Keeps the tokens, check-in credentials and saved versions of the installation, spreading them
 * over a token plist, a check-in store, a token store and the user defaults. Constructing a store
 * first runs the reset check and then records the library version, so the check acts only while no
 * version is recorded. During a reset, old check-in values are read before they are removed,
 * because the server deletion sent at the end needs them. Most other methods check their input or
 * log failures around a call to one of the three stores, and the static ones manage directories
 * and split cache keys.
 */
#include "services/instanceid/ZVRInstanceIDStore.h"

#include "services/instanceid/ZVRInstanceIDLogger.h"
#include "services/instanceid/ZVRInstanceIDRegistrationClient.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"

// Makes a new store on each call, and with it new plist and check-in store objects; callers that
// want to share one must hold on to it.
std::shared_ptr<ZVRInstanceIDStore> ZVRInstanceIDStore::defaultStore()
{
    return std::make_shared<ZVRInstanceIDStore>(
        std::make_shared<ZVRInstanceIDBackupExcludedPlist>(kZVRInstanceIDTokenPlistFileName, kZVRInstanceIDSubDirectoryName),
        std::make_shared<ZVRInstanceIDCheckinStore>(kZVRInstanceIDCheckinPlistFileName, kZVRInstanceIDSubDirectoryName),
        ZVRInstanceIDTokenStore::defaultStore());
}

ZVRInstanceIDStore::ZVRInstanceIDStore(std::shared_ptr<ZVRInstanceIDBackupExcludedPlist> tokenPlist,
    std::shared_ptr<ZVRInstanceIDCheckinStore> checkinStore, std::shared_ptr<ZVRInstanceIDTokenStore> tokenStore)
    : tokenPlist_(std::move(tokenPlist)), checkinStore_(std::move(checkinStore)), tokenStore_(std::move(tokenStore))
{
    // The order matters: saving the version first would make hasSavedLibraryVersion true, and the
    // reset would never run.
    resetNewApp();
    saveLibraryVersion();
}

// Cleans up credentials and tokens that outlived the app's files, as after a restore. The check-in
// and token plists are judged separately, so one kind can be reset while the other is kept.
void ZVRInstanceIDStore::resetNewApp()
{
    if (hasSavedLibraryVersion())
        return;
    std::shared_ptr<ZVRInstanceIDCheckinPreferences> oldCheckin;
    // With the plist in place the credentials belong to this installation, so oldCheckin stays
    // null and no server deletion follows.
    if (checkinStore_->hasCheckinPlist()) {
        ZVRInstanceIDLogInfo("No InstanceID version found. Checkin plist found.");
    } else {
        // Read before the removal below, which would otherwise take away the device ID and secret
        // that the server deletion has to present.
        oldCheckin = checkinStore_->cachedCheckinPreferences();
        if (oldCheckin) {
            std::optional<platform::Error> error;
            if (checkinStore_->removeCheckinPreferences(&error))
                ZVRInstanceIDLogDebug("Detected restore. Successfully reset checkin preferences");
            else
                ZVRInstanceIDLogDebug("Failed to reset checkin auth credentials " + (error ? error->description() : std::string()));
        }
    }
    if (!tokenPlist_->doesFileExist()) {
        std::optional<platform::Error> error;
        if (tokenStore_->removeAllTokens(&error))
            ZVRInstanceIDLogDebug("Detected restore. Successfully reset all tokens.");
        else
            ZVRInstanceIDLogDebug("Failed to reset all tokens " + (error ? error->description() : std::string()));
    } else {
        ZVRInstanceIDLogInfo("No InstanceID version found. Token plist found. Will not reset tokens.");
    }
    // Runs even if the local removal failed, and after the local token cleanup, which does not
    // wait for the network.
    if (oldCheckin)
        deletePSHTokensOnAppReset(oldCheckin);
}

// Starts the request and returns; the outcome is only logged, so callers cannot learn from this
// method whether the server dropped the registrations.
void ZVRInstanceIDStore::deletePSHTokensOnAppReset(const std::shared_ptr<ZVRInstanceIDCheckinPreferences>& preferences)
{
    if (!preferences || preferences->deviceID().empty() || preferences->secretToken().empty()) {
        ZVRInstanceIDLogDebug("App reset detected but no valid checkin auth preferences found. Will not delete server registrations.");
        return;
    }
    ZVRInstanceIDLogDebug("App reset detected. Will delete server registrations.");
    ZVRInstanceIDRegistrationClient::deletePSHTokenOnAppReset(preferences->deviceID(), preferences->secretToken(),
        [](const std::optional<platform::Error>& error) {
            if (error)
                ZVRInstanceIDLogDebug("Failed to delete PSH server registrations on app reset.");
            else
                ZVRInstanceIDLogDebug("Successfully deleted PSH server registrations on app reset");
        });
}

std::string ZVRInstanceIDStore::pathForApplicationSupportSubDirectory(const std::string& subDirectory)
{
    return platform::Container::applicationSupportPath() + "/" + subDirectory;
}

// True only for a directory: a plain file with that name gives false.
bool ZVRInstanceIDStore::hasApplicationSupportSubDirectory(const std::string& subDirectory)
{
    bool isDirectory = false;
    return platform::FileManager::defaultManager()->fileExistsAtPath(pathForApplicationSupportSubDirectory(subDirectory), &isDirectory)
        && isDirectory;
}

// Succeeds without change when the directory already exists, so it can be called repeatedly. A
// file in its place is reported and left alone.
bool ZVRInstanceIDStore::createApplicationSupportSubDirectory(const std::string& subDirectory)
{
    const std::string path = pathForApplicationSupportSubDirectory(subDirectory);
    auto manager = platform::FileManager::defaultManager();
    bool isDirectory = false;
    if (manager->fileExistsAtPath(path, &isDirectory)) {
        if (isDirectory)
            return true;
        ZVRInstanceIDLogError("Found file instead of directory at " + path);
        return false;
    }
    // Missing parent directories are created too, and mode 0700 gives access to the owner only.
    if (platform::Result<void> created = manager->createDirectoryAtPath(path, platform::IntermediateDirectories::Create, 0700); !created) {
        ZVRInstanceIDLogError("Cannot create directory " + path + ", error: " + created.error().description());
        return false;
    }
    return true;
}

bool ZVRInstanceIDStore::removeApplicationSupportSubDirectory(const std::string& subDirectory, std::optional<platform::Error>* error)
{
    // Nothing to remove counts as success. A plain file at the path also ends here and is not
    // deleted.
    if (!hasApplicationSupportSubDirectory(subDirectory))
        return true;
    platform::Result<void> removed = platform::FileManager::defaultManager()->removeItemAtPath(pathForApplicationSupportSubDirectory(subDirectory));
    if (!removed && error)
        *error = removed.error();
    return removed.ok();
}

void ZVRInstanceIDStore::saveLibraryVersion()
{
    platform::UserDefaults::standardUserDefaults()->setObject(platform::Value(ZVRInstanceIDVersionString()), kZVRInstanceIDLibraryVersionKey);
    ZVRInstanceIDLogInfo("Save InstanceID library version " + ZVRInstanceIDVersionString());
}

std::optional<std::string> ZVRInstanceIDStore::currentSavedLibraryVersion() const
{
    return platform::UserDefaults::standardUserDefaults()->stringForKey(kZVRInstanceIDLibraryVersionKey);
}

// Asks whether an object is stored at all, whatever its type, while currentSavedLibraryVersion
// reads it as a string. resetNewApp depends on this test.
bool ZVRInstanceIDStore::hasSavedLibraryVersion() const
{
    return !platform::UserDefaults::standardUserDefaults()->objectForKey(kZVRInstanceIDLibraryVersionKey).isNull();
}

// Saving, reading and testing the app version all build the key here, so they cannot drift apart.
std::string ZVRInstanceIDStore::appVersionKey() { return std::string(kZVRInstanceIDKeyTagPrefix) + "app_version"; }

void ZVRInstanceIDStore::saveAppVersion()
{
    const std::string version = currentAppVersion();
    platform::UserDefaults::standardUserDefaults()->setObject(platform::Value(version), appVersionKey());
    ZVRInstanceIDLogDebug("Save App version " + version);
}

std::optional<std::string> ZVRInstanceIDStore::currentSavedAppVersion() const
{
    return platform::UserDefaults::standardUserDefaults()->stringForKey(appVersionKey());
}

std::string ZVRInstanceIDStore::currentAppVersion() const { return ZVRInstanceIDShortVersionString(); }

bool ZVRInstanceIDStore::hasSavedAppVersion() const
{
    return !platform::UserDefaults::standardUserDefaults()->objectForKey(appVersionKey()).isNull();
}

// An empty entity or scope gives no token, without asking the token store.
std::optional<std::string> ZVRInstanceIDStore::tokenWithAuthorizedEntity(const std::string& entity, const std::string& scope) const
{
    if (entity.empty() || scope.empty())
        return std::nullopt;
    return tokenStore_->tokenWithAuthorizedEntity(entity, scope);
}

// An empty entity or scope gives 0, so callers should not take 0 for a real caching time.
std::int64_t ZVRInstanceIDStore::cacheTimeForTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope) const
{
    if (entity.empty() || scope.empty())
        return 0;
    return tokenStore_->cacheTimeForTokenWithAuthorizedEntity(entity, scope);
}

bool ZVRInstanceIDStore::saveToken(const std::string& token, const std::string& entity, const std::string& scope)
{
    return tokenStore_->saveToken(token, entity, scope);
}

// Returns nothing: the result of the token store's removal is deliberately discarded, and only an
// invalid entity or scope is logged.
void ZVRInstanceIDStore::removeCachedTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope)
{
    if (entity.empty() || scope.empty()) {
        ZVRInstanceIDLogError("Will not delete token with invalid entity: " + entity + ", scope: " + scope);
        return;
    }
    (void)tokenStore_->removeTokenWithAuthorizedEntity(entity, scope);
}

bool ZVRInstanceIDStore::removeAllCachedTokens(std::optional<platform::Error>* error) { return tokenStore_->removeAllTokens(error); }
bool ZVRInstanceIDStore::removeAllPSHTokens(std::optional<platform::Error>* error) { return tokenStore_->removePSHTokens(error); }

// Sandbox and production tokens get separate keys, "|O|SVCInstanceIDApnsTokenKey|sandbox" and the
// same with "prod", so both can be stored in one plist.
std::string ZVRInstanceIDStore::apnsTokenCacheKeyForServerType(bool isSandbox)
{
    return std::string("|O|SVCInstanceIDApnsTokenKey|") + (isSandbox ? "sandbox" : "prod");
}

// Ignores an empty token, so it cannot be used to clear one; removeCachedAPNSTokenForServerType
// does that.
void ZVRInstanceIDStore::saveAPNSToken(const std::string& token, bool isSandbox)
{
    if (token.empty())
        return;
    // The whole dictionary is read, changed and written back, which preserves the token of the
    // other server type. Without readable contents it starts from an empty dictionary.
    platform::Dictionary contents = tokenPlist_->contentAsDictionary().value_or(platform::Dictionary());
    contents.set(apnsTokenCacheKeyForServerType(isSandbox), platform::Value(token));
    if (!tokenPlist_->writeDictionary(contents))
        ZVRInstanceIDLogError("Failed to save APNS token with key " + apnsTokenCacheKeyForServerType(isSandbox));
}

std::optional<std::string> ZVRInstanceIDStore::cachedAPNSTokenForServerType(bool isSandbox)
{
    std::optional<platform::Dictionary> contents = tokenPlist_->contentAsDictionary();
    if (!contents)
        return std::nullopt;
    const platform::Value* token = contents->find(apnsTokenCacheKeyForServerType(isSandbox));
    // An entry that is not a string is treated like a missing one.
    return token && token->asString() ? std::optional<std::string>(*token->asString()) : std::nullopt;
}

void ZVRInstanceIDStore::removeCachedAPNSTokenForServerType(bool isSandbox)
{
    std::optional<platform::Dictionary> contents = tokenPlist_->contentAsDictionary();
    // Without contents or without this key there is nothing to change, so the file is not
    // rewritten.
    if (!contents || !contents->erase(apnsTokenCacheKeyForServerType(isSandbox)))
        return;
    if (!tokenPlist_->writeDictionary(*contents))
        ZVRInstanceIDLogError("Failed to remove APNS token with key " + apnsTokenCacheKeyForServerType(isSandbox));
}

// The error pointer may be null; the log line then simply lacks the description, and the returned
// flag still tells the result.
bool ZVRInstanceIDStore::saveCheckinPreferences(const ZVRInstanceIDCheckinPreferences& preferences, std::optional<platform::Error>* error)
{
    const bool saved = checkinStore_->saveCheckinPreferences(preferences, error);
    if (!saved)
        ZVRInstanceIDLogDebug("Error while saving checkin credentials " + (error && *error ? (*error)->description() : std::string()));
    return saved;
}

std::shared_ptr<ZVRInstanceIDCheckinPreferences> ZVRInstanceIDStore::cachedCheckinPreferences()
{
    return checkinStore_->cachedCheckinPreferences();
}

bool ZVRInstanceIDStore::removeCheckinPreferences(std::optional<platform::Error>* error)
{
    const bool removed = checkinStore_->removeCheckinPreferences(error);
    if (!removed)
        ZVRInstanceIDLogDebug("Cannot remove cached checkin preferences " + (error && *error ? (*error)->description() : std::string()));
    return removed;
}

// Splits a key at each bar and accepts exactly four parts: "a|b|c|d" with index 1 gives "b", while
// "a|b|c" gives nothing. An empty part counts, so "a||c|d" with index 1 gives an empty string, not
// a missing value.
std::optional<std::string> ZVRInstanceIDStore::entityWithIndex(int index, std::string_view tokenCacheKey)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = tokenCacheKey.find('|', start);
        // The parts are views into the caller's key and copy nothing; only the chosen one is
        // turned into a string, so the result does not depend on the key's lifetime.
        parts.push_back(tokenCacheKey.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos)
            break;
        start = bar + 1;
    }
    // The index is checked before the cast below, where a negative number would become a huge
    // position.
    if (parts.size() != 4 || index < 0 || index >= 4)
        return std::nullopt;
    return std::string(parts[static_cast<std::size_t>(index)]);
}
