/*
 * Checks the intro pages from outside: when Get started is shown, how the buttons lead from the
 * first page to the end, and whether the laid-out texts and buttons collide. The tests for button
 * visibility and layout each build single pages from a Page value, after changing the device
 * profile that the page's choices depend on. The walk through the pages starts from the storyboard
 * instead and lets a scripted location provider and the main run loop play the user's answer. Its
 * order matters: storyboard registered, navigation presented, provider replaced, and only then the
 * position page's button pressed.
 */
#include "app/ZEIntroViewController.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"
#include "tests/app/SettingsFixture.h"
#include "tests/support/ScriptedLocationProvider.h"

#include <gtest/gtest.h>

namespace {

using platform::AuthorizationStatus;
using platform::UserInterfaceIdiom;

class ZEIntroViewControllerTest : public SettingsFixture {
protected:
    // Copies the current profile and changes two fields, so the rest of the profile keeps its
    // values. The result stays current for whatever is built afterwards, so call this before
    // making the controller.
    void setDevice(UserInterfaceIdiom idiom, const std::string& version)
    {
        platform::DeviceProfile profile = platform::DeviceProfile::current();
        profile.idiom = idiom;
        profile.systemVersion = version;
        platform::DeviceProfile::setCurrent(profile);
    }
};

TEST_F(ZEIntroViewControllerTest, GetStartedShowsByPageDeviceAndSystem)
{
    // checkPad hides the button on a phone, and checkOS hides it on 8.0 and 9.3 but not on 7.1.
    // Both conditions must pass when both are set: the last row is a pad, which satisfies
    // checkPad, yet 8.0 fails checkOS and the button stays hidden.
    struct Case {
        bool checkPad, checkOS;
        UserInterfaceIdiom idiom;
        const char* version;
        bool shows;
    } const cases[] = {
        {false, false, UserInterfaceIdiom::Phone, "9.3", true},
        {true, false, UserInterfaceIdiom::Phone, "9.3", false},
        {true, false, UserInterfaceIdiom::Pad, "9.3", true},
        {false, true, UserInterfaceIdiom::Phone, "9.3", false},
        {false, true, UserInterfaceIdiom::Phone, "7.1", true},
        {true, true, UserInterfaceIdiom::Pad, "8.0", false},
    };
    for (const Case& c : cases) {
        setDevice(c.idiom, c.version);
        ZEIntroViewController::Page page{
            .titleKey = "ZEIntroPage1Title", .message1Key = "ZEIntroPage1Message1", .message2Key = "ZEIntroPage1Message2", .backgroundPad = std::nullopt};
        page.checkPad = c.checkPad;
        page.checkOS = c.checkOS;
        auto intro = ZEIntroViewController::make(page);
        // Asking for the view loads it; the button and the title label are read only after that.
        intro->view();
        // The decision and the button's real state are compared separately, so a right answer that
        // never reaches the button still fails.
        EXPECT_EQ(intro->shouldShowGetStartedButton(), c.shows);
        EXPECT_EQ(intro->getStartedButton()->isHidden(), !c.shows);
        // The page was given the key "ZEIntroPage1Title", so "Welcome" shows that the label holds
        // the looked-up text and not the key.
        EXPECT_EQ(intro->titleLabel()->text(), "Welcome");
    }
}

TEST_F(ZEIntroViewControllerTest, PagesLeadOnAndTheLastFinishesOnce)
{
    // The storyboard is looked up by name below, so it has to be registered first. The last line
    // of the test takes the name out again.
    ZEIntroViewController::registerIntroStoryboard();
    auto presenter = platform::ViewController::make<platform::ViewController>();
    // The storyboard's first scene is the pages' own navigation controller, showing the first page.
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(
        platform::Storyboard::storyboardWithName("Intro")->instantiateInitialViewController());
    ASSERT_TRUE(navigation);
    auto first = std::dynamic_pointer_cast<ZEIntroViewController>(navigation->topViewController());
    ASSERT_TRUE(first);
    presenter->presentViewController(navigation, false);
    // Presenting the pages does not count as having shown them; the flag is expected to turn true
    // only at the finish.
    EXPECT_FALSE(ZEIntroViewController::hasShownIntro());

    first->didPressNextButton();
    auto second = std::dynamic_pointer_cast<ZEIntroViewController>(navigation->topViewController());
    ASSERT_TRUE(second);
    ASSERT_NE(second, first);
    EXPECT_TRUE(second->page().authorizeLocation);

    // The position page waits for the user's answer, then goes on (a phone: to the next page).
    auto provider = std::make_shared<platform::testing::ScriptedLocationProvider>(AuthorizationStatus::NotDetermined);
    // Replaces the location provider before the position page asks for anything. The undetermined
    // status leaves the question open, so the same page must still be on top after the loop has
    // run.
    platform::ScopedLocationProvider scoped(provider);
    second->didPressNextButton();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(second->isAskingForLocation());
    EXPECT_EQ(navigation->topViewController(), second);
    // The answer reaches the page through the run loop, so the loop is drained before the new top
    // page is read.
    provider->setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
    platform::RunLoop::main().runUntilIdle();
    auto third = std::dynamic_pointer_cast<ZEIntroViewController>(navigation->topViewController());
    ASSERT_TRUE(third);
    EXPECT_NE(third, second);
    EXPECT_FALSE(second->isAskingForLocation()); // leaving the page ends the request

    // A counter and not a flag, so that a notification posted twice would fail the test.
    int finished = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kZEIntroViewControllerDidFinishNotification, nullptr, nullptr, [&](const platform::Notification&) { ++finished; });
    // The run loop is not drained between this press and the checks, so the notification, the
    // stored flag and the dismissal must all be done by the time the call returns.
    third->didPressGetStartedButton();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(ZEIntroViewController::hasShownIntro());
    EXPECT_FALSE(presenter->presentedViewController());
    platform::Storyboard::unregisterStoryboard("Intro");
}

