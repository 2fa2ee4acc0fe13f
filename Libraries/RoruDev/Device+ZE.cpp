/*
 * Answers every question from the current device profile, fetched again on each call, so no device
 * state is kept here.
 */
#include "Libraries/RoruDev/Device+ZE.h"

#include "platform/foundation/DeviceProfile.h"

std::string modelNumber()
{
    return platform::DeviceProfile::current().machine;
}

bool isPhone()
{
    return platform::DeviceProfile::current().idiom == platform::UserInterfaceIdiom::Phone;
}

bool isPad()
{
    return platform::DeviceProfile::current().idiom == platform::UserInterfaceIdiom::Pad;
}
