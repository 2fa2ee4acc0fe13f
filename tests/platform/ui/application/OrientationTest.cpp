/*
 * Turns a simulated device and checks whether the window follows, which depends on the controller
 * in charge: the root container, or a full-screen controller presented over it. The fixture owns
 * one 320 by 480 key window, a journal that the test controllers write their calls to, and a list
 * of the notifications posted. Tests build a controller tree, empty the journal with take(), turn
 * the device, then compare the window's orientation and size with the exact order of calls.
 * Further tests cover alerts, the defaults for each idiom, the driver's rotate command and the
 * status bar.
 */
#include "platform/ui/application/Orientation.h"

#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/ui/application/ApplicationDriver.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/ui/view/Window.h"
#include "tests/support/JournalingViewController.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Journal = testing::Journal;

// Writes the rotation calls it gets, and the window's size when told willAnimate.
class Turning : public testing::JournalingViewController {
public:
    // The defaults describe a screen that follows the device to any side but upside down, so a
    // test names only what differs. The journal is held by the fixture and must outlive the
    // controller.
    Turning(std::string name, Journal& journal, unsigned supported = InterfaceOrientationMaskAllButUpsideDown,
            InterfaceOrientation preferred = InterfaceOrientation::Portrait, bool autorotates = true)
        : JournalingViewController(std::move(name), journal), supported_(supported), preferred_(preferred),
          autorotates_(autorotates)
    {
    }
    bool shouldAutorotate() const override { return autorotates_; }
    unsigned supportedInterfaceOrientations() const override { return supported_; }
    InterfaceOrientation preferredInterfaceOrientationForPresentation() const override { return preferred_; }
    void willRotateToInterfaceOrientation(InterfaceOrientation o, double) override
    {
        // Orientations are written as their numbers: in the journals below 1 is portrait, 3 is
        // landscape right and 4 is landscape left.
        write(strCat("willRotate ", static_cast<int>(o)));
    }
    void willAnimateRotationToInterfaceOrientation(InterfaceOrientation o, double) override
    {
        // Read at the moment of the call, so the entry shows whether layout for the new
        // orientation has already happened.
        const Size size = view()->bounds().size;
        write(strCat("willAnimate ", static_cast<int>(o), " ", size.width, "x", size.height));
    }
    void didRotateFromInterfaceOrientation(InterfaceOrientation from) override
    {
        write(strCat("didRotate from ", static_cast<int>(from)));
    }

private:
    unsigned supported_;
    InterfaceOrientation preferred_;
    bool autorotates_;
};

// Shared state is reset before and after each test, since the device's orientation, the
// notification center and the key window are reached through globals and would otherwise carry
// over from one test to the next.
class OrientationTest : public ::testing::Test {
protected:
    OrientationTest()
    {
        // Comes before the window is shown and the observers are added, so that what they register
        // belongs to the fresh shared state.
        platform::SharedInstances::resetAll();
        window->makeKeyAndVisible();
        for (const char* name : {kDeviceOrientationDidChangeNotification, kApplicationDidChangeStatusBarOrientationNotification})
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                name, nullptr, nullptr, [this](const Notification& n) { posted.push_back(n.name()); }));
    }
    ~OrientationTest() override { platform::SharedInstances::resetAll(); }
    // Returns what was written so far and leaves the journal empty, so each check covers only the
    // steps since the last one.
    Journal take() { return std::exchange(journal, {}); }
    // The device turns, as the driver turns it.
    bool turn(DeviceOrientation orientation)
    {
        // The device changes first, whatever the interface then does. The result is the window's
        // answer: true if the interface turned, false if it stayed.
        Device::setOrientation(orientation);
        return window->deviceDidRotate(orientation);
    }

    ScopedLogCapture logs;
    Journal journal;
    std::vector<std::string> posted;
    std::vector<std::shared_ptr<NotificationCenter::Token>> tokens;
    // Portrait at the start. A turn to landscape swaps the sides to 480 by 320.
    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
};

