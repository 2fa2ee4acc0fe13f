#pragma once
// ZVRAIdentity: who sends the measurements. The application's id and version (with the first three
// numeric fields of its build version), the app instance id (a random id made at first start and
// made afresh whenever the advertising identifier changes from one seen before, so a reset of the
// advertising identifier cannot be linked to the old measurements), the advertising facts, and the
// vendor identifier when there is no advertising identifier.
//
// ZVRAASIdentifierManager: the advertising-identifier service, looked up by its class name; the
// engine works without it.
//
// Thread: the engine's worker queue.

#include "platform/core/Result.h"
#include "services/core/ZVROptions.h"
#include "services/measurement/store/ZVRAPersistedConfig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ZVRARemoteConfig;

class ZVRAASIdentifierManager {
public:
    static std::shared_ptr<ZVRAASIdentifierManager> sharedInstance();
    // Looks the service up now (tests register or remove it first).
    ZVRAASIdentifierManager();

    // The identifier's UUID text; nothing without the service or while it gives the all-zero
    // identifier, which is the platform's way of saying there is none.
    std::optional<std::string> advertisingIdentifierString() const;
    // Whether the service is present.
    bool hasLimitedAdTracking() const { return available_; }
    bool limitedAdTracking() const;

private:
    bool available_ = false;
};

class ZVRAIdentity {
public:
    struct Environment {
        // The platform's vendor identifier; null: a random UUID kept in the standard user defaults.
        std::function<std::optional<std::string>()> identifierForVendor;
        // The instance-identity service's app instance id; null: no such service.
        std::function<platform::Result<std::optional<std::string>>()> instanceID;
        // Where the advertising facts come from; null: the shared manager.
        std::shared_ptr<ZVRAASIdentifierManager> advertisingManager;
    };

    // Nothing (logged) without options or persisted state.
    static std::shared_ptr<ZVRAIdentity> initWithPersistedConfig(std::shared_ptr<ZVRAPersistedConfig> persistedConfig,
        std::shared_ptr<zvr::ZVROptions> options, Environment environment = {});

    // Where the advertising cache time comes from; the default settings without one.
    void setRemoteConfig(std::shared_ptr<ZVRARemoteConfig> remoteConfig) { remoteConfig_ = std::move(remoteConfig); }

    const std::string& appID() const { return appID_; }
    const std::string& appVersion() const { return appVersion_; }
    std::optional<std::int64_t> appVersionMajor() const { return versionField(0); }
    std::optional<std::int64_t> appVersionMinor() const { return versionField(1); }
    std::optional<std::int64_t> appVersionRelease() const { return versionField(2); }

    // Refreshes the advertising facts, at most once per adIDCacheTime.
    void updateIdentifiers();
    bool limitedAdTracking();
    std::optional<std::string> resettableDeviceID();
    std::string appInstanceID();
    std::optional<std::string> hashedIDFA();
    // Whether the advertising service is present at all.
    bool hasLimitedAdTracking();
    // Only without an advertising identifier.
    std::optional<std::string> identifierForVendor();
    std::optional<std::string> zevuriviInstanceID();
    std::optional<std::string> appIDFromVAV() const { return options_->ravovaAppID(); }
    std::int64_t libraryVersionFromVAV() const { return formattedLibraryVersionFromZVROptions(*options_); }

    // The first numeric fields of "1.2b3.4": 1, 23, 4 (digits of each "."-separated field joined).
    static std::vector<std::optional<std::int64_t>> numericFieldsFromAppVersionNumeric(std::string_view version);
    // The library version text without its last three characters: 3404.
    static std::int64_t formattedLibraryVersionFromZVROptions(const zvr::ZVROptions& options);
    // 32 upper-case hexadecimal digits.
    static std::string newAppInstanceID();

private:
    ZVRAIdentity() = default;
    std::optional<std::int64_t> versionField(std::size_t index) const
    {
        return index < versionFields_.size() ? versionFields_[index] : std::nullopt;
    }

    std::shared_ptr<ZVRAPersistedConfig> persistedConfig_;
    std::shared_ptr<zvr::ZVROptions> options_;
    std::shared_ptr<ZVRARemoteConfig> remoteConfig_;
    Environment environment_;
    std::string appID_;
    std::string appVersion_;
    std::vector<std::optional<std::int64_t>> versionFields_;
    std::string appInstanceID_;
    std::optional<std::string> hashedIDFA_;
    std::optional<std::string> resettableDeviceID_;
    bool limitedAdTracking_ = false;
    std::optional<std::string> identifierForVendor_;
    std::optional<double> lastAppInstanceIDUpdateTimestamp_;
};
