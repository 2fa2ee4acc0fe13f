#pragma once
// HBRSettings: the cached settings document ("settings.json", a JSON object of sections) and the
// kit host's questions about it: is the application new to the service, must it be updated. The
// document is parsed on first read and kept until clearSettingsDictionary(); a file that is not a
// JSON object is logged and deleted, and the kits see no settings until the next download.
//
// It also builds the settings URL:
//   <endpoint>/spi/v2/platforms/ios/apps/<escaped bundle id>/settings
//       ?build_version=&display_version=&instance=&icon_hash=&source=
// (parameters without a value are left out).
//
// Thread: any; the parsed document is kept under a lock.

#include "platform/core/Value.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class HBRSettings {
public:
    explicit HBRSettings(std::string settingsPath);

    // The document parsed from `bytes`: nothing unless they are one JSON object.
    static std::optional<platform::Dictionary> settingsDictionaryFromData(std::string_view bytes);

    // The parsed document, read from the file on first use; nothing when there is no valid file.
    std::optional<platform::Dictionary> settingsDictionary();
    void setSettingsDictionary(std::optional<platform::Dictionary> dictionary);
    void clearSettingsDictionary();

    // The "app" section (null counts as absent), its "status", and the two decisions.
    std::optional<platform::Dictionary> appSettings();
    std::optional<std::string> appStatus();
    bool appNeedsOnboarding();
    bool appUpdateRequired();

    std::string appBundleIdentifier() const;
    std::string appPlatform() const { return "ios"; }
    std::optional<std::string> appBuildVersion() const;
    std::optional<std::string> appDisplayVersion() const;
    std::int64_t appSource() const;

    // Nothing when the result is not a URL.
    std::optional<std::string> settingsURLForEndpoint(std::string_view endpoint,
        const std::optional<std::string>& appInstanceIdentifer, const std::optional<std::string>& appIconHash) const;

    const std::string& settingsPath() const { return settingsPath_; }

private:
    const std::string settingsPath_;
    std::mutex mutex_;
    std::optional<platform::Dictionary> settingsDictionary_;
};
