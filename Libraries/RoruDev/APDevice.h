#pragma once
// APDevice: questions about the device and its operating system, answered from the device profile.
//
// Thread: any.

#include <string_view>

class APDevice {
public:
    APDevice() = delete;

    // The device can run apps in the background (false on devices that have no such flag).
    static bool isMultitaskingSupported();

    // The main screen draws more than one pixel per point.
    static bool isDeviceUsingRetinaDisplay();
    // A phone whose screen is taller than 500 points.
    static bool isDeviceUsingWidescreenDisplay();
    // The hardware model is a first-generation one ("1,1" or "1,2").
    static bool isDeviceUsingSlowProcessor();
    // The system version is `version` or later, compared numerically ("10.3" after "9.1").
    static bool isDeviceRunningVersionLaterThan(std::string_view version);
    // The device is a phone model ("iPhone").
    static bool canDeviceCall();
    // A phone on system 4.0 or later whose system offers the text-message composer.
    static bool canDeviceOpenSMS();
};
