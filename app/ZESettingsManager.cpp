#include "app/ZESettingsManager.h"

#include "Libraries/RoruDev/UserDefaults+ZE.h"
#include "app/ZEAnalyticsManager.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/StringUtils.h"
#include "platform/foundation/UserDefaults.h"
#include "services/remoteconfig/ZVRRemoteConfig.h"

#include <mutex>

namespace {

constexpr const char* kAppleLanguagesKey = "AppleLanguages";

std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Protected by sharedMutex().
std::shared_ptr<ZESettingsManager>& sharedInstance()
{
    // Made again at next use, over the standard defaults then in force.
    static platform::SharedInstance<std::shared_ptr<ZESettingsManager>> instance([](auto& instance) {
        std::shared_ptr<ZESettingsManager> dropped;
        std::lock_guard lock(sharedMutex());
        dropped.swap(instance);
    });
    return *instance;
}

} // namespace

std::shared_ptr<ZESettingsManager> ZESettingsManager::shared()
{
    std::lock_guard lock(sharedMutex());
    auto& instance = sharedInstance();
    if (!instance)
        instance = std::make_shared<ZESettingsManager>(platform::UserDefaults::standardUserDefaults(), groupUserDefaults());
    return instance;
}

void ZESettingsManager::setSharedForTesting(std::shared_ptr<ZESettingsManager> manager)
{
    std::lock_guard lock(sharedMutex());
    sharedInstance() = std::move(manager);
}

ZESettingsManager::ZESettingsManager(
    std::shared_ptr<platform::UserDefaults> standardDefaults, std::shared_ptr<platform::UserDefaults> groupDefaults)
    : standardDefaults_(std::move(standardDefaults)), groupDefaults_(std::move(groupDefaults))
{
    // Made wherever shared() is first asked; used on the main thread from then on.
    threadChecker_.detach();
}

void ZESettingsManager::setup()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // The key says the opposite of its name: true once the first start-up was handled.
    // Both keys go into one write: the switch and the mark that the first start-up was handled.
    if (!groupDefaults_->boolForKey(kZESettingsManagerIsFirstStartupKey)) {
        groupDefaults_->setObjectsForKeys(platform::Dictionary{
            {kZESettingsManagerIsLocationForecastEnabledKey, true},
            {kZESettingsManagerIsFirstStartupKey, true},
        });
        groupDefaults_->synchronize();
        notifyLocationForecastChanged();
    }
    setSessionLanguage();
}

bool ZESettingsManager::isLocationForecastEnabled() const
{
    return groupDefaults_->boolForKey(kZESettingsManagerIsLocationForecastEnabledKey);
}

void ZESettingsManager::setIsLocationForecastEnabled(bool enabled)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    groupDefaults_->setBool(enabled, kZESettingsManagerIsLocationForecastEnabledKey);
    groupDefaults_->synchronize();
    notifyLocationForecastChanged();
}

std::vector<std::string> ZESettingsManager::availableTimeZones() const
{
    return platform::TimeZone::knownTimeZoneNames();
}

void ZESettingsManager::setTimeZoneName(const std::string& name)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    standardDefaults_->setObject(name, kZESettingsManagerTimeZoneKey);
    standardDefaults_->synchronize();
    notifyTimeZoneChanged();
}

platform::TimeZone ZESettingsManager::selectedTimeZone() const
{
    const std::optional<std::string> name = standardDefaults_->stringForKey(kZESettingsManagerTimeZoneKey);
    if (name && !name->empty()) {
        if (auto zone = platform::TimeZone::timeZoneWithName(*name))
            return *zone;
    }
    return platform::TimeZone::defaultTimeZone();
}

std::int64_t ZESettingsManager::selectedLanguage() const
{
    return standardDefaults_->integerForKey(kZESettingsManagerLanguageKey);
}

void ZESettingsManager::setSelectedLanguage(std::int64_t language)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    standardDefaults_->setInteger(language, kZESettingsManagerLanguageKey);
    standardDefaults_->synchronize();
    ZEAnalyticsManager::trackEventForAction("settings_changed", "set_language");
}

void ZESettingsManager::setSessionLanguage()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    sessionLanguage_ = selectedLanguage();
}

std::optional<platform::Array> ZESettingsManager::availableDeviceLanguages() const
{
    return standardDefaults_->arrayForKey(kAppleLanguagesKey);
}

std::optional<std::string> ZESettingsManager::selectedDeviceLanguage() const
{
    const std::optional<platform::Array> languages = availableDeviceLanguages();
    if (!languages || languages->empty())
        return std::nullopt;
    if (const std::string* first = languages->front().asString())
        return *first;
    return std::nullopt;
}

bool ZESettingsManager::isDeviceLanguageSelected(const std::string& code) const
{
    const std::optional<std::string> language = selectedDeviceLanguage();
    return language && platform::containsString(*language, code);
}

bool ZESettingsManager::isDeviceUsingNorwegian() const
{
    return isDeviceLanguageSelected("nn") || isDeviceLanguageSelected("nb") || isDeviceLanguageSelected("-no");
}

bool ZESettingsManager::isAppUsingNorwegianNynorsk() const
{
    return isDeviceUsingNorwegian() && sessionLanguage_ == ZESelectedLanguageNynorsk;
}

bool ZESettingsManager::isAppUsingNorwegianBokmal() const
{
    return isDeviceUsingNorwegian() && sessionLanguage_ != ZESelectedLanguageNynorsk;
}

void ZESettingsManager::notifyLocationForecastChanged()
{
    platform::NotificationCenter::defaultCenter().post(kZESettingsManagerDidChangeLocationForecastNotification);
}

void ZESettingsManager::notifyTimeZoneChanged()
{
    platform::NotificationCenter::defaultCenter().post(
        kZESettingsManagerDidChangeTimeZoneNotification, std::make_shared<platform::TimeZone>(selectedTimeZone()));
}

// --- Remote configuration ----------------------------------------------------------------------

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
    std::string name = experiment01();
    if (!name.starts_with(setting))
        return std::nullopt;
    return name;
}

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
    if (experimentNameForSetting(kZESettingsManagerRestoreStateKey))
        return shouldActivateExperiment(kZESettingsManagerRestoreStateKey);
    return remoteConfig_ && remoteConfig_->configValueForKey(kZESettingsManagerRestoreStateKey).boolValue();
}

void ZESettingsManager::fetchRemoteConfig()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!remoteConfig_)
        return;
    const double expiration = remoteConfig_->configSettings().isDeveloperModeEnabled()
        ? kZESettingsManagerRemoteConfigDeveloperExpiration
        : kZESettingsManagerRemoteConfigExpiration;
    std::weak_ptr<ZESettingsManager> weak = weak_from_this();
    remoteConfig_->fetchWithExpirationDuration(expiration, [weak](int status, std::optional<platform::Error> error) {
        // The client completes on its own queue; those who hear the notification work on the main
        // thread, so it is posted there.
        platform::RunLoop::main().post([weak, status, error = std::move(error)] {
            auto self = weak.lock();
            if (!self)
                return;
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
    if (setUserProperty_)
        setUserProperty_(experiment, kZESettingsManagerExperimentUserProperty);
}
