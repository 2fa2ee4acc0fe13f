#pragma once
// Facts about the device the bundle header carries. ZVRAAppEnvironmentUtil reads the hardware
// model once per process; ZVRAEnvironmentInfo adds the OS version, the preferred language and the
// time-zone offset.
//
// Thread: any.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ZVRAAppEnvironmentUtil {
public:
    ZVRAAppEnvironmentUtil() = delete;
    // The machine field of uname ("x86_64"), read once; nothing when the call fails.
    static std::optional<std::string> deviceModel();
};

class ZVRAEnvironmentInfo {
public:
    static std::shared_ptr<ZVRAEnvironmentInfo> sharedInstance();

    // Logged at level 1 when empty.
    std::string deviceModel() const;
    std::string deviceOSVersion() const;
    // The first preferred language, lower-cased; nothing (logged) without one.
    std::optional<std::string> userDefaultLanguage() const;
    // The local offset from GMT now, in minutes, truncated toward zero.
    std::int32_t timeZoneOffsetMinutes() const;
};
