/*
 * Loads, makes, records and deletes the RSA key pair behind the instance identifier, with the keys
 * in the keychain and a creation time and identifier per subtype in the plist. loadKeyPair tries
 * the pair in memory, then the keychain pair the plist vouches for, then generates one;
 * appIdentity builds on it and can fall back on the plist. Both work on the empty subtype. mutex_
 * is not recursive, so a method that locks it must not be called with it held; the lookup and
 * generate helpers take no lock, and loadKeyPair calls them under its own.
 */
#include "services/instanceid/ZVRInstanceIDKeyPairStore.h"

#include "services/instanceid/ZVRInstanceIDCheckinStore.h"
#include "services/instanceid/ZVRInstanceIDLogger.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"

ZVRInstanceIDKeyPairStore::ZVRInstanceIDKeyPairStore(std::shared_ptr<platform::Keychain> keychain)
    : keychain_(keychain ? std::move(keychain) : platform::Keychain::defaultKeychain())
    , plist_(std::make_shared<ZVRInstanceIDBackupExcludedPlist>(kZVRInstanceIDKeyPairPlistFileName, kZVRInstanceIDSubDirectoryName))
{
}

std::string ZVRInstanceIDKeyPairStore::publicTagWithSubtype(const std::string& subtype)
{
    // The empty subtype gives "ze.weather.instanceid-|P|". Stored keys are found again by this
    // exact text, so changing its form would lose sight of existing pairs.
    return std::string(kZVRInstanceIDKeyTagPrefix) + subtype + "|P|";
}

std::string ZVRInstanceIDKeyPairStore::privateTagWithSubtype(const std::string& subtype)
{
    return std::string(kZVRInstanceIDKeyTagPrefix) + subtype + "|K|";
}

std::string ZVRInstanceIDKeyPairStore::creationTimeKeyWithSubtype(const std::string& subtype) { return subtype + "|S|cre"; }
std::string ZVRInstanceIDKeyPairStore::appIDKeyWithSubtype(const std::string& subtype) { return subtype + "|S|app_id"; }

int ZVRInstanceIDKeyPairStore::keychainEntitlementsErrorCount() const { return keychainEntitlementsErrorCount_; }

std::shared_ptr<ZVRInstanceIDKeyPair> ZVRInstanceIDKeyPairStore::loadKeyPair(std::optional<platform::Error>& error)
{
    std::lock_guard lock(mutex_);
    if (keyPair_ && keyPair_->isValid())
        return keyPair_;
    // A refused call adds one, so after three of them the fourth stops here, without reaching the
    // keychain and with `error` left as it came in. Nothing lowers the counter, not even a
    // successful load in between.
    if (keychainEntitlementsErrorCount_ >= 3) {
        ZVRInstanceIDLogDebug("Keychain not accessible, Entitlements missing error (-34018). Will not check token in cache.");
        return nullptr;
    }
    auto refused = [&] { return error && error->code() == platform::Keychain::kMissingEntitlement; };
    if (!keyPair_)
        keyPair_ = validCachedKeyPairWithSubtype("", &error);
    // A refusal says nothing about whether the keys exist, and generating would need the same
    // keychain, so the call ends here. Other failures, such as a missing creation time, go on to
    // generation.
    if (!keyPair_ && refused()) {
        ++keychainEntitlementsErrorCount_;
        return nullptr;
    }
    if (!keyPair_) {
        keyPair_ = generateAndSaveKeyWithSubtype("", ZVRInstanceIDNowSeconds(), &error);
        if (!keyPair_ && refused())
            ++keychainEntitlementsErrorCount_;
    }
    return keyPair_;
}

void ZVRInstanceIDKeyPairStore::prepareWhenNoKeyPair()
{
    std::lock_guard lock(mutex_);
    if (keyPair_)
        return;
    // No creation time: the first load makes a new key pair (a key pair without one is deleted).
    std::optional<platform::Dictionary> contents = plist_->contentAsDictionary();
    if (!contents || !contents->contains(creationTimeKeyWithSubtype("")))
        platform::RSAKey::prepare(2048);
}

