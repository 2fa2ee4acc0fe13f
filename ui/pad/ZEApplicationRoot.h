#pragma once
// The screen the application's start-up installs as its window's root, chosen by the device
// profile's idiom at the moment it is asked: on a pad the split screen with the place list beside
// the forecast pages and the map; on a phone the place list inside a navigation controller.
//
//   window->setRootViewController(ZEApplicationRoot::rootViewController());
//
// registerRestorationClasses, before launch, lets saved state bring back the phone's screens: its
// navigation controller, the place list and a place's detail. The pad's split screen is not saved.
//
// Thread: main.

#include "ui/pad/ZESplitViewController.h"

#include <functional>
#include <memory>

class ZEApplicationRoot {
public:
    using PhoneRoot = std::function<std::shared_ptr<platform::ViewController>()>;

    ZEApplicationRoot() = delete;

    static std::shared_ptr<platform::ViewController> rootViewController();
    static void registerRestorationClasses();
    // The same choice with other screens (tests, the gallery): `padMaster` makes the pad's master column.
    static std::shared_ptr<platform::ViewController> rootViewController(const PhoneRoot& phoneRoot,
        ZESplitViewController::MasterFactory padMaster);
};
