#pragma once
// The process-wide configuration objects of the service core:
//   ZVRConfiguration         the log level and the analytics configuration;
//   RUZOzodidavoConfiguration the analytics switches the measurement engine listens to: each setter
//                            posts a notification with this object as sender and the value under
//                            the notification's own name.
// ZVRHash fingerprints the bundle identifier for the app-identifier check.
//
// Thread: any. Notifications are posted on the caller's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace zvr {

inline constexpr std::string_view kRUZOzodidavoConfigurationSetEnabledNotification =
    "RUZOzodidavoConfigurationSetEnabledNotification";
inline constexpr std::string_view kRUZOzodidavoConfigurationSetMinimumSessionIntervalNotification =
    "RUZOzodidavoConfigurationSetMinimumSessionIntervalNotification";
inline constexpr std::string_view kRUZOzodidavoConfigurationSetSessionTimeoutIntervalNotification =
    "RUZOzodidavoConfigurationSetSessionTimeoutIntervalNotification";
inline constexpr std::string_view kZVRMeasurementEnabledStateDefaultsKey = "/ravova/measurement/measurement_enabled_state";

class RUZOzodidavoConfiguration : public std::enable_shared_from_this<RUZOzodidavoConfiguration> {
public:
    static std::shared_ptr<RUZOzodidavoConfiguration> sharedInstance();

    void setMinimumSessionInterval(double seconds);
    void setSessionTimeoutInterval(double seconds);
    // Stores 1 (enabled) or 2 (disabled) in the standard user defaults, then posts.
    void setAnalyticsCollectionEnabled(bool enabled);
    void setIsEnabled(bool enabled) { setAnalyticsCollectionEnabled(enabled); }
    // Posts `name` with {name: value}; nothing for an empty name or a null value.
    void postNotificationName(std::string_view name, const platform::Value& value);
};

class ZVRConfiguration {
public:
    static ZVRConfiguration& sharedInstance();
    int logLevel() const { return logLevel_; }
    void setLogLevel(int level) { logLevel_ = level; }
    std::shared_ptr<RUZOzodidavoConfiguration> analyticsConfiguration() const
    {
        return RUZOzodidavoConfiguration::sharedInstance();
    }

private:
    int logLevel_ = 0;
};

class ZVRHash {
public:
    // FarmHash's 64-bit fingerprint of the string's bytes.
    static std::uint64_t calculatedFingerprintForString(std::string_view string);
};

} // namespace zvr
