#include "ui/pad/ZEApplicationRoot.h"

#include "Libraries/RoruDev/Device+ZE.h"

std::shared_ptr<platform::ViewController> ZEApplicationRoot::rootViewController(const PhoneRoot& phoneRoot,
    ZESplitViewController::MasterFactory padMaster)
{
    if (isPad())
        return ZESplitViewController::make(std::move(padMaster));
    return phoneRoot ? phoneRoot() : nullptr;
}
