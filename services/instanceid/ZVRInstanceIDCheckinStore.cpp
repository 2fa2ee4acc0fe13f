/*
 * Keeps a check-in in two places and puts it back together on load. Saving writes the keychain
 * item first and the plist second, and takes the item back if the plist fails and the credentials
 * were not pre-cached. Loading takes the credentials from the keychain, or from a plist in the
 * older layout, then fills in the other fields from the plist. Removal also starts with the
 * keychain, so the plist is deleted only after the credentials.
 */
#include "services/instanceid/ZVRInstanceIDCheckinStore.h"

#include "services/instanceid/ZVRInstanceIDLogger.h"

#include "platform/security/Keychain.h"

ZVRInstanceIDCheckinStore::ZVRInstanceIDCheckinStore(std::string checkinPlistFileName, std::string applicationSupportSubDirectory)
    : plist_(std::make_shared<ZVRInstanceIDBackupExcludedPlist>(std::move(checkinPlistFileName), std::move(applicationSupportSubDirectory)))
    , keychain_(std::make_shared<ZVRInstanceIDAuthKeychain>(kZVRInstanceIDKeychainIdentifier))
{
}

// Takes both halves ready-made. Neither may be null, since the methods use them unchecked.
ZVRInstanceIDCheckinStore::ZVRInstanceIDCheckinStore(std::shared_ptr<ZVRInstanceIDBackupExcludedPlist> plist,
    std::shared_ptr<ZVRInstanceIDAuthKeychain> keychain)
    : plist_(std::move(plist)), keychain_(std::move(keychain))
{
}

// Tells of the plist alone: a plist can exist while the keychain has no credentials.
bool ZVRInstanceIDCheckinStore::hasCheckinPlist() const { return plist_->doesFileExist(); }

bool ZVRInstanceIDCheckinStore::saveCheckinPreferences(const ZVRInstanceIDCheckinPreferences& preferences,
    std::optional<platform::Error>* error)
{
    const std::optional<std::string> keychainContent = preferences.checkinKeychainContent();
    const platform::Dictionary plistContent = preferences.checkinPlistContents();
    // Nothing has been written yet, so preferences without an identifier or secret change neither
    // place. This refusal leaves error unset: callers must go by the returned value.
    if (!keychainContent) {
        ZVRInstanceIDLogDebug("Failed to get checkin keychain content from memory.");
        return false;
    }
    // Pre-cached credentials are normally in the keychain already; those an older installation kept
    // in the plist are not, and the plist written below no longer holds them: store them first.
    const bool storeCredentials = !preferences.hasPreCachedAuthCredentials()
        || keychain_->passwordForService(kZVRInstanceIDCheckinKeychainService, kZVRInstanceIDCheckinKeychainAccount) != keychainContent;
    // For pre-cached credentials a missing item reads as no value, which differs from the text to
    // store, so it is written too. Credentials that are not pre-cached are stored without reading
    // the keychain first.
    if (storeCredentials) {
        if (!keychain_->setPassword(*keychainContent, kZVRInstanceIDCheckinKeychainService, kZVRInstanceIDCheckinKeychainAccount, error)) {
            ZVRInstanceIDLogDebug("Failed to save checkin auth credentials to Keychain "
                + (error && *error ? (*error)->description() : std::string()));
            return false;
        }
    }
    // Reached also when the keychain step was skipped: a check-in with unchanged credentials still
    // brings a new time stamp and digest.
    if (plist_->writeDictionary(plistContent, error))
        return true;
    ZVRInstanceIDLogDebug("Failed to save checkin plist contents.");
    if (!preferences.hasPreCachedAuthCredentials()) {
        // Only credentials this save introduced are taken back: pre-cached ones are still valid.
        std::optional<platform::Error> removeError;
        // Uses an error of its own, so that the caller's error still tells why the plist could not
        // be written.
        if (!keychain_->removePasswordForService(kZVRInstanceIDCheckinKeychainService, kZVRInstanceIDCheckinKeychainAccount, &removeError))
            ZVRInstanceIDLogDebug("Failed to remove checkin auth credentials from Keychain " + removeError->description() + ".");
    }
    return false;
}

