/*
 * Sets style values on appearance proxies and checks which of them a view takes on. Values are
 * stored in a shared registry by view type and, optionally, by the containers around the view.
 * They are applied when a view enters a window, so the tests set the proxies first and then add
 * the views. The nearest matching container decides, a later setter breaks a tie, and a value set
 * on the view itself is kept.
 */
#include "platform/ui/Appearance.h"

#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Adds no behaviour: proxies are chosen by type, so a distinct type is enough to have rules of its
// own.
class AppNavigationController : public NavigationController {};
class PanelView : public View {
public:
    using View::View;
};
class BadgeLabel : public Label {};

const Color kRed(1, 0, 0, 1);
const Color kGreen(0, 1, 0, 1);
const Color kBlue(0, 0, 1, 1);
const Color kWhite(1, 1, 1, 1);

class AppearanceTest : public ::testing::Test {
protected:
    AppearanceTest() { window->makeKeyAndVisible(); }
    // The registry outlives the fixture, so values left in it would style the views of later
    // tests.
    ~AppearanceTest() override { AppearanceRegistry::shared().reset(); }

    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
};

TEST_F(AppearanceTest, InnermostContainerWinsAcrossPlacements)
{
    // Bar tint for navigation bars by where they sit.
    Appearance<NavigationBar>::appearance().setBarTintColor(kWhite);
    Appearance<NavigationBar>::appearanceWhenContainedIn<AppNavigationController>().setBarTintColor(kRed);
    Appearance<NavigationBar>::appearanceWhenContainedIn<PopoverPresentation>().setBarTintColor(kGreen);
    // Lists containers from the inside out, and all of them have to match. A bar in a panel
    // without the popover therefore falls back to white.
    Appearance<NavigationBar>::appearanceWhenContainedIn<PanelView, PopoverPresentation>().setBarTintColor(kBlue);

    struct Case {
        const char* where;
        bool appNavigation;
        bool inPanel;
        bool popover;
        Color expected;
    };
    // An app navigation in a popover matches both the red and the green rule. Red wins because the
    // navigation controller is closer to the bar than the popover is.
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
        std::shared_ptr<View> root = navigation->view();
        if (c.inPanel) {
            // The panel holds the navigation bar, as a custom container would.
            auto panel = View::make<PanelView>(navigation->view()->bounds());
            navigation->view()->addSubview(panel);
            // The bar now has the panel between itself and the navigation view, which is what the
            // two-container rule looks for.
            panel->addSubview(navigation->navigationBar());
        }
        auto host = ViewController::make<ViewController>();
        window->setRootViewController(host);
        if (c.popover) {
            // The popover holds the navigation controller as its child.
            auto popover = ViewController::make<ViewController>();
            popover->addChildViewController(navigation);
            popover->view()->addSubview(root);
            popover->setModalPresentationStyle(ModalPresentationStyle::Popover);
            // Presenting brings the popover's views, the bar among them, into the window, and that
            // is when the proxy values are applied.
            host->presentViewController(popover, false);
        } else {
            window->addSubview(root);
        }
        EXPECT_EQ(navigation->navigationBar()->barTintColor(), c.expected);
        if (c.popover)
            host->dismissViewController(false);
        // Comes after the colour check and takes this case's views out, so the next one starts
        // without them.
        root->removeFromSuperview();
    }
}

TEST_F(AppearanceTest, AppliesOnEnteringAWindowAndKeepsValuesSetByCode)
{
    Appearance<Label>::appearance().setTintColor(kRed).setBackgroundColor(kGreen);
    auto label = Label::make();
    auto styled = Label::make();
    // Set before the view enters the window, so the proxy's green must not replace it.
    styled->setBackgroundColor(kBlue); // the label's own choice
    EXPECT_EQ(label->ownTintColor(), std::nullopt); // nothing before a window
    window->addSubview(label);
    window->addSubview(styled);
    EXPECT_EQ(label->ownTintColor(), kRed);
    EXPECT_EQ(label->backgroundColor(), kGreen);
    // Code set the background alone, so the tint still comes from the proxy: the choice is kept
    // per property.
    EXPECT_EQ(styled->ownTintColor(), kRed);
    EXPECT_EQ(styled->backgroundColor(), kBlue);

    // A later proxy value reaches a view that still shows the proxy's, not one changed by code.
    Appearance<Label>::appearance().setTintColor(kBlue);
    // Both labels have to leave and come back, as the new proxy value is picked up on entering a
    // window.
    label->removeFromSuperview();
    styled->removeFromSuperview();
    // Replaces the red that the proxy had supplied. From here on the tint counts as set by code
    // and stays white, while the other label goes from red to blue.
    styled->setTintColor(kWhite);
    window->addSubview(label);
    window->addSubview(styled);
    EXPECT_EQ(label->ownTintColor(), kBlue);
    EXPECT_EQ(styled->ownTintColor(), kWhite);
}

TEST_F(AppearanceTest, TypesSubclassesAndLaterSettersDecide)
{
    // The order of these two statements matters: both set a background that fits a label, and red
    // wins because it is set second.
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
    // Reads what this one proxy stores. It does not fall back to the plain Label proxy, which does
    // have a font.
    EXPECT_EQ(Appearance<Label>::appearanceWhenContainedIn<PanelView>().valueFor(appearance::font), std::nullopt);
}

TEST_F(AppearanceTest, TitleTextAttributesStyleTheBarTitle)
{
    Appearance<NavigationBar>::appearanceWhenContainedIn<AppNavigationController>()
        .setTintColor(kWhite)
        .setTitleTextAttributes({kWhite});
    auto navigation = std::make_shared<AppNavigationController>();
    navigation->pushViewController(ViewController::make<ViewController>(), false);
    // Puts the navigation bar into the window, so the values set above reach it.
    window->setRootViewController(navigation);
    // The title colour comes from the text attributes and not from the tint; both are white here
    // but are set separately.
    EXPECT_EQ(navigation->navigationBar()->titleColor(), kWhite);
    EXPECT_EQ(navigation->navigationBar()->tintColor(), kWhite);
}

} // namespace
} // namespace platform
