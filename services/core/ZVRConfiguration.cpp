/*
 * Passes analytics settings on as notifications instead of holding them, and hands out the
 * process-wide configuration objects. The interval setters only post, so nothing here keeps their
 * values for a later observer; the analytics switch is also saved to the user defaults.
 */
#include "services/core/ZVRConfiguration.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/SharedDefault.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/UserDefaults.h"

#include <farmhash.h>

namespace zvr {

std::shared_ptr<RUZOzodidavoConfiguration> RUZOzodidavoConfiguration::sharedInstance()
{
    // Kept for the whole process: it holds no state, and the engine tells its notifications apart
    // by this object.
    static platform::SharedDefault<RUZOzodidavoConfiguration> instance(
        [] { return std::make_shared<RUZOzodidavoConfiguration>(); }, platform::OnResetAll::KeepFirstMade);
    return instance.get();
}

void RUZOzodidavoConfiguration::postNotificationName(std::string_view name, const platform::Value& value)
{
    if (name.empty() || value.isNull())
        return;
    // shared_from_this() needs an owning shared_ptr, which sharedInstance() provides; on an object
    // without one it throws std::bad_weak_ptr.
    platform::NotificationCenter::defaultCenter().post(
        std::string(name), shared_from_this(), platform::Dictionary{{std::string(name), value}});
}

void RUZOzodidavoConfiguration::setMinimumSessionInterval(double seconds)
{
    postNotificationName(kRUZOzodidavoConfigurationSetMinimumSessionIntervalNotification, seconds);
}

void RUZOzodidavoConfiguration::setSessionTimeoutInterval(double seconds)
{
    postNotificationName(kRUZOzodidavoConfigurationSetSessionTimeoutIntervalNotification, seconds);
}

void RUZOzodidavoConfiguration::setAnalyticsCollectionEnabled(bool enabled)
{
    auto defaults = platform::UserDefaults::standardUserDefaults();
    // Disabled is stored as 2, not 0, so a reader must not treat the number as a boolean.
    defaults->setInteger(enabled ? 1 : 2, kZVRMeasurementEnabledStateDefaultsKey);
    defaults->synchronize();
    // Posted after the store, so an observer that reads the defaults finds the new state.
    postNotificationName(kRUZOzodidavoConfigurationSetEnabledNotification, enabled);
}

ZVRConfiguration& ZVRConfiguration::sharedInstance()
{
    static platform::SharedInstance<ZVRConfiguration> instance;
    return *instance;
}

std::uint64_t ZVRHash::calculatedFingerprintForString(std::string_view string)
{
    return util::Fingerprint64(string.data(), string.size());
}

} // namespace zvr
