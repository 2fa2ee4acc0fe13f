#pragma once
// ZVRInstanceIDCheckinPreferences: the record of a device check-in: the credentials (device
// identifier and secret) with the service data that came with them, the rule saying whether the
// check-in is still valid, and its two stored forms: the five-key plist dictionary (no secret in it)
// and the keychain text "deviceID|secret".
//
// Valid: identifier and secret present, and checked in less than a day ago by the service's time
// stamp, counted on the device's clock. A time stamp ahead of the device's clock counts as fresh: a
// device whose clock runs behind sees every check-in stamped in the future, and refusing those
// would leave it without credentials for good.
//
// Thread: a plain object; used on the main queue.

#include "platform/core/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

inline constexpr std::string_view kZVRInstanceIDDigestKey = "SVCInstanceIDDigestKey";
inline constexpr std::string_view kZVRInstanceIDVersionInfoKey = "SVCInstanceIDVersionInfo";
inline constexpr std::string_view kZVRInstanceIDDeviceDataVersionKey = "SVCInstanceIDDeviceDataVersion";
inline constexpr std::string_view kZVRInstanceIDLastCheckinTimestampKey = "SVCInstanceIDLastCheckinTimestampKey";
inline constexpr std::string_view kZVRInstanceIDPlatformSettingsDataKey = "SVCInstanceIDPlatformSettingsData";
// Identifier and secret as older installations kept them in the plist (read, never written).
inline constexpr std::string_view kZVRInstanceIDLegacyDeviceAuthIdKey = "SVCInstanceIDDeviceAuthIdKey";
inline constexpr std::string_view kZVRInstanceIDLegacySecretTokenKey = "SVCInstanceIDSecretTokenKey";

inline constexpr std::int64_t kZVRInstanceIDCheckinValidityMillis = 86'400'000;

class ZVRInstanceIDCheckinPreferences {
public:
    ZVRInstanceIDCheckinPreferences(std::string deviceID, std::string secretToken);

    const std::string& deviceID() const { return deviceID_; }
    const std::string& secretToken() const { return secretToken_; }
    const std::string& digest() const { return digest_; }
    const std::string& versionInfo() const { return versionInfo_; }
    const std::string& deviceDataVersion() const { return deviceDataVersion_; }
    const platform::Dictionary& platformSettingsData() const { return platformSettingsData_; }
    std::int64_t lastCheckinTimestampMillis() const { return lastCheckinTimestampMillis_; }
    bool hasPreCachedAuthCredentials() const { return hasPreCachedAuthCredentials_; }
    void setHasPreCachedAuthCredentials(bool value) { hasPreCachedAuthCredentials_ = value; }

    // Empties every field but hasPreCachedAuthCredentials.
    void reset();
    // Takes the five plist keys; others (the legacy credentials among them) are logged and ignored.
    void updateWithCheckinPlistContents(const platform::Dictionary& contents);
    platform::Dictionary checkinPlistContents() const;
    // "deviceID|secret"; nothing unless both are non-empty.
    std::optional<std::string> checkinKeychainContent() const;
    // Identifier and secret present and the check-in less than a day old by the device's clock; a
    // time stamp ahead of that clock counts as fresh.
    bool hasValidCheckinInfo() const;

    // Index 0 (identifier) or 1 (secret) of a keychain text of exactly two "|"-separated parts.
    static std::optional<std::string> checkinKeychainContent(std::string_view content, int index);
    static std::shared_ptr<ZVRInstanceIDCheckinPreferences> preferencesFromKeychainContents(std::string_view content);

private:
    std::string deviceID_;
    std::string secretToken_;
    std::string digest_;
    std::string versionInfo_;
    std::string deviceDataVersion_;
    platform::Dictionary platformSettingsData_;
    std::int64_t lastCheckinTimestampMillis_ = 0;
    bool hasPreCachedAuthCredentials_ = false;
};
