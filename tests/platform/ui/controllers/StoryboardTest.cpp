/*
 * Checks that a storyboard makes controllers from named scenes and that its segues prepare the
 * source and then show the destination. The fixture registers a storyboard of four scenes under
 * "Intro", with one segue kind for each way of showing: push, modal and custom. Pages and the
 * custom segue write to one journal, so the tests can compare the order of asking, preparing,
 * performing and appearing.
 */
#include "platform/ui/controllers/Storyboard.h"

#include "platform/core/Log.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Journal = std::vector<std::string>;

// Records the segue calls it gets, under its own name. It holds the journal by reference, so the
// journal must outlive each page.
class Page : public ViewController {
public:
    Page(std::string name, Journal& journal) : name_(std::move(name)), journal_(journal) {}
    bool shouldPerformSegueWithIdentifier(const std::string& identifier, const std::any&) override
    {
        journal_.push_back(name_ + " should " + identifier);
        return allow;
    }
    void prepareForSegue(StoryboardSegue& segue, const std::any& sender) override
    {
        // The pointer form of any_cast gives null for an empty sender or one of another type
        // instead of throwing. Only a std::string sender adds " from …" to the entry; a plain
        // string literal would not match.
        const auto* tag = std::any_cast<std::string>(&sender);
        // The cast to Page is unchecked and holds because each scene of the fixture's storyboard
        // makes a Page.
        journal_.push_back(name_ + " prepare " + segue.identifier() + " to " +
                           std::static_pointer_cast<Page>(segue.destinationViewController())->name_ +
                           (tag ? " from " + *tag : ""));
    }
    void viewDidAppear(bool) override { journal_.push_back(name_ + " didAppear"); }

    bool allow = true;
    const std::string& name() const { return name_; }

private:
    std::string name_;
    Journal& journal_;
};

class StoryboardTest : public ::testing::Test {
protected:
    StoryboardTest()
    {
        window->makeKeyAndVisible();
        // The factories run later, after the loop has ended. Copying the pointer is enough, since
        // it points to a string literal.
        for (const char* name : {"One", "Two", "Three", "Four"})
            intro->addScene(name, [this, name] { return ViewController::make<Page>(name, journal); });
        intro->setInitialScene("One");
        // "Next" is used by both One and Two, with different kinds and destinations, so an
        // identifier has meaning only together with its source scene.
        intro->addSegue("One", "Next", "Two", SegueKind::Show);
        intro->addSegue("One", "Help", "Three", SegueKind::Modal);
        intro->addSegue("Two", "Next", "Four", SegueKind::Custom, [this](StoryboardSegue& segue) {
            journal.push_back("custom " + segue.identifier());
            // Replaces the whole stack with the destination. The source must sit in a navigation
            // controller, since the pointer is used without a check.
            segue.sourceViewController()->navigationController()->setViewControllers({segue.destinationViewController()});
        });
        Storyboard::registerStoryboard(intro);
    }
    // The registration is found by name through static calls and would outlive the test, along
    // with factories that capture this fixture.
    ~StoryboardTest() override { Storyboard::unregisterStoryboard("Intro"); }

    std::shared_ptr<Page> top(const std::shared_ptr<NavigationController>& navigation)
    {
        return std::static_pointer_cast<Page>(navigation->topViewController());
    }

    Journal journal;
    std::shared_ptr<Storyboard> intro = Storyboard::make("Intro");
    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
    ScopedLogCapture logs;
};

TEST_F(StoryboardTest, ScenesAreMadeByIdentifierAndKnowTheirStoryboard)
{
    auto first = Storyboard::storyboardWithName("Intro")->instantiateInitialViewController();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::static_pointer_cast<Page>(first)->name(), "One");
    EXPECT_EQ(first->storyboard(), intro);
    EXPECT_EQ(first->storyboardIdentifier(), "One");
    auto again = intro->instantiateViewControllerWithIdentifier("One");
    EXPECT_NE(again, first); // a new controller each time

    EXPECT_EQ(intro->instantiateViewControllerWithIdentifier("Nowhere"), nullptr);
    EXPECT_EQ(Storyboard::storyboardWithName("Other"), nullptr);
    auto empty = Storyboard::make("Empty");
    EXPECT_EQ(empty->instantiateInitialViewController(), nullptr);
    // Three of the lookups above give null, but just two log lines are expected in all.
    EXPECT_EQ(logs.lines().size(), 2u);
}

