#pragma once
// ZESettingsManager: the one owner of the user's settings: whether the position forecast is on, the
// chosen time zone, the chosen written Norwegian (Bokmål or Nynorsk) and whether the device speaks
// Norwegian at all. It keeps them in the user defaults and announces changes by notifications.
//
// The written-Norwegian choice in force is fixed for the run by setup() (sessionLanguage); choosing
// another one changes the stored choice only, which takes effect at the next launch.
//
// Life cycle: 1. created (sessionLanguage 0, Bokmål); 2. set up once at start-up; lives for the process.
//
// Usage:
//   ZESettingsManager::shared()->setup();
//   if (ZESettingsManager::shared()->isAppUsingNorwegianNynorsk()) ...
//
// Thread: main for set-up and changes (asserted in debug builds); the readings may be made from any
// thread, as the texts of parse threads are looked up through them.

#include "platform/core/ThreadChecker.h"
#include "platform/core/Value.h"
#include "platform/foundation/TimeZone.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
} // namespace platform

namespace zvr {
class ZVRRemoteConfig;
} // namespace zvr

// Keys of the persistent settings.
inline constexpr const char* kZESettingsManagerIsFirstStartupKey = "ZESettingsManagerIsFirstStartupKey";
inline constexpr const char* kZESettingsManagerIsLocationForecastEnabledKey = "ZESettingsManagerIsLocationForecastEnabledKey";
inline constexpr const char* kZESettingsManagerTimeZoneKey = "ZESettingsManagerTimeZoneKey";
inline constexpr const char* kZESettingsManagerLanguageKey = "ZESettingsManagerLanguageKey";

// Notifications, posted on the default centre.
inline constexpr const char* kZESettingsManagerDidChangeLocationForecastNotification = "ZESettingsManagerDidChangeLocationForecastNotification";
inline constexpr const char* kZESettingsManagerDidChangeTimeZoneNotification = "ZESettingsManagerDidChangeTimeZoneNotification";
// A fetch of the remote configuration succeeded (or was throttled: the cached values are still good),
// and fetched values were activated; posted on the main thread with the manager as object.
inline constexpr const char* kZESettingsManagerRemoteConfigFetchedNotification = "ZESettingsManagerRemoteConfigFetched";
inline constexpr const char* kZESettingsManagerRemoteConfigActivatedNotification = "ZESettingsManagerRemoteConfigActivated";
// A fetch of the remote configuration failed; the values in use stay. Posted on the main thread, so
// whoever waits for the fetch's outcome hears of a failure too.
inline constexpr const char* kZESettingsManagerRemoteConfigFetchFailedNotification = "ZESettingsManagerRemoteConfigFetchFailed";

// Remote-configuration keys and the measurement user property of the running experiment.
inline constexpr const char* kZESettingsManagerExperimentKey = "experiment01";
inline constexpr const char* kZESettingsManagerRestoreStateKey = "restore_state";
inline constexpr const char* kZESettingsManagerExperimentUserProperty = "ABTester";
inline constexpr double kZESettingsManagerRemoteConfigExpiration = 14400;
inline constexpr double kZESettingsManagerRemoteConfigDeveloperExpiration = 1;

// The written Norwegian chosen in the settings.
enum ZESelectedLanguage : std::int64_t {
    ZESelectedLanguageBokmal = 0,
    ZESelectedLanguageNynorsk = 1,
};

class ZESettingsManager : public std::enable_shared_from_this<ZESettingsManager> {
public:
    using UserPropertySetter = std::function<void(const std::optional<std::string>& value, const std::string& name)>;

    // The shared instance, over the standard defaults and the application group's suite.
    static std::shared_ptr<ZESettingsManager> shared();

    // Replaces the shared instance (nullptr: the next shared() makes a new one). For tests, where
    // each new manager over the same stores is what a new launch sees.
    static void setSharedForTesting(std::shared_ptr<ZESettingsManager> manager);

    // A manager over the given stores.
    ZESettingsManager(std::shared_ptr<platform::UserDefaults> standardDefaults,
        std::shared_ptr<platform::UserDefaults> groupDefaults);

    // Start-up: on the first launch turns the position forecast on (posting its notification) and
    // records that the first start-up was handled; then fixes the language for the run.
    void setup();

