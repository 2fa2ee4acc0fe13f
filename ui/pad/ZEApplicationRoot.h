#pragma once
// The screen the application's start-up installs as its window's root, chosen by the device
// profile's idiom at the moment it is asked: on a pad the split screen with the place list beside
// the forecast pages and the map; on a phone the place list inside a navigation controller.
//
//   window->setRootViewController(ZEApplicationRoot::rootViewController());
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
    // The same choice with other screens (tests, the gallery): `padMaster` makes the pad's master column.
    static std::shared_ptr<platform::ViewController> rootViewController(const PhoneRoot& phoneRoot,
        ZESplitViewController::MasterFactory padMaster);
};