TEST_F(OrientationTest, TheInterfaceFollowsTheDeviceWhenItsControllersAgree)
{
    auto list = ViewController::make<Turning>("List", journal);
    auto navigation = NavigationController::make(list);
    window->setRootViewController(navigation);
    // Drops the entries that showing the controllers wrote, leaving only those of the rotation.
    take();

    // Nobody asked for device notifications: only the interface's change is announced.
    EXPECT_TRUE(turn(DeviceOrientation::LandscapeLeft));
    // Device and interface name opposite landscape sides: when the device turns left, the
    // interface must turn right to stay upright.
    EXPECT_EQ(window->interfaceOrientation(), InterfaceOrientation::LandscapeRight);
    EXPECT_EQ(window->bounds().size, (Size{480, 320}));
    EXPECT_EQ(navigation->view()->bounds().size, (Size{480, 320}));
    // The child on screen hears each step after its container; the window has its new size by
    // willAnimate.
    EXPECT_EQ(take(), (Journal{"List willRotate 3", "List willAnimate 3 480x256", "List didRotate from 1"}));
    EXPECT_EQ(posted, (std::vector<std::string>{kApplicationDidChangeStatusBarOrientationNotification}));
    EXPECT_EQ(list->interfaceOrientation(), InterfaceOrientation::LandscapeRight);

    // Flat, unknown, the same side again, or upside down on a phone: the interface stays.
    posted.clear();
    // From here on a change of the device's orientation is posted too. The call is paired with the
    // one that ends it below.
    Device::beginGeneratingDeviceOrientationNotifications();
    // The order matters to the count of notifications. The device starts at landscape left and
    // each entry differs from the one before, so four changes are posted. The third returns the
    // device to landscape left, where the interface already is, so the device changes but the
    // interface does not.
    for (DeviceOrientation o : {DeviceOrientation::FaceUp, DeviceOrientation::Unknown, DeviceOrientation::LandscapeLeft,
                                DeviceOrientation::PortraitUpsideDown}) {
        SCOPED_TRACE(static_cast<int>(o));
        EXPECT_FALSE(turn(o));
        EXPECT_EQ(window->interfaceOrientation(), InterfaceOrientation::LandscapeRight);
    }
    EXPECT_TRUE(take().empty());
    // Device notifications for each change once asked for; none for turning to where it is.
    EXPECT_EQ(posted, (std::vector<std::string>(4, kDeviceOrientationDidChangeNotification)));
    Device::endGeneratingDeviceOrientationNotifications();
    EXPECT_FALSE(Device::isGeneratingDeviceOrientationNotifications());

    // The device is upside down by now, while the interface is still landscape right, so this is a
    // real turn for both.
    EXPECT_TRUE(turn(DeviceOrientation::Portrait));
    EXPECT_EQ(window->bounds().size, (Size{320, 480}));
}