bool ZVRInstanceIDCheckinStore::removeCheckinPreferences(std::optional<platform::Error>* error)
{
    if (!keychain_->removePasswordForService(kZVRInstanceIDCheckinKeychainService, kZVRInstanceIDCheckinKeychainAccount, error)) {
        // The log text is taken from the caller's error, so without one the failure shows only in
        // the returned value.
        if (error)
            ZVRInstanceIDLogError("Failed to remove checkin auth credentials from Keychain " + (*error)->description());
        return false;
    }
    return plist_->deleteFile(error);
}

std::shared_ptr<ZVRInstanceIDCheckinPreferences> ZVRInstanceIDCheckinStore::cachedCheckinPreferences()
{
    std::optional<platform::Error> readError;
    std::optional<std::string> content
        = keychain_->passwordForService(kZVRInstanceIDCheckinKeychainService, kZVRInstanceIDCheckinKeychainAccount, &readError);
    if (readError) {
        // No item is no credentials in the keychain: those of an older installation may still be in
        // the plist. Any other failure ends the load.
        if (readError->code() != platform::Keychain::kItemNotFound) {
            ZVRInstanceIDLogError("Failed to read checkin auth credentials from keychain " + readError->description());
            return nullptr;
        }
        ZVRInstanceIDLogDebug("No cached checkin auth credentials in Keychain.");
    }
    std::shared_ptr<ZVRInstanceIDCheckinPreferences> fromKeychain;
    if (content) {
        // An item that does not split into identifier and secret leaves fromKeychain null, the
        // same state as no item, so the older credentials in the plist are tried next.
        fromKeychain = ZVRInstanceIDCheckinPreferences::preferencesFromKeychainContents(*content);
        if (!fromKeychain)
            ZVRInstanceIDLogError("Cannot parse invalid checkin auth credentials in Keychain. They stay until the next check-in replaces them.");
    }
    // When the plist gives no dictionary an empty one stands in: keychain credentials are then
    // still returned, without the plist's data.
    const platform::Dictionary plistContents = plist_->contentAsDictionary().value_or(platform::Dictionary());
    auto text = [&](std::string_view key) -> std::string {
        const platform::Value* value = plistContents.find(key);
        return value && value->asString() ? *value->asString() : std::string();
    };
    const std::string legacyDeviceID = text(kZVRInstanceIDLegacyDeviceAuthIdKey);
    const std::string legacySecret = text(kZVRInstanceIDLegacySecretTokenKey);
    // Half a pair counts as none: an identifier without its secret is not used.
    const bool plistHasCredentials = !legacyDeviceID.empty() && !legacySecret.empty();

    std::shared_ptr<ZVRInstanceIDCheckinPreferences> preferences;
    if (!fromKeychain) {
        if (!plistHasCredentials) {
            ZVRInstanceIDLogDebug("Could not find checkin auth credentials in the keychain or plist.");
            return nullptr;
        }
        ZVRInstanceIDLogDebug(
            "Could not find checkin auth credentials in the keychain. Using auth credentials found in the checkin plist.");
        preferences = std::make_shared<ZVRInstanceIDCheckinPreferences>(legacyDeviceID, legacySecret);
    } else if (plistContents.size() == 6 && plistHasCredentials) {
        // Both places hold credentials here. The plist's pair wins when the plist has exactly six
        // entries, the two legacy ones included; with five or seven entries the keychain's pair is
        // used.
        ZVRInstanceIDLogDebug("Found checkin auth credentials in the plist.");
        preferences = std::make_shared<ZVRInstanceIDCheckinPreferences>(legacyDeviceID, legacySecret);
    } else {
        preferences = fromKeychain;
    }
    // Runs for either source. The legacy credential keys are ignored by this call, so it does not
    // change the pair chosen above.
    preferences->updateWithCheckinPlistContents(plistContents);
    return preferences;
}
