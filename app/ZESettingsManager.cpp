/*
 * Reads and writes the user's settings over two stores: the forecast switch and the first start-up
 * mark live in the group defaults, the time zone and the language in the standard ones. A setter
 * checks the thread, stores the value, synchronizes, and only then notifies or tracks, so an
 * observer that reads back sees the new value. The language exists twice, as the stored choice and
 * as a copy in memory taken by setup(), and the Norwegian queries combine that copy with the
 * device's first language.
 */
#include "app/ZESettingsManager.h"

#include "Libraries/RoruDev/UserDefaults+ZE.h"
#include "app/ZEAnalyticsManager.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/StringUtils.h"
#include "platform/foundation/UserDefaults.h"


namespace {

constexpr const char* kAppleLanguagesKey = "AppleLanguages";

// The function-local static is built at the first call, so no other static's initialization order
// matters.
platform::SharedDefault<ZESettingsManager>& sharedInstance()
{
    // Made again at next use after resetAll(), over the standard defaults then in force.
    static platform::SharedDefault<ZESettingsManager> instance([] {
        return std::make_shared<ZESettingsManager>(platform::UserDefaults::standardUserDefaults(), groupUserDefaults());
    });
    return instance;
}

} // namespace

std::shared_ptr<ZESettingsManager> ZESettingsManager::shared()
{
    return sharedInstance().get();
}

void ZESettingsManager::setSharedForTesting(std::shared_ptr<ZESettingsManager> manager)
{
    sharedInstance().replace(std::move(manager));
}

// Neither store may be null, since the methods dereference both without a check.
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
        // A missing switch reads as false, so a forecast that starts on has to be stored
        // explicitly. Later launches find the mark and skip this block, which keeps a user's "off"
        // intact.
        groupDefaults_->setObjectsForKeys(platform::Dictionary{
            {kZESettingsManagerIsLocationForecastEnabledKey, true},
            {kZESettingsManagerIsFirstStartupKey, true},
        });
        groupDefaults_->synchronize();
        notifyLocationForecastChanged();
    }
    // Outside the condition, because each launch has to load the stored language, not just the
    // first.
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
    // Posted even when the value is unchanged, and without the value: observers ask
    // isLocationForecastEnabled().
    notifyLocationForecastChanged();
}

std::vector<std::string> ZESettingsManager::availableTimeZones() const
{
    return platform::TimeZone::knownTimeZoneNames();
}

void ZESettingsManager::setTimeZoneName(const std::string& name)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // The name is stored unchecked; an empty or unknown one is dealt with when selectedTimeZone()
    // reads it.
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
    // No notification is posted and sessionLanguage_ stays as it was. With 0 in force and 1 stored
    // here, selectedLanguage() gives 1 while isAppUsingNorwegianNynorsk() remains false.
    ZEAnalyticsManager::trackEventForAction("settings_changed", "set_language");
}

void ZESettingsManager::setSessionLanguage()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // Calling this again after setSelectedLanguage() would switch the language in the middle of a
    // run.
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
    // Only the first entry counts: {"en-GB", "nb-NO"} gives "en-GB", so the device is not taken as
    // Norwegian. A first entry that is not a string gives nothing, and later ones are not tried.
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
    // The language is read once for the three codes: the views ask on every update.
    const std::optional<std::string> language = selectedDeviceLanguage();
    // Matches anywhere in the code: "nb-NO" passes through "nb", "en-GB" contains none of the
    // three.
    return language && (platform::containsString(*language, "nn") || platform::containsString(*language, "nb")
                        || platform::containsString(*language, "-no"));
}

bool ZESettingsManager::isAppUsingNorwegianNynorsk() const
{
    return isDeviceUsingNorwegian() && sessionLanguage_ == ZESelectedLanguageNynorsk;
}

bool ZESettingsManager::isAppUsingNorwegianBokmal() const
{
    // Not the plain opposite of the Nynorsk query: both are false on a device that is not
    // Norwegian, and exactly one is true on a Norwegian one.
    return isDeviceUsingNorwegian() && sessionLanguage_ != ZESelectedLanguageNynorsk;
}

void ZESettingsManager::notifyLocationForecastChanged()
{
    platform::NotificationCenter::defaultCenter().post(kZESettingsManagerDidChangeLocationForecastNotification);
}

void ZESettingsManager::notifyTimeZoneChanged()
{
    // The zone is resolved at posting, so the name must be stored first. After an unknown name,
    // observers receive the default zone.
    platform::NotificationCenter::defaultCenter().post(
        kZESettingsManagerDidChangeTimeZoneNotification, std::make_shared<platform::TimeZone>(selectedTimeZone()));
}
