/*
 * Answers each question by reading the current device profile anew, with the text-message check
 * building on the phone and version checks.
 */
#include "Libraries/RoruDev/APDevice.h"

#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/StringUtils.h"

bool APDevice::isMultitaskingSupported()
{
    return platform::DeviceProfile::current().multitaskingSupported;
}

bool APDevice::isDeviceUsingRetinaDisplay()
{
    return platform::DeviceProfile::current().scale > 1.0;
}

bool APDevice::isDeviceUsingWidescreenDisplay()
{
    // On a phone, a height of 568 gives true and exactly 500 gives false.
    return platform::DeviceProfile::current().screenHeight > 500.0 && canDeviceCall();
}

bool APDevice::isDeviceUsingSlowProcessor()
{
    const std::string machine = platform::DeviceProfile::current().machine;
    return platform::containsString(machine, "1,1") || platform::containsString(machine, "1,2");
}

bool APDevice::isDeviceRunningVersionLaterThan(std::string_view version)
{
    // Anything but ascending counts, so a system version equal to the argument also gives true.
    return platform::compareStrings(platform::DeviceProfile::current().systemVersion, version,
               platform::StringCompareOption::Numeric)
        != platform::ComparisonResult::OrderedAscending;
}

bool APDevice::canDeviceCall()
{
    return platform::containsString(platform::DeviceProfile::current().model, "iPhone");
}

bool APDevice::canDeviceOpenSMS()
{
    // Evaluated left to right, so the composer flag is read only once the model and version checks
    // pass.
    return canDeviceCall() && isDeviceRunningVersionLaterThan("4.0")
        && platform::DeviceProfile::current().messageComposerAvailable;
}
