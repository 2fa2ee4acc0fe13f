/*
 * Checks how values set through an Appearance proxy end up on live views. The tests set proxy
 * values first, then build views or navigation controllers, bring them into the fixture's window
 * and read the properties back. Entering the window is the step that applies the values, so
 * expectations on styled properties come after it. Which rule wins is settled by the view's type,
 * by the containers around it and by the order of the setters. The rules sit in a shared registry,
 * which the fixture empties after each test.
 */
#include "platform/ui/view/Appearance.h"

#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Adds no behaviour. It exists as a separate type, so that a rule for containment in it can match
// some navigation controllers and leave plain ones alone.
class AppNavigationController : public NavigationController {};
class PanelView : public View {
public:
    using View::View;
};
// Has no proxy rules of its own in these tests, which shows that those of Label and View reach a
// subclass.
class BadgeLabel : public Label {};

const Color kRed(1, 0, 0, 1);
const Color kGreen(0, 1, 0, 1);
const Color kBlue(0, 0, 1, 1);
const Color kWhite(1, 1, 1, 1);

class AppearanceTest : public ::testing::Test {
protected:
    AppearanceTest() { window->makeKeyAndVisible(); }
    // The registry is shared, so rules left in it would still be there to style the views of the
    // next test run in the same process.
    ~AppearanceTest() override { AppearanceRegistry::shared().reset(); }

    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
};

