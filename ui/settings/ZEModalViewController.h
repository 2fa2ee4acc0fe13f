#pragma once
// ZEModalViewController: the base of the screens shown modally in their own navigation controller
// (settings, text forecasts). On a phone it puts a close button into the navigation bar; on a pad
// the screens live in popovers, which close by a tap outside.
//
// Thread: main.

#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/NavigationBar.h"

class ZEModalViewController : public platform::ViewController {
public:
    void viewDidLoad() override;
    void setupCloseButton();
    void didPressCloseButton();
};