std::optional<std::string> ZVRInstanceIDKeyPairStore::appIdentity(std::optional<platform::Error>* error)
{
    std::optional<platform::Error> loadError;
    std::shared_ptr<ZVRInstanceIDKeyPair> keyPair = loadKeyPair(loadError);
    if (keyPair) {
        if (error)
            error->reset();
        std::optional<std::string> identity = ZVRInstanceIDKeyPair::appIdentityWithKeyPair(*keyPair);
        if ((!identity || identity->empty()) && error)
            *error = ZVRInstanceIDError(kZVRInstanceIDErrorCodeUnknown);
        return identity;
    }
    // Once the refusal limit is reached loadKeyPair returns nothing and sets no error, hence the
    // substitute code. `error` stays set even when the plist supplies an identifier below.
    if (error)
        *error = loadError ? *loadError : ZVRInstanceIDError(kZVRInstanceIDErrorCodeInvalidKeyPair);
    if (keychainEntitlementsErrorCount_ > 0) {
        // loadKeyPair has released the mutex by now, so it can be taken again for reading the
        // plist.
        std::lock_guard lock(mutex_);
        std::optional<platform::Dictionary> contents = plist_->contentAsDictionary();
        if (contents) {
            if (const platform::Value* recorded = contents->find(appIDKeyWithSubtype("")); recorded && recorded->asString())
                return *recorded->asString();
        }
    }
    return std::nullopt;
}

// Asks the keychain alone; validCachedKeyPairWithSubtype puts the creation-time check in front of
// it.
std::shared_ptr<ZVRInstanceIDKeyPair> ZVRInstanceIDKeyPairStore::cachedKeyPairWithSubtype(const std::string& subtype,
    std::optional<platform::Error>* error)
{
    return ZVRInstanceIDKeyPair::keyPairForPrivateKeyTag(privateTagWithSubtype(subtype), publicTagWithSubtype(subtype), error, keychain_);
}

std::shared_ptr<ZVRInstanceIDKeyPair> ZVRInstanceIDKeyPairStore::validCachedKeyPairWithSubtype(const std::string& subtype,
    std::optional<platform::Error>* error)
{
    std::optional<platform::Dictionary> contents = plist_->contentAsDictionary();
    if (!contents || !contents->contains(creationTimeKeyWithSubtype(subtype))) {
        // A key pair without its creation time came from a restore or an earlier installation.
        std::optional<platform::Error> deleteError;
        if (!ZVRInstanceIDKeyPair::deleteKeyPairWithPrivateTag(privateTagWithSubtype(subtype), publicTagWithSubtype(subtype), &deleteError, keychain_))
            ZVRInstanceIDLogDebug("Failed to delete keyPair for subtype " + subtype + ", error " + deleteError->description());
        // The entitlement refusal is passed on as it is, because loadKeyPair recognises it by its
        // code, counts it and gives up. Any other outcome, a failed deletion included, is reported
        // as a missing creation time, which lets loadKeyPair generate a new pair.
        if (error)
            *error = deleteError && deleteError->code() == platform::Keychain::kMissingEntitlement
                ? *deleteError
                : ZVRInstanceIDError(kZVRInstanceIDErrorCodeInvalidKeyPairCreationTime);
        return nullptr;
    }
    return cachedKeyPairWithSubtype(subtype, error);
}