TEST_F(AppearanceTest, InnermostContainerWinsAcrossPlacements)
{
    // Bar tint for navigation bars by where they sit.
    Appearance<NavigationBar>::appearance().setBarTintColor(kWhite);
    Appearance<NavigationBar>::appearanceWhenContainedIn<AppNavigationController>().setBarTintColor(kRed);
    Appearance<NavigationBar>::appearanceWhenContainedIn<PopoverPresentation>().setBarTintColor(kGreen);
    // A list of containers names the nearest one first, and the whole chain has to match: a panel
    // outside a popover gets nothing from this rule and falls back to white.
    Appearance<NavigationBar>::appearanceWhenContainedIn<PanelView, PopoverPresentation>().setBarTintColor(kBlue);

    struct Case {
        const char* where;
        bool appNavigation;
        bool inPanel;
        bool popover;
        Color expected;
    };
    const Case cases[] = {
        {"plain navigation", false, false, false, kWhite},
        {"app navigation", true, false, false, kRed},
        {"plain navigation in a popover", false, false, true, kGreen},
        {"app navigation in a popover: the navigation is nearer", true, false, true, kRed},
        {"bar in a panel in a popover", false, true, true, kBlue},
        {"bar in a panel outside a popover", false, true, false, kWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        std::shared_ptr<NavigationController> navigation =
            c.appNavigation ? std::make_shared<AppNavigationController>() : std::make_shared<NavigationController>();
        navigation->pushViewController(ViewController::make<ViewController>(), false);
        // Held separately, because the pass ends by detaching this view from whichever parent it
        // was given.
        std::shared_ptr<View> root = navigation->view();
        if (c.inPanel) {
            // The panel holds the navigation bar, as a custom container would.
            auto panel = View::make<PanelView>(navigation->view()->bounds());
            navigation->view()->addSubview(panel);
            // This puts the panel between the bar and the navigation view, so the bar's way up now
            // meets a PanelView first.
            panel->addSubview(navigation->navigationBar());
        }
        auto host = ViewController::make<ViewController>();
        // A new host for each pass keeps the containers of one case out of the next.
        window->setRootViewController(host);
        if (c.popover) {
            // The popover holds the navigation controller as its child.
            auto popover = ViewController::make<ViewController>();
            popover->addChildViewController(navigation);
            popover->view()->addSubview(root);
            popover->setModalPresentationStyle(ModalPresentationStyle::Popover);
            host->presentViewController(popover, false);
        } else {
            // Without a popover the view goes straight into the window, so no PopoverPresentation
            // lies above the bar.
            window->addSubview(root);
        }
        // For the app navigation in a popover both the red and the green rule match. The bar meets
        // its navigation controller before the presentation, so red wins although green was set
        // later.
        EXPECT_EQ(navigation->navigationBar()->barTintColor(), c.expected);
        // The presentation has to end before the next case, which starts again with a host of its
        // own.
        if (c.popover)
            host->dismissViewController(false);
        root->removeFromSuperview();
    }
}

TEST_F(AppearanceTest, AppliesOnEnteringAWindowAndKeepsValuesSetByCode)
{
    Appearance<Label>::appearance().setTintColor(kRed).setBackgroundColor(kGreen);
    auto label = Label::make();
    auto styled = Label::make();
    // Set before the label enters the window, so the proxy finds a background that code has
    // already chosen.
    styled->setBackgroundColor(kBlue); // the label's own choice
    EXPECT_EQ(label->ownTintColor(), std::nullopt); // nothing before a window
    window->addSubview(label);
    window->addSubview(styled);
    EXPECT_EQ(label->ownTintColor(), kRed);
    EXPECT_EQ(label->backgroundColor(), kGreen);
    // The choice is kept property by property: the label's own background stays blue while the
    // tint it never set still comes from the proxy.
    EXPECT_EQ(styled->ownTintColor(), kRed);
    EXPECT_EQ(styled->backgroundColor(), kBlue);

    // A later proxy value reaches a view that still shows the proxy's, not one changed by code.
    Appearance<Label>::appearance().setTintColor(kBlue);
    // Both labels leave and enter the window again, since entering is when the changed proxy value
    // is taken up.
    label->removeFromSuperview();
    styled->removeFromSuperview();
    // This replaces the red that the proxy had given, and from here on the tint counts as set by
    // code.
    styled->setTintColor(kWhite);
    window->addSubview(label);
    window->addSubview(styled);
    EXPECT_EQ(label->ownTintColor(), kBlue);
    EXPECT_EQ(styled->ownTintColor(), kWhite);
}

TEST_F(AppearanceTest, TypesSubclassesAndLaterSettersDecide)
{
    // The order of these two statements matters. Both rules match a BadgeLabel and rank alike, so
    // the red of the second one stands.
    Appearance<View>::appearance().setBackgroundColor(kWhite);
    Appearance<Label>::appearance().setFont(Font::boldSystemFont(12)).setBackgroundColor(kRed);
    auto badge = View::make<BadgeLabel>();
    auto plain = makeView();
    window->addSubview(badge);
    window->addSubview(plain);
    EXPECT_EQ(badge->font(), Font::boldSystemFont(12)); // a subclass takes its base's proxy
    EXPECT_EQ(badge->backgroundColor(), kRed);          // equal rank: the later setter wins
    EXPECT_EQ(plain->backgroundColor(), kWhite);
    EXPECT_EQ(Appearance<Label>::appearance().valueFor(appearance::font), Font::boldSystemFont(12));
    // A contained proxy answers with its own values and does not fall back to those of the plain
    // Label proxy.
    EXPECT_EQ(Appearance<Label>::appearanceWhenContainedIn<PanelView>().valueFor(appearance::font), std::nullopt);
}

TEST_F(AppearanceTest, TitleTextAttributesStyleTheBarTitle)
{
    Appearance<NavigationBar>::appearanceWhenContainedIn<AppNavigationController>()
        .setTintColor(kWhite)
        .setTitleTextAttributes({kWhite});
    auto navigation = std::make_shared<AppNavigationController>();
    navigation->pushViewController(ViewController::make<ViewController>(), false);
    // Becoming the root brings the bar into the window, which has to happen before its title
    // colour and tint are read.
    window->setRootViewController(navigation);
    EXPECT_EQ(navigation->navigationBar()->titleColor(), kWhite);
    EXPECT_EQ(navigation->navigationBar()->tintColor(), kWhite);
}

TEST_F(AppearanceTest, EmptyBarImagesTakeAwayTheHairlineInsideTheirContainerOnly)
{
    const Color blue(0.055, 0.733, 0.937, 1);
    // An empty Image is a value in its own right and differs from no value at all: below, the
    // styled bar's shadowImage() is present and null, while the plain bar's is absent.
    Appearance<NavigationBar>::appearanceWhenContainedIn<AppNavigationController>()
        .setBarTintColor(blue)
        .setShadowImage(Image())
        .setBackgroundImage(Image(), BarPosition::Any, BarMetrics::Default);
    auto styled = std::make_shared<AppNavigationController>();
    styled->pushViewController(ViewController::make<ViewController>(), false);
    // A translucent bar would mix with what lies behind it, and its pixels could not be compared
    // with the bare tint.
    styled->navigationBar()->setTranslucent(false);
    auto plain = NavigationController::make(ViewController::make<ViewController>());
    auto panel = View::make<PanelView>(Rect(0, 0, 320, 480));
    window->addSubview(panel);
    // The two views split the 320 points between them, so x 80 and x 240 in the snapshot are the
    // middles of the styled and the plain bar.
    styled->view()->setFrame(Rect(0, 0, 160, 480));
    plain->view()->setFrame(Rect(160, 0, 160, 480));
    panel->addSubview(styled->view());
    panel->addSubview(plain->view());

    // An assertion that stops the test, because the next line dereferences the optional.
    ASSERT_TRUE(styled->navigationBar()->shadowImage().has_value());
    EXPECT_TRUE(styled->navigationBar()->shadowImage()->isNull());
    EXPECT_TRUE(styled->navigationBar()->backgroundImage(BarPosition::Any, BarMetrics::Default).has_value());
    EXPECT_FALSE(plain->navigationBar()->shadowImage().has_value());

    // Pixels of the last row of each bar (at scale 1): the opaque bar tint right to its edge, and
    // the hairline under the plain bar.
    const Image shot = window->snapshot(1);
    // The bar's rectangle is needed in window coordinates, which at scale 1 are also pixel
    // coordinates. If it ends at y 44, its last row is 43.
    const Rect styledBar = styled->navigationBar()->convertRectToView(styled->navigationBar()->bounds(), window.get());
    const Color edge = shot.pixel(80, static_cast<int>(styledBar.maxY()) - 1);
    EXPECT_NEAR(edge.red, blue.red, 0.02);
    EXPECT_NEAR(edge.green, blue.green, 0.02);
    EXPECT_NEAR(edge.blue, blue.blue, 0.02);
    // The styled bar's bottom edge serves for the plain bar too, as both views start at y 0 and
    // are equally tall.
    const Color plainEdge = shot.pixel(240, static_cast<int>(styledBar.maxY()) - 1);
    EXPECT_LT(plainEdge.red, 0.9); // the light bar darkened by its hairline
}

} // namespace
} // namespace platform
