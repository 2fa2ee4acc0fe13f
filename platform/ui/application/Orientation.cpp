/*
 * Holds the device's orientation and a count of those who asked for its notifications, in one
 * shared state behind Device's static calls, and maps device orientations to interface ones.
 */
#include "platform/ui/application/Orientation.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/SharedInstances.h"

#include <algorithm>
#include <utility>

namespace platform {
namespace {
struct DeviceState {
    DeviceOrientation orientation = DeviceOrientation::Portrait;
    int generating = 0;
};

DeviceState& state()
{
    static SharedInstance<DeviceState> device;
    return *device;
}
} // namespace

InterfaceOrientation interfaceOrientationForDevice(DeviceOrientation orientation)
{
    switch (orientation) {
    case DeviceOrientation::Portrait: return InterfaceOrientation::Portrait;
    case DeviceOrientation::PortraitUpsideDown: return InterfaceOrientation::PortraitUpsideDown;
    // The device turned to its left shows the interface turned to its right, and the other way.
    case DeviceOrientation::LandscapeLeft: return InterfaceOrientation::LandscapeRight;
    case DeviceOrientation::LandscapeRight: return InterfaceOrientation::LandscapeLeft;
    default: return InterfaceOrientation::Unknown;
    }
}

DeviceOrientation Device::orientation() { return state().orientation; }

void Device::setOrientation(DeviceOrientation orientation)
{
    if (state().orientation == orientation)
        return;
    // Stored before posting, so observers that read Device::orientation() get the new value.
    // Turning to the current orientation has already returned above and posts nothing.
    state().orientation = orientation;
    if (state().generating > 0)
        NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
}

void Device::beginGeneratingDeviceOrientationNotifications() { ++state().generating; }

void Device::endGeneratingDeviceOrientationNotifications()
{
    // Two begins and one end leave 1, so changes are still posted. An end without a begin stays at
    // 0 rather than -1, so the next begin takes effect.
    state().generating = std::max(0, state().generating - 1);
}

bool Device::isGeneratingDeviceOrientationNotifications() { return state().generating > 0; }

} // namespace platform
