#pragma once
// ZVRInstanceIDCheckinStore: the check-in credentials split over two places: the identifier and
// secret in one keychain item ("deviceID|secret"), the rest of the check-in data in the plist
// "svc-checkin". The secret is never written to the plist; a secret found there (the layout of older
// installations) is read, and moves to the keychain with the next save.
//
// Thread: a plain object; used on the main queue.

#include "services/instanceid/ZVRInstanceIDAuthKeychain.h"
#include "services/instanceid/ZVRInstanceIDBackupExcludedPlist.h"
#include "services/instanceid/ZVRInstanceIDCheckinPreferences.h"

#include <memory>

inline constexpr const char* kZVRInstanceIDKeychainIdentifier = "ze.weather.instanceid";
inline constexpr const char* kZVRInstanceIDCheckinKeychainService = "ze.weather.instanceid.checkin";
inline constexpr const char* kZVRInstanceIDCheckinKeychainAccount = "ze.weather.instanceid.checkin.credentials";
inline constexpr const char* kZVRInstanceIDCheckinPlistFileName = "svc-checkin";
inline constexpr const char* kZVRInstanceIDSubDirectoryName = "Ravova/ZevuriviInstanceID";

class ZVRInstanceIDCheckinStore {
public:
    ZVRInstanceIDCheckinStore(std::string checkinPlistFileName, std::string applicationSupportSubDirectory);
    ZVRInstanceIDCheckinStore(std::shared_ptr<ZVRInstanceIDBackupExcludedPlist> plist, std::shared_ptr<ZVRInstanceIDAuthKeychain> keychain);

    bool hasCheckinPlist() const;
    // Stores the credentials (unless pre-cached and already in the keychain) and the plist form. When the plist cannot be written,
    // credentials this save stored are taken back out so the halves do not disagree; credentials
    // that were already there (pre-cached) stay.
    bool saveCheckinPreferences(const ZVRInstanceIDCheckinPreferences& preferences, std::optional<platform::Error>* error = nullptr);
    bool removeCheckinPreferences(std::optional<platform::Error>* error = nullptr);
    std::shared_ptr<ZVRInstanceIDCheckinPreferences> cachedCheckinPreferences();

private:
    std::shared_ptr<ZVRInstanceIDBackupExcludedPlist> plist_;
    std::shared_ptr<ZVRInstanceIDAuthKeychain> keychain_;
};
