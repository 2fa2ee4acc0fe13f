#pragma once
// RMCDevice: the device facts a configuration request carries, and the device context recorded at
// each successful fetch, whose change makes the next fetch skip the cache and the throttle.
//
// Thread: any.

#include "platform/core/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zvr {

inline constexpr std::string_view kRMCDeviceContextAppVersion = "app_version";
inline constexpr std::string_view kRMCDeviceContextOSVersion = "os_version";
inline constexpr std::string_view kRMCDeviceContextDeviceLocale = "device_locale";
inline constexpr std::string_view kRMCDeviceContextProjectIdentifier = "VAV_project_Identifier";
inline constexpr std::string_view kRMCDeviceContextGamesProjectIdentifier = "Games_project_Identifier";
inline constexpr std::int32_t kRMCSDKVersion = 10201;

class RMCDevice {
public:
    RMCDevice() = delete;

    // The main bundle's "CFBundleVersion" (empty when absent).
    static std::string appVersion();
    // The hardware identifier ("iPhone7,2"; uname's machine).
    static std::string deviceModel();
    // 1 for a model beginning with "iPhone", 2 for exactly "iPad", else 0.
    static std::int32_t deviceSubtype();
    static std::int32_t deviceSubtypeForModel(std::string_view model);
    static std::string deviceCountry();
    static std::string deviceLocale();
    // "major.minor.patch" of the system version.
    static std::string OSVersion();
    static std::optional<std::string> gameProjectIdentifier();
    static std::string timezone();
    static std::int32_t SDKVersion() { return kRMCSDKVersion; }
    // "1.2.3" → 10200003: three parts (missing ones 0), first × 10000000 + second × 100000 + third.
    static std::int32_t convertVersionToIntValue(std::string_view version);

    static platform::Dictionary deviceContextWithProjectIdentifier(const std::optional<std::string>& projectIdentifier);
    static bool hasDeviceContextChanged(const platform::Dictionary& stored, const std::optional<std::string>& projectIdentifier);
};

} // namespace zvr
