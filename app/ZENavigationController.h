#pragma once
// ZENavigationController: the application's navigation controller: portrait only, light status bar
// text over an opaque bar, restorable under its own name. Modal screens are shown inside a new one.
//
// Thread: main.

#include "platform/ui/controllers/NavigationController.h"

class ZENavigationController : public platform::NavigationController {
public:
    static constexpr const char* kRestorationIdentifier = "ZENavigationController";

    // A navigation controller with `root` at the bottom of its stack (none when null).
    static std::shared_ptr<ZENavigationController> make(std::shared_ptr<platform::ViewController> root = nullptr);
    // Lets saved state make the navigation controller again (empty: its saved stack is decoded into it).
    static void registerRestorationClass();

    void viewDidLoad() override;
    platform::StatusBarStyle preferredStatusBarStyle() const override { return platform::StatusBarStyle::LightContent; }
    bool shouldAutorotate() const override { return false; }
    unsigned supportedInterfaceOrientations() const override { return platform::InterfaceOrientationMaskPortrait; }
    platform::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override
    {
        return platform::InterfaceOrientation::Portrait;
    }
};

// ZEApperanceManager: the colours of the navigation bars, set once at start-up: white on the
// application's blue inside its navigation controllers, blue and black inside popovers.
class ZEApperanceManager {
public:
    ZEApperanceManager() = delete;
    static platform::Color barColor();
    static void setup();
    static void setupNavigationBar();
};