TEST_F(StoryboardTest, SeguesPrepareOnTheSourceThenShowTheDestination)
{
    auto navigation = NavigationController::make(intro->instantiateInitialViewController());
    window->setRootViewController(navigation);
    // Keeps One alive for the last step, after the custom segue has dropped it from the stack.
    auto one = top(navigation);
    journal.clear();

    // Show pushes onto the navigation stack.
    EXPECT_TRUE(one->performSegueWithIdentifier("Next", std::string("button")));
    // There is no "should" entry: performing a segue directly does not ask the source first.
    EXPECT_EQ(journal, (Journal{"One prepare Next to Two from button", "Two didAppear"}));
    EXPECT_EQ(top(navigation)->name(), "Two");
    EXPECT_EQ(navigation->viewControllers().size(), 2u);

    // Custom runs the storyboard's own perform.
    journal.clear();
    // Two is on top now, so the same identifier runs its custom segue. With no sender, the entry
    // has no "from" part.
    EXPECT_TRUE(top(navigation)->performSegueWithIdentifier("Next"));
    EXPECT_EQ(journal, (Journal{"Two prepare Next to Four", "custom Next", "Four didAppear"}));
    EXPECT_EQ(navigation->viewControllers().size(), 1u);

    // Modal presents from the source.
    journal.clear();
    EXPECT_TRUE(one->performSegueWithIdentifier("Help"));
    ASSERT_NE(one->presentedViewController(), nullptr);
    EXPECT_EQ(std::static_pointer_cast<Page>(one->presentedViewController())->name(), "Three");
}

TEST_F(StoryboardTest, ShowWithoutNavigationPresentsModally)
{
    auto one = std::static_pointer_cast<Page>(intro->instantiateInitialViewController());
    window->setRootViewController(one);
    // One is the window's root itself, with no navigation stack to push onto, so the Show segue
    // falls back to presenting.
    EXPECT_TRUE(one->performSegueWithIdentifier("Next"));
    ASSERT_NE(one->presentedViewController(), nullptr);
    EXPECT_EQ(std::static_pointer_cast<Page>(one->presentedViewController())->name(), "Two");
}

TEST_F(StoryboardTest, TriggeredSeguesAskFirstAndUnknownSeguesFail)
{
    auto navigation = NavigationController::make(intro->instantiateInitialViewController());
    window->setRootViewController(navigation);
    auto one = top(navigation);
    one->allow = false;
    journal.clear();
    // A refusal stops the segue before prepareForSegue, so the journal holds only the question and
    // the stack keeps its one controller.
    EXPECT_FALSE(one->triggerSegueWithIdentifier("Next"));
    EXPECT_EQ(journal, (Journal{"One should Next"}));
    EXPECT_EQ(navigation->viewControllers().size(), 1u);

    one->allow = true;
    EXPECT_TRUE(one->triggerSegueWithIdentifier("Next"));
    EXPECT_EQ(navigation->viewControllers().size(), 2u);

    // A segue of another scene, or one from a controller made in code, does not exist.
    EXPECT_FALSE(one->performSegueWithIdentifier("Nowhere"));
    // This page comes straight from make, not from a scene, so it has no segues to find although
    // "Next" exists in the storyboard.
    EXPECT_FALSE(ViewController::make<Page>("Code", journal)->performSegueWithIdentifier("Next"));
    // One line for each of the two segues not found; the refused trigger is not expected to log.
    EXPECT_EQ(logs.lines().size(), 2u);
}

} // namespace
} // namespace platform
