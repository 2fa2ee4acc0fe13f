/*
 * Puts a close button at the right of the navigation bar on a phone and dismisses the screen when
 * it is tapped.
 */
#include "ui/settings/ZEModalViewController.h"

#include "Libraries/RoruDev/Device+ZE.h"
#include "app/ZELocalizationManager.h"

using namespace platform;

void ZEModalViewController::viewDidLoad()
{
    if (isPhone())
        setupCloseButton();
    ViewController::viewDidLoad();
}

void ZEModalViewController::setupCloseButton()
{
    // The screen's own navigation item holds the button, so a strong reference in its block would
    // be a cycle that keeps the screen alive.
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto close = std::make_shared<BarButtonItem>(ZELocalizationManager::localizedStringForKey("ZECommonClose"),
                                                 BarButtonItemStyle::Plain, [weak](BarButtonItem&) {
                                                     if (auto self = std::static_pointer_cast<ZEModalViewController>(weak.lock()))
                                                         self->didPressCloseButton();
                                                 });
    navigationItem().setRightBarButtonItem(close);
}

void ZEModalViewController::didPressCloseButton()
{
    dismissViewController(true);
}
