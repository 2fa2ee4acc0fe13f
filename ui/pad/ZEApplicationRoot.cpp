/*
 * Chooses the start-up screen by asking isPad() afresh in each call, with no state kept between
 * calls.
 */
#include "ui/pad/ZEApplicationRoot.h"

#include "Libraries/RoruDev/Device+ZE.h"
#include "app/ZENavigationController.h"
#include "ui/phone/ZEForecastDataViewController.h"
#include "ui/phone/ZEForecastListViewController.h"

std::shared_ptr<platform::ViewController> ZEApplicationRoot::rootViewController()
{
    if (isPad())
        return ZESplitViewController::makeWithMasterList();
    return ZENavigationController::make(ZEForecastListViewController::make());
}

void ZEApplicationRoot::registerRestorationClasses()
{
    ZENavigationController::registerRestorationClass();
    ZEForecastListViewController::registerRestorationClass();
    ZEForecastDataViewController::registerRestorationClass();
}

std::shared_ptr<platform::ViewController> ZEApplicationRoot::rootViewController(const PhoneRoot& phoneRoot,
    ZESplitViewController::MasterFactory padMaster)
{
    // Only the branch taken uses its factory: on a pad phoneRoot is not called, and on a phone
    // padMaster goes unused. An empty phoneRoot gives a null controller, which the caller must be
    // ready for.
    if (isPad())
        return ZESplitViewController::make(std::move(padMaster));
    return phoneRoot ? phoneRoot() : nullptr;
}