// The container in charge decides, not its child: the list would accept landscape, yet the window
// stays in portrait because the navigation controller around it refuses.
TEST_F(OrientationTest, APortraitOnlyContainerKeepsPortraitWhateverTheDeviceDoes)
{
    class PortraitOnly : public NavigationController {
    public:
        bool shouldAutorotate() const override { return false; }
        unsigned supportedInterfaceOrientations() const override { return InterfaceOrientationMaskPortrait; }
    };
    auto navigation = ViewController::make<PortraitOnly>();
    navigation->pushViewController(ViewController::make<Turning>("List", journal), false);
    window->setRootViewController(navigation);
    take();
    EXPECT_FALSE(turn(DeviceOrientation::LandscapeRight));
    EXPECT_EQ(window->interfaceOrientation(), InterfaceOrientation::Portrait);
    EXPECT_TRUE(take().empty());
    // The refusal concerns the interface alone; the device still records the side it was turned
    // to.
    EXPECT_EQ(Device::orientation(), DeviceOrientation::LandscapeRight);

    // A full-screen screen that shows only in landscape turns the interface to its preferred side
    // while it is shown; dismissing it turns the interface back for the portrait-only container.
    auto meteogram = ViewController::make<Turning>("Meteogram", journal, InterfaceOrientationMaskLandscape,
                                                   InterfaceOrientation::LandscapeLeft);
    // Set before presenting, as the style belongs to the controller being presented.
    meteogram->setModalTransitionStyle(ModalTransitionStyle::CrossDissolve);
    // Presented without animation, so the turn and the appearance calls are finished when this
    // returns and can be checked at once.
    navigation->presentViewController(meteogram, false);
    EXPECT_EQ(window->interfaceOrientation(), InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(meteogram->view()->frame(), Rect(0, 0, 480, 320));
    // The turn comes first, while the list is still on screen, so it is the list that hears the
    // rotation, from 1 to 4. The meteogram's view loads afterwards, with the window already in
    // landscape, and gets no rotation calls.
    EXPECT_EQ(take(), (Journal{"List willRotate 4", "List willAnimate 4 480x256", "List didRotate from 1",
                               "List willDisappear", "Meteogram didLoad", "Meteogram willAppear",
                               "Meteogram didAppear", "List didDisappear"}));
    // Now the meteogram is in charge: it follows the device between its two sides.
    EXPECT_EQ(window->controllerInCharge(), meteogram);
    // Both landscape sides are in the meteogram's mask, so the interface moves from 4 to 3.
    // Portrait, tried next, is not in the mask and leaves it at 3.
    EXPECT_TRUE(turn(DeviceOrientation::LandscapeLeft));
    EXPECT_EQ(window->interfaceOrientation(), InterfaceOrientation::LandscapeRight);
    EXPECT_FALSE(turn(DeviceOrientation::Portrait));
    take();

    navigation->dismissViewController(false);
    EXPECT_EQ(window->interfaceOrientation(), InterfaceOrientation::Portrait);
    EXPECT_EQ(navigation->view()->frame(), Rect(0, 0, 320, 480));
    // The list hears the turn back between its willAppear and didAppear. It starts from 3, the
    // side the meteogram last followed the device to, not from the 4 it was presented in. The
    // height is again 64 less than the window's: 480 - 64 = 416.
    EXPECT_EQ(take(), (Journal{"Meteogram willDisappear", "List willAppear", "List willRotate 1",
                               "List willAnimate 1 320x416", "List didRotate from 3", "List didAppear",
                               "Meteogram didDisappear"}));
}

TEST_F(OrientationTest, AnAlertStaysCentredWhenTheInterfaceTurns)
{
    window->setRootViewController(ViewController::make<ViewController>());
    auto alert = AlertView::make("Download failed", "Try again later.", {}, "Close", {});
    alert->show();
    // The middle of the window in portrait, 320 / 2 and 480 / 2. After the turn the two halves
    // change places.
    EXPECT_EQ(alert->center(), (Point{160, 240}));
    EXPECT_TRUE(turn(DeviceOrientation::LandscapeRight));
    EXPECT_EQ(alert->center(), (Point{240, 160}));
    // Takes the alert down at once, without animation, so that it isn't still showing when the
    // fixture is torn down.
    alert->dismissWithClickedButtonIndex(0, false);
}

TEST_F(OrientationTest, DefaultsFollowTheIdiom)
{
    auto screen = ViewController::make<ViewController>();
    EXPECT_TRUE(screen->shouldAutorotate());
    EXPECT_EQ(screen->supportedInterfaceOrientations(), InterfaceOrientationMaskAllButUpsideDown);
    // A copy of the current profile with only the idiom changed, so everything else about the
    // device stays as it was.
    DeviceProfile pad = DeviceProfile::current();
    pad.idiom = UserInterfaceIdiom::Pad;
    DeviceProfile::setCurrent(pad);
    // The same controller now gives a different answer, so the default is worked out on each call
    // and not fixed when the controller is made.
    EXPECT_EQ(screen->supportedInterfaceOrientations(), InterfaceOrientationMaskAll);
    platform::SharedInstances::resetAll();
    // A mask is one bit shifted by the orientation's number: portrait is 1, and 1 << 1 is 2.
    EXPECT_EQ(maskFor(InterfaceOrientation::Portrait), 2u);
    EXPECT_EQ(interfaceOrientationForDevice(DeviceOrientation::LandscapeRight), InterfaceOrientation::LandscapeLeft);
}

// Both ways into the driver are covered: the text command, which can be refused, and the direct
// rotate() call. The driver isn't handed the fixture's window, yet its turns reach it.
TEST_F(OrientationTest, TheDriverTurnsTheDeviceByCommand)
{
    ApplicationDriver driver(nullptr);
    window->setRootViewController(ViewController::make<Turning>("Root", journal));
    ASSERT_TRUE(driver.perform("rotate landscape-right").ok());
    EXPECT_EQ(Device::orientation(), DeviceOrientation::LandscapeRight);
    EXPECT_EQ(window->interfaceOrientation(), InterfaceOrientation::LandscapeLeft);
    // A missing argument, an unknown side and a surplus word. Each must fail before anything
    // turns, which the check after the loop confirms.
    for (const char* bad : {"rotate", "rotate sideways", "rotate portrait now"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(driver.perform(bad).ok());
    }
    EXPECT_EQ(window->interfaceOrientation(), InterfaceOrientation::LandscapeLeft);
    driver.rotate(DeviceOrientation::Portrait);
    EXPECT_EQ(window->interfaceOrientation(), InterfaceOrientation::Portrait);
}

// The style set on the application counts only while no controller is in charge. Once the window
// has a root, the controller in charge answers for both style and visibility, and presenting a
// full-screen controller hands that role on.
TEST_F(OrientationTest, TheStatusBarFollowsTheControllerInCharge)
{
    class LightBar : public NavigationController {
    public:
        StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
    };
    class FullScreen : public ViewController {
    public:
        bool prefersStatusBarHidden() const override { return true; }
    };
    Application app(nullptr);
    app.setStatusBarStyle(StatusBarStyle::LightContent);
    EXPECT_EQ(app.statusBarStyle(), StatusBarStyle::LightContent); // no root yet: what was set
    auto navigation = ViewController::make<LightBar>();
    navigation->pushViewController(ViewController::make<ViewController>(), false);
    window->setRootViewController(navigation);
    // Sets the opposite of what the controller prefers, so the next check can tell which of the
    // two wins.
    app.setStatusBarStyle(StatusBarStyle::Default);
    EXPECT_EQ(app.statusBarStyle(), StatusBarStyle::LightContent);
    EXPECT_FALSE(app.isStatusBarHidden());
    navigation->presentViewController(ViewController::make<FullScreen>(), false);
    // FullScreen doesn't override the style, so the light style of the navigation controller
    // beneath it no longer applies. It does ask for the bar to be hidden.
    EXPECT_EQ(app.statusBarStyle(), StatusBarStyle::Default);
    EXPECT_TRUE(app.isStatusBarHidden());
}

} // namespace
} // namespace platform
