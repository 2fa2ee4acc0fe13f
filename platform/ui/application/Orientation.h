#pragma once
// Orientation: which way the device is held, which way the interface is drawn, and the status
// bar's look, with the platform's numbering (device and interface orientations 1-4 share their
// numbers: the device held landscape-left shows the interface landscape-right).
//
// There is no sensor here: the device's orientation changes only when the driver (or a test) turns
// it with Device::setOrientation. While someone has asked for them (begin/end nest), each change
// posts kDeviceOrientationDidChangeNotification on the default centre. What the interface does
// about it is the key window's affair (Window::deviceDidRotate).
//
// Thread: main thread.

#include <string_view>

namespace platform {

enum class DeviceOrientation { Unknown = 0, Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 3,
                               LandscapeRight = 4, FaceUp = 5, FaceDown = 6 };
enum class InterfaceOrientation { Unknown = 0, Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 4,
                                  LandscapeRight = 3 };

// Sets of interface orientations: bit n stands for orientation n.
enum InterfaceOrientationMask : unsigned {
    InterfaceOrientationMaskPortrait = 1u << 1,
    InterfaceOrientationMaskPortraitUpsideDown = 1u << 2,
    InterfaceOrientationMaskLandscapeRight = 1u << 3,
    InterfaceOrientationMaskLandscapeLeft = 1u << 4,
    InterfaceOrientationMaskLandscape = InterfaceOrientationMaskLandscapeLeft | InterfaceOrientationMaskLandscapeRight,
    InterfaceOrientationMaskAll = InterfaceOrientationMaskPortrait | InterfaceOrientationMaskPortraitUpsideDown |
                                  InterfaceOrientationMaskLandscape,
    InterfaceOrientationMaskAllButUpsideDown = InterfaceOrientationMaskPortrait | InterfaceOrientationMaskLandscape,
};

enum class StatusBarStyle { Default = 0, LightContent = 1 };

inline constexpr const char* kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";

inline unsigned maskFor(InterfaceOrientation orientation)
{
    return orientation == InterfaceOrientation::Unknown ? 0u : 1u << static_cast<unsigned>(orientation);
}
inline bool isLandscape(InterfaceOrientation o)
{
    return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}
inline bool isPortrait(InterfaceOrientation o)
{
    return o == InterfaceOrientation::Portrait || o == InterfaceOrientation::PortraitUpsideDown;
}
// The interface orientation that keeps the interface upright for the device held so; Unknown for
// the flat and unknown orientations, which leave the interface as it is.
InterfaceOrientation interfaceOrientationForDevice(DeviceOrientation orientation);

// "portrait", "upside-down", "landscape-left", "landscape-right", "face-up", "face-down";
// Unknown for anything else. (Defined with DriverCommand, which reads it.)
DeviceOrientation deviceOrientationFromName(std::string_view name);

// The device's own state (the part of the platform's device object the interface reads).
class Device {
public:
    // Portrait until turned.
    static DeviceOrientation orientation();
    // Records the new orientation and, while notifications are generated, posts
    // kDeviceOrientationDidChangeNotification when it changed.
    static void setOrientation(DeviceOrientation orientation);
    static void beginGeneratingDeviceOrientationNotifications();
    static void endGeneratingDeviceOrientationNotifications();
    // SharedInstances::resetAll() brings the device back to portrait with no one asking for notifications.
    static bool isGeneratingDeviceOrientationNotifications();
};

} // namespace platform
