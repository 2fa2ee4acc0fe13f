// ZESettingsManager's remote configuration: the experiments and the state restoration the remote
// values decide, and the fetch and activation. Here rather than in ZESettingsManager.cpp so the
// settings themselves (the forecast model, app_forecast) link no service: this part is in the app
// library, with the services.

#include "app/ZESettingsManager.h"

#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/StringUtils.h"
#include "services/remoteconfig/ZVRRemoteConfig.h"

// Links the settings to a remote configuration client, which decides experiments and whether state
// is restored. This method comes first: without a client, the reads give an empty name or false,
// fetching returns at once and activation reports false. Fetching and activating are separate
// steps: fetchRemoteConfig() only announces its outcome by notification, and
// activateRemoteConfig() then has the client activate what was fetched. One remote string names
// the current experiment; its beginning tells which setting it concerns and its ending which group
// this device is in.
void ZESettingsManager::setupRemoteConfig(std::shared_ptr<zvr::ZVRRemoteConfig> remoteConfig, UserPropertySetter setUserProperty)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    remoteConfig_ = std::move(remoteConfig);
    setUserProperty_ = std::move(setUserProperty);
    if (remoteConfig_)
        remoteConfig_->setDefaults({{kZESettingsManagerExperimentKey, platform::Value(std::string())},
            {kZESettingsManagerRestoreStateKey, platform::Value(false)}});
}

std::string ZESettingsManager::experiment01() const
{
    if (!remoteConfig_)
        return {};
    return remoteConfig_->configValueForKey(kZESettingsManagerExperimentKey).stringValue().value_or("");
}

std::optional<std::string> ZESettingsManager::experimentNameForSetting(const std::string& setting) const
{
    // The comparison is a case-sensitive prefix test. For a setting "restore", the name
    // "restore_B" is returned whole, while "Restore_B" gives nullopt.
    std::string name = experiment01();
    if (!name.starts_with(setting))
        return std::nullopt;
    return name;
}

// Upper-casing makes the group ending case-insensitive: "restore_a" and "restore_A" both count as
// control for the setting "restore". A name ending in "_C" is in neither the control nor the test
// group.
bool ZESettingsManager::isExperimentControlGroup(const std::string& setting) const
{
    const std::optional<std::string> name = experimentNameForSetting(setting);
    return name && platform::uppercaseString(*name).ends_with("_A");
}

bool ZESettingsManager::isExperimentTestGroup(const std::string& setting) const
{
    const std::optional<std::string> name = experimentNameForSetting(setting);
    return name && platform::uppercaseString(*name).ends_with("_B");
}

bool ZESettingsManager::shouldRestoreState() const
{
    // An experiment on state restoration takes precedence: the plain remote boolean is read only
    // when the current experiment does not concern this setting.
    if (experimentNameForSetting(kZESettingsManagerRestoreStateKey))
        return shouldActivateExperiment(kZESettingsManagerRestoreStateKey);
    return remoteConfig_ && remoteConfig_->configValueForKey(kZESettingsManagerRestoreStateKey).boolValue();
}

void ZESettingsManager::fetchRemoteConfig()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!remoteConfig_)
        return;
    // The client's developer mode selects which of the two expiration durations the fetch uses.
    const double expiration = remoteConfig_->configSettings().isDeveloperModeEnabled()
        ? kZESettingsManagerRemoteConfigDeveloperExpiration
        : kZESettingsManagerRemoteConfigExpiration;
    // A weak reference, so that a pending fetch does not keep the settings manager alive.
    std::weak_ptr<ZESettingsManager> weak = weak_from_this();
    remoteConfig_->fetchWithExpirationDuration(expiration, [weak](int status, std::optional<platform::Error> error) {
        // The client completes on its own queue; those who hear the notification work on the main
        // thread, so it is posted there.
        platform::RunLoop::main().post([weak, status, error = std::move(error)] {
            // Locked only once on the main thread, so the client's queue never holds a strong
            // reference and cannot be the one to destroy the manager. If the manager is gone by
            // then, the outcome is neither logged nor posted.
            auto self = weak.lock();
            if (!self)
                return;
            // Statuses 1 and 3 count as fetched. Any other status posts the failure notification,
            // even when no error came with it.
            if (status == 1 || status == 3) {
                platform::Log::info("ZESettingsManager", "Remote config fetched.");
                platform::NotificationCenter::defaultCenter().post(
                    platform::Notification(kZESettingsManagerRemoteConfigFetchedNotification, self));
            } else {
                platform::Log::warning("ZESettingsManager", "Remote config not fetched: status " + std::to_string(status)
                    + (error ? ", " + error->localizedDescription() : std::string()));
                platform::NotificationCenter::defaultCenter().post(
                    platform::Notification(kZESettingsManagerRemoteConfigFetchFailedNotification, self));
            }
        });
    });
}

bool ZESettingsManager::activateRemoteConfig()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    const bool activated = remoteConfig_ && remoteConfig_->activateFetched();
    if (activated) {
        // Runs before the notification, so the user property has been handed over by the time
        // observers react. When nothing was activated, both steps are skipped and only the log
        // line is written.
        remoteConfigActivated();
        platform::NotificationCenter::defaultCenter().post(
            platform::Notification(kZESettingsManagerRemoteConfigActivatedNotification, shared_from_this()));
    }
    platform::Log::info("ZESettingsManager", std::string("Remote config ") + (activated ? "activated" : "not activated"));
    return activated;
}

void ZESettingsManager::remoteConfigActivated()
{
    const std::optional<std::string> experiment = experimentNameForSetting(kZESettingsManagerRestoreStateKey);
    if (experiment)
        platform::Log::info("ZESettingsManager", "Experiment '" + *experiment + "' activated.");
    // The setter is called even when no experiment concerns state restoration; it then receives
    // nullopt, so an earlier experiment's name is not passed on again.
    if (setUserProperty_)
        setUserProperty_(experiment, kZESettingsManagerExperimentUserProperty);
}