    bool isLocationForecastEnabled() const;
    // Writes the switch to the group suite and posts the location-forecast notification.
    void setIsLocationForecastEnabled(bool enabled);

    // The time-zone names the platform knows.
    std::vector<std::string> availableTimeZones() const;
    // Stores the name and posts the time-zone notification with the selected zone as object.
    void setTimeZoneName(const std::string& name);
    // The zone of the stored name; the device's zone when no name is stored or the stored one is
    // not a zone the platform knows.
    platform::TimeZone selectedTimeZone() const;

    // The stored written-Norwegian choice (0 Bokmål, 1 Nynorsk; absent is 0). Takes effect at the
    // next launch.
    std::int64_t selectedLanguage() const;
    void setSelectedLanguage(std::int64_t language);

    // The choice in force for this run: 0 until setup(), then fixed.
    std::int64_t sessionLanguage() const { return sessionLanguage_; }
    // Copies selectedLanguage() into sessionLanguage().
    void setSessionLanguage();

    // The device's preferred languages, most preferred first, or nothing when none are stored.
    std::optional<platform::Array> availableDeviceLanguages() const;
    // The most preferred device language ("nb-NO"), or nothing.
    std::optional<std::string> selectedDeviceLanguage() const;
    // Whether the most preferred device language contains `code` (case-sensitive); an empty code or
    // no device language gives false.
    bool isDeviceLanguageSelected(const std::string& code) const;
    // Whether the most preferred device language is a Norwegian one ("nn", "nb" or "-no").
    bool isDeviceUsingNorwegian() const;
    // Device Norwegian and Nynorsk chosen for this run.
    bool isAppUsingNorwegianNynorsk() const;
    // Device Norwegian and Bokmål (anything but Nynorsk) chosen for this run.
    bool isAppUsingNorwegianBokmal() const;

    void notifyLocationForecastChanged();
    void notifyTimeZoneChanged();

    // --- Remote configuration --------------------------------------------------------------------
    // Defined in ZESettingsManager+RemoteConfig.cpp, in the app library with the services: the
    // forecast model (app_forecast) has the settings above without them.
    // Takes `remoteConfig` (the shared client at start-up) and gives it the defaults "experiment01" =
    // "" and "restore_state" = NO; `setUserProperty` sets a measurement user property (null: none is
    // set). Until then there is no remote configuration: no experiment, no restoration, no fetch.
    void setupRemoteConfig(std::shared_ptr<zvr::ZVRRemoteConfig> remoteConfig, UserPropertySetter setUserProperty);
    const std::shared_ptr<zvr::ZVRRemoteConfig>& remoteConfig() const { return remoteConfig_; }

    // The running experiment's name ("" when none).
    std::string experiment01() const;
    // The experiment's name when it begins with `setting`; nothing otherwise.
    std::optional<std::string> experimentNameForSetting(const std::string& setting) const;
    // Whether the upper-cased experiment name for `setting` ends in "_A" (control) or "_B" (test).
    bool isExperimentControlGroup(const std::string& setting) const;
    bool isExperimentTestGroup(const std::string& setting) const;
    bool shouldActivateExperiment(const std::string& setting) const { return isExperimentTestGroup(setting); }
    // Interface state restoration: the test group of a running "restore_state" experiment decides;
    // without one, the remote value of "restore_state" (default NO).
    bool shouldRestoreState() const;

    // Starts a fetch (cache expiration 14400 seconds, 1 in developer mode). Success or throttled:
    // "Remote config fetched." and RemoteConfigFetched, on the main thread whatever thread the
    // client completes on; other statuses are logged and RemoteConfigFetchFailed is posted.
    void fetchRemoteConfig();
    // Activates the fetched values; when it did, remoteConfigActivated() and RemoteConfigActivated.
    bool activateRemoteConfig();
    // Sets the user property "ABTester" to the running "restore_state" experiment (none clears it).
    void remoteConfigActivated();

private:
    std::shared_ptr<platform::UserDefaults> standardDefaults_;
    std::shared_ptr<platform::UserDefaults> groupDefaults_;
    std::int64_t sessionLanguage_ = ZESelectedLanguageBokmal;
    std::shared_ptr<zvr::ZVRRemoteConfig> remoteConfig_;
    UserPropertySetter setUserProperty_;
    platform::ThreadChecker threadChecker_;
};
