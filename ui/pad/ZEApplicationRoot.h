#pragma once
// The screen the application's start-up installs as its window's root, chosen by the device
// profile's idiom at the moment it is asked: on a pad the split screen, whose master column
// `padMaster` makes beside the detail it is given; on a phone the screen `phoneRoot` makes (the
// place list).
//
//   window->setRootViewController(ZEApplicationRoot::rootViewController(makePlaceList, makeMasterList));
//
// Thread: main.

#include "ui/pad/ZESplitViewController.h"

#include <functional>
#include <memory>

class ZEApplicationRoot {
public:
    using PhoneRoot = std::function<std::shared_ptr<platform::ViewController>()>;

    ZEApplicationRoot() = delete;

    static std::shared_ptr<platform::ViewController> rootViewController(const PhoneRoot& phoneRoot,
        ZESplitViewController::MasterFactory padMaster);
};
