#pragma once
// ZVRInstanceIDKeyPairStore: decides when the installation's key pair is loaded, generated,
// trusted and deleted, and records its creation time and identifier in the key-pair plist.
//
// Keychain items outlive an uninstall and come back with a restore; the plist (excluded from
// backups) does not. So a keychain key pair counts only while the plist records its creation time:
// one without it is deleted and replaced by a new one.
//
// When the keychain refuses with -34018 three times, the store stops touching it for the rest of the
// process; the identifier is then answered from the plist.
//
// Thread: loadKeyPair holds the store's lock for its whole run and may be called from any thread
// (the facade calls it on a global queue); the other operations are called from the facade's paths
// on the main queue.

#include "services/instanceid/ZVRInstanceIDBackupExcludedPlist.h"
#include "services/instanceid/ZVRInstanceIDKeyPair.h"

#include "platform/core/ThreadAnnotations.h"

#include <memory>
#include <mutex>

inline constexpr const char* kZVRInstanceIDKeyPairPlistFileName = "ze.weather.instanceid-keypair";

class ZVRInstanceIDKeyPairStore {
public:
    // Opens the key-pair plist in the library's Application Support subdirectory; `keychain`
    // nullptr: the platform's keychain.
    explicit ZVRInstanceIDKeyPairStore(std::shared_ptr<platform::Keychain> keychain = nullptr);

    // The key pair, loading or generating it; nothing with `error` set when neither works.
    std::shared_ptr<ZVRInstanceIDKeyPair> loadKeyPair(std::optional<platform::Error>& error);
    // When the first load will have to make a new key pair, starts making its key now, on a worker
    // (platform::RSAKey::prepare): a first launch needs it only after the check-in, and making it
    // takes a tenth of a second or more. Reads the plist only; the keychain is left as it is.
    void prepareWhenNoKeyPair();
    // The instance identifier of the key pair; with the keychain refusing (-34018), the one the
    // plist recorded.
    std::optional<std::string> appIdentity(std::optional<platform::Error>* error = nullptr);
    // Whether the keychain holds the key pair; when not, the plist is deleted too.
    bool hasCachedKeyPairs();
    bool deleteSavedKeyPairWithSubtype(const std::string& subtype, std::optional<platform::Error>* error = nullptr);
    bool removeKeyPairCreationTimePlist(std::optional<platform::Error>* error = nullptr);

    std::shared_ptr<ZVRInstanceIDKeyPair> generateAndSaveKeyWithSubtype(const std::string& subtype, std::int64_t creationTime,
        std::optional<platform::Error>* error);
    std::shared_ptr<ZVRInstanceIDKeyPair> validCachedKeyPairWithSubtype(const std::string& subtype, std::optional<platform::Error>* error);
    std::shared_ptr<ZVRInstanceIDKeyPair> cachedKeyPairWithSubtype(const std::string& subtype, std::optional<platform::Error>* error);

    static std::string publicTagWithSubtype(const std::string& subtype);
    static std::string privateTagWithSubtype(const std::string& subtype);
    static std::string creationTimeKeyWithSubtype(const std::string& subtype);
    static std::string appIDKeyWithSubtype(const std::string& subtype);

    int keychainEntitlementsErrorCount() const;

private:
    std::shared_ptr<platform::Keychain> keychain_;
    std::mutex mutex_;
    // State below is protected by mutex_ during loadKeyPair.
    std::shared_ptr<ZVRInstanceIDBackupExcludedPlist> plist_;
    std::shared_ptr<ZVRInstanceIDKeyPair> keyPair_;
    int keychainEntitlementsErrorCount_ = 0;
};