std::shared_ptr<ZVRInstanceIDKeyPair> ZVRInstanceIDKeyPairStore::generateAndSaveKeyWithSubtype(const std::string& subtype,
    std::int64_t creationTime, std::optional<platform::Error>* error)
{
    const std::string privateTag = privateTagWithSubtype(subtype);
    const std::string publicTag = publicTagWithSubtype(subtype);
    std::shared_ptr<ZVRInstanceIDKeyPair> keyPair
        = ZVRInstanceIDKeyPair::generateRSA2048KeyPairWithPrivateTag(privateTag, publicTag, error, keychain_);
    if (!keyPair || !keyPair->isValid()) {
        ZVRInstanceIDLogError("Unable to generate keypair.");
        return nullptr;
    }
    // Starts from the present contents so that the entries of other subtypes survive the write; a
    // missing plist starts as an empty dictionary.
    platform::Dictionary entries = plist_->contentAsDictionary().value_or(platform::Dictionary());
    entries.set(creationTimeKeyWithSubtype(subtype), platform::Value(creationTime));
    // Recorded so that appIdentity can still answer when the keychain refuses. A pair without an
    // identifier is saved all the same, with its creation time alone.
    if (std::optional<std::string> identity = ZVRInstanceIDKeyPair::appIdentityWithKeyPair(*keyPair); identity && !identity->empty())
        entries.set(appIDKeyWithSubtype(subtype), platform::Value(*identity));
    // loadKeyPair passes the same `error` that its failed lookup has filled; without the reset a
    // successful generation would return a pair together with that old error.
    if (error)
        error->reset();
    if (!plist_->writeDictionary(entries, error)) {
        // Keys whose creation time is not recorded would be deleted on the next load anyway; take
        // them out now so no orphaned private key is left behind.
        std::optional<platform::Error> ignored;
        (void)ZVRInstanceIDKeyPair::deleteKeyPairWithPrivateTag(privateTag, publicTag, &ignored, keychain_);
        // The cleanup's own error went to a separate variable, so `error` still describes the
        // failed write, both here and for the caller.
        ZVRInstanceIDLogError("Failed to save keypair data to plist " + (error && *error ? (*error)->description() : std::string()));
        return nullptr;
    }
    return keyPair;
}

bool ZVRInstanceIDKeyPairStore::deleteSavedKeyPairWithSubtype(const std::string& subtype, std::optional<platform::Error>* error)
{
    std::lock_guard lock(mutex_);
    std::optional<platform::Dictionary> contents = plist_->contentAsDictionary();
    // The plist entry goes before the keys: if deleting the keys then fails, what remains has no
    // creation time and the next validated lookup tries to delete it again. If the write fails
    // instead, the keys are still deleted, and the next load finds the time but no pair and
    // generates one.
    if (contents && contents->contains(creationTimeKeyWithSubtype(subtype))) {
        contents->erase(creationTimeKeyWithSubtype(subtype));
        contents->erase(appIDKeyWithSubtype(subtype));
        std::optional<platform::Error> writeError;
        if (!plist_->writeDictionary(*contents, &writeError))
            ZVRInstanceIDLogError("Unable to remove keypair creation time from plist " + (writeError ? writeError->description() : std::string()));
    }
    if (error)
        error->reset();
    if (!ZVRInstanceIDKeyPair::deleteKeyPairWithPrivateTag(privateTagWithSubtype(subtype), publicTagWithSubtype(subtype), error, keychain_)) {
        ZVRInstanceIDLogError("Unable to remove RSA keypair");
        return false;
    }
    // Reached only after the keychain deletion succeeded. Without it loadKeyPair would go on
    // returning the deleted pair from memory.
    keyPair_.reset();
    return true;
}

bool ZVRInstanceIDKeyPairStore::removeKeyPairCreationTimePlist(std::optional<platform::Error>* error)
{
    std::lock_guard lock(mutex_);
    // Drops the records of all subtypes at once. Pairs still in the keychain then count as
    // unrecorded, and a validated lookup deletes them; the pair in keyPair_ is not touched.
    return plist_->deleteFile(error);
}

bool ZVRInstanceIDKeyPairStore::hasCachedKeyPairs()
{
    std::optional<platform::Error> error;
    if (cachedKeyPairWithSubtype("", &error))
        return true;
    ZVRInstanceIDLogDebug("Failed to get cached keyPair " + (error ? error->description() : std::string()));
    std::optional<platform::Error> removeError;
    // This call locks mutex_ itself, so hasCachedKeyPairs must not hold the lock here.
    if (!removeKeyPairCreationTimePlist(&removeError))
        ZVRInstanceIDLogDebug("Failed to remove keyPair creationTime plist " + (removeError ? removeError->description() : std::string()));
    return false;
}
