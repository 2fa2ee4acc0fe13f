/*
 * Makes navigation controllers that saved state can bring back, and gives navigation bars their
 * colours. make() marks a controller with the name under which registerRestorationClass()
 * registers its factory, and that factory calls make() again without a root. The colours go
 * through appearance proxies chosen by containing class, so bars inside a ZENavigationController
 * and bars inside a popover get different ones.
 */
#include "app/ZENavigationController.h"

#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/application/StateRestoration.h"
#include "platform/ui/controls/NavigationBar.h"
#include "platform/ui/view/Appearance.h"

using namespace platform;

std::shared_ptr<ZENavigationController> ZENavigationController::make(std::shared_ptr<ViewController> root)
{
    auto navigation = ViewController::make<ZENavigationController>();
    navigation->setRestorationClass(kRestorationIdentifier);
    navigation->setRestorationIdentifier(kRestorationIdentifier);
    // Without this check a null root would be put into the stack as a controller.
    if (root)
        navigation->setViewControllers({std::move(root)});
    return navigation;
}

void ZENavigationController::registerRestorationClass()
{
    StateRestoration::registerRestorationClass(kRestorationIdentifier,
        [](const std::vector<std::string>&, KeyedUnarchiver&) -> std::shared_ptr<ViewController> { return make(); });
}

void ZENavigationController::viewDidLoad()
{
    NavigationController::viewDidLoad();
    navigationBar()->setTranslucent(false);
}

Color ZEApperanceManager::barColor()
{
    return Color(0.055, 0.733, 0.937, 1.0);
}

void ZEApperanceManager::setup()
{
    setupNavigationBar();
}

void ZEApperanceManager::setupNavigationBar()
{
    auto& inApplication = Appearance<NavigationBar>::appearanceWhenContainedIn<ZENavigationController>();
    inApplication.setTintColor(Color::white());
    inApplication.setBarTintColor(barColor());
    inApplication.setTitleTextAttributes(TitleTextAttributes{Color::white()});
    // Empty images: no hairline under the bar and a flat bar colour.
    const Image empty = ImageRenderer(Size{1, 1}).image();
    inApplication.setShadowImage(empty);
    inApplication.setBackgroundImage(empty, BarPosition::Any, BarMetrics::Default);
    // Popover bars get just a tint and a title colour; the blue bar tint and the empty images
    // above are set on the other proxy alone.
    auto& inPopover = Appearance<NavigationBar>::appearanceWhenContainedIn<PopoverPresentation>();
    inPopover.setTintColor(barColor());
    inPopover.setTitleTextAttributes(TitleTextAttributes{Color::black()});
}
