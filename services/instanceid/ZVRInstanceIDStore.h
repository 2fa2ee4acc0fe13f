#pragma once
// ZVRInstanceIDStore: the one persistence front of the library: the token plist (which holds the
// last push-service token of each environment, and whose existence marks an installation that has
// run the library), the check-in store, the keychain token store, and the library and application
// versions in the standard user defaults.
//
// Restore detection, at creation, when the defaults lack "SVCInstanceID-version": keychain items
// survive an uninstall or a restore while the plists and the defaults do not, so what survived alone
// is cleared: the check-in credentials when the check-in plist is gone, every cached token when the
// token plist is gone, and the server registrations of the old credentials are deleted.
//
// Thread: main queue (the check-in and registration replies are delivered there too).

#include "services/instanceid/ZVRInstanceIDBackupExcludedPlist.h"
#include "services/instanceid/ZVRInstanceIDCheckinStore.h"
#include "services/instanceid/ZVRInstanceIDTokenStore.h"

#include <memory>

inline constexpr const char* kZVRInstanceIDLibraryVersionKey = "SVCInstanceID-version";
inline constexpr const char* kZVRInstanceIDTokenPlistFileName = "ze.weather.instanceid-tokens";

// What the check-in service reads and saves its preferences through.
class ZVRInstanceIDCheckinCache {
public:
    virtual ~ZVRInstanceIDCheckinCache() = default;
    virtual std::shared_ptr<ZVRInstanceIDCheckinPreferences> cachedCheckinPreferences() = 0;
    virtual bool saveCheckinPreferences(const ZVRInstanceIDCheckinPreferences& preferences, std::optional<platform::Error>* error) = 0;
};

class ZVRInstanceIDStore final : public ZVRInstanceIDCheckinCache {
public:
    static std::shared_ptr<ZVRInstanceIDStore> defaultStore();
    // Keeps the three, runs the restore detection, then saves the library version.
    ZVRInstanceIDStore(std::shared_ptr<ZVRInstanceIDBackupExcludedPlist> tokenPlist,
        std::shared_ptr<ZVRInstanceIDCheckinStore> checkinStore, std::shared_ptr<ZVRInstanceIDTokenStore> tokenStore);

    static std::string pathForApplicationSupportSubDirectory(const std::string& subDirectory);
    static bool hasApplicationSupportSubDirectory(const std::string& subDirectory);
    static bool createApplicationSupportSubDirectory(const std::string& subDirectory);
    static bool removeApplicationSupportSubDirectory(const std::string& subDirectory, std::optional<platform::Error>* error = nullptr);

    void saveLibraryVersion();
    std::optional<std::string> currentSavedLibraryVersion() const;
    bool hasSavedLibraryVersion() const;
    void saveAppVersion();
    std::optional<std::string> currentSavedAppVersion() const;
    std::string currentAppVersion() const;
    bool hasSavedAppVersion() const;
    static std::string appVersionKey();

    std::optional<std::string> tokenWithAuthorizedEntity(const std::string& entity, const std::string& scope) const;
    std::int64_t cacheTimeForTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope) const;
    bool saveToken(const std::string& token, const std::string& entity, const std::string& scope);
    void removeCachedTokenWithAuthorizedEntity(const std::string& entity, const std::string& scope);
    bool removeAllCachedTokens(std::optional<platform::Error>* error = nullptr);
    bool removeAllPSHTokens(std::optional<platform::Error>* error = nullptr);

    void saveAPNSToken(const std::string& token, bool isSandbox);
    std::optional<std::string> cachedAPNSTokenForServerType(bool isSandbox);
    void removeCachedAPNSTokenForServerType(bool isSandbox);
    static std::string apnsTokenCacheKeyForServerType(bool isSandbox);

    bool saveCheckinPreferences(const ZVRInstanceIDCheckinPreferences& preferences, std::optional<platform::Error>* error = nullptr) override;
    std::shared_ptr<ZVRInstanceIDCheckinPreferences> cachedCheckinPreferences() override;
    bool removeCheckinPreferences(std::optional<platform::Error>* error = nullptr);

    // Deletes the push registrations of `preferences`' credentials on the server (app-reset form).
    static void deletePSHTokensOnAppReset(const std::shared_ptr<ZVRInstanceIDCheckinPreferences>& preferences);

    // Token cache keys "|T|<entity>|<scope>": the part at `index` of exactly four.
    static std::optional<std::string> entityWithIndex(int index, std::string_view tokenCacheKey);
    static std::optional<std::string> authorizedEntityInTokenCacheKey(std::string_view key) { return entityWithIndex(2, key); }
    static std::optional<std::string> scopeInTokenCacheKey(std::string_view key) { return entityWithIndex(3, key); }

private:
    void resetNewApp();
    std::shared_ptr<ZVRInstanceIDBackupExcludedPlist> tokenPlist_;
    std::shared_ptr<ZVRInstanceIDCheckinStore> checkinStore_;
    std::shared_ptr<ZVRInstanceIDTokenStore> tokenStore_;
};