// Each page on a phone standing and on its side, and in the pad's sheet: turned to landscape, Get
// started sat between the two messages. Every text keeps the room its lines need, and no button
// covers a text or another button.
TEST_F(ZEIntroViewControllerTest, NoButtonComesBetweenTheTextsAtAnySize)
{
    struct Case {
        UserInterfaceIdiom idiom;
        platform::Size size;
    } const cases[] = {
        {UserInterfaceIdiom::Phone, {320, 568}}, {UserInterfaceIdiom::Phone, {568, 320}}, {UserInterfaceIdiom::Phone, {320, 480}},
        {UserInterfaceIdiom::Phone, {480, 320}}, {UserInterfaceIdiom::Phone, {414, 736}}, {UserInterfaceIdiom::Phone, {736, 414}},
        {UserInterfaceIdiom::Pad, {540, 620}},
    };
    const char* const pages[] = {"ZEIntroPage1", "ZEIntroPage2", "ZEIntroPage3"};
    for (const Case& c : cases) {
        setDevice(c.idiom, "9.3");
        // The element type is std::string on purpose: the loop joins the name with suffixes,
        // "ZEIntroPage1" + "Title", which two character pointers could not do.
        for (const std::string page : pages) {
            SCOPED_TRACE(page + " at " + std::to_string(c.size.width) + " x " + std::to_string(c.size.height));
            auto intro = ZEIntroViewController::make({.titleKey = page + "Title", .message1Key = page + "Message1",
                .message2Key = page + "Message2", .backgroundPad = std::nullopt});
            const std::shared_ptr<platform::View>& root = intro->view();
            // The frame is set by hand, so the layout pass is requested and run at once; otherwise
            // the frames read below could belong to the earlier size.
            root->setFrame(platform::Rect(0, 0, c.size.width, c.size.height));
            root->setNeedsLayout();
            root->layoutIfNeeded();
            std::vector<std::pair<std::string, platform::Rect>> shown;
            for (const auto& [name, label] : {std::pair{"title", intro->titleLabel()}, std::pair{"message 1", intro->message1Label()},
                     std::pair{"message 2", intro->message2Label()}}) {
                // Measures the text at the width the label was given and requires at least that
                // height, so a label squeezed until its lines are cut off fails even if it
                // overlaps nothing.
                EXPECT_GE(label->frame().height(), label->sizeThatFits({label->frame().width(), 0}).height) << name;
                shown.emplace_back(name, label->frame());
            }
            for (const auto& [name, button] : {std::pair{"Back", intro->backButton()}, std::pair{"Next", intro->nextButton()},
                     std::pair{"Get started", intro->getStartedButton()}}) {
                // A hidden button covers nothing, so its frame is left out of the comparison.
                if (!button->isHidden())
                    shown.emplace_back(name, button->frame());
            }
            // Starting j after i tests each pair once and no rectangle against itself: three
            // labels and three visible buttons give 15 pairs.
            for (std::size_t i = 0; i < shown.size(); ++i) {
                EXPECT_TRUE(root->bounds().contains(shown[i].second)) << shown[i].first;
                for (std::size_t j = i + 1; j < shown.size(); ++j)
                    EXPECT_FALSE(shown[i].second.intersects(shown[j].second)) << shown[i].first << " and " << shown[j].first;
            }
        }
    }
}

} // namespace
