/*
 * Presents alerts and action sheets from a host controller in a 320 by 480 window and works them
 * with simulated taps. The host's appearance callbacks and the action handlers write to one shared
 * journal, so its order shows what happened when. Button positions are read in window coordinates
 * after a layout pass. Presenting and dismissing take effect within the call here, even when
 * animated, so the tests check results without waiting.
 */
#include "platform/ui/AlertController.h"

#include "platform/core/Log.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Journal = std::vector<std::string>;

class Host : public ViewController {
public:
    explicit Host(Journal& journal) : journal_(journal) {}
    void viewWillDisappear(bool) override { journal_.push_back("host willDisappear"); }
    void viewWillAppear(bool) override { journal_.push_back("host willAppear"); }

private:
    // A reference, not a copy: the journal has to outlive the host. The fixture ensures this by
    // declaring it first.
    Journal& journal_;
};

class AlertControllerTest : public ::testing::Test {
protected:
    AlertControllerTest()
    {
        window->makeKeyAndVisible();
        window->setRootViewController(host);
        // Showing the window and setting its root can make the host report that it appears; those
        // lines are not part of a test.
        journal.clear();
    }

    std::shared_ptr<AlertAction> action(const std::string& title, AlertActionStyle style)
    {
        return AlertAction::make(title, style, [this](AlertAction& a) {
            // Looks at the host at the moment the handler runs, so the entry tells whether the
            // alert was already gone. Tapping Retry should give "Retry after dismissal".
            journal.push_back(a.title() + (host->presentedViewController() ? " while presented" : " after dismissal"));
        });
    }
    // Taps the middle of action `index`'s button as a finger would.
    void tapAction(AlertController& alert, size_t index)
    {
        // Buttons have no final frames before layout, and a tap computed earlier could miss.
        window->layoutIfNeeded();
        std::shared_ptr<Button> button = alert.buttonForAction(index);
        // A fatal assertion in a helper returns from the helper alone; the test itself carries on.
        ASSERT_NE(button, nullptr);
        // A null target converts to window coordinates, which tap() expects.
        const Rect frame = button->convertRectToView(button->bounds(), nullptr);
        window->tap({frame.midX(), frame.midY()});
    }
    // Needs a valid index and a layout pass beforehand, since it neither checks the button nor
    // lays out the window.
    Rect frameOf(AlertController& alert, size_t index)
    {
        std::shared_ptr<Button> button = alert.buttonForAction(index);
        return button->convertRectToView(button->bounds(), nullptr);
    }

    Journal journal;
    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
    std::shared_ptr<Host> host = ViewController::make<Host>(journal);
    ScopedLogCapture logs;
};

TEST_F(AlertControllerTest, TappedActionDismissesThenReachesItsHandler)
{
    auto alert = AlertController::make("Download failed", "Try again?", AlertControllerStyle::Alert);
    alert->addAction(action("Cancel", AlertActionStyle::Cancel));
    alert->addAction(action("Retry", AlertActionStyle::Default));
    host->presentViewController(alert, true);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_TRUE(alert->view()->isDescendantOfView(*window));

    // Index 1 is Retry: indexes follow the order of addAction(), not the places on screen.
    tapAction(*alert, 1);
    // The presenter stays on screen under an alert, so it hears nothing.
    EXPECT_EQ(journal, (Journal{"Retry after dismissal"}));
    EXPECT_EQ(host->presentedViewController(), nullptr);
    EXPECT_FALSE(alert->view()->isDescendantOfView(*window));
    EXPECT_FALSE(alert->isVisible());
}

TEST_F(AlertControllerTest, ButtonsArePlacedByStyleAndCount)
{
    struct Case {
        const char* name;
        AlertControllerStyle style;
        std::vector<AlertActionStyle> actions;
        // The action indexes from top to bottom (left to right for a row).
        std::vector<size_t> order;
        bool row;
    };
    using S = AlertActionStyle;
    // In the stacked case Cancel is added first, as index 0, yet {1, 2, 0} puts it at the bottom.
    // In the row case Cancel is index 1, and {1, 0} puts it on the left.
    const Case cases[] = {
        {"two in a row, cancel left", AlertControllerStyle::Alert, {S::Default, S::Cancel}, {1, 0}, true},
        {"three stacked, cancel last", AlertControllerStyle::Alert, {S::Cancel, S::Default, S::Destructive}, {1, 2, 0}, false},
        {"sheet with cancel below", AlertControllerStyle::ActionSheet, {S::Cancel, S::Destructive}, {1, 0}, false},
        {"one alone", AlertControllerStyle::Alert, {S::Default}, {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto alert = AlertController::make("Title", "Message", c.style);
        for (size_t i = 0; i < c.actions.size(); ++i)
            alert->addAction(action(std::to_string(i), c.actions[i]));
        host->presentViewController(alert, false);
        window->layoutIfNeeded();
        // Compares neighbours, so it starts at the second entry. An alert with one button has no
        // pair and is tested just by the window check further down.
        for (size_t i = 1; i < c.order.size(); ++i) {
            const Rect before = frameOf(*alert, c.order[i - 1]);
            const Rect after = frameOf(*alert, c.order[i]);
            if (c.row) {
                EXPECT_EQ(before.minY(), after.minY());
                // Edges may touch but not overlap; the same goes for stacked buttons.
                EXPECT_LE(before.maxX(), after.minX());
            } else {
                EXPECT_LE(before.maxY(), after.minY());
            }
        }
        if (c.style == AlertControllerStyle::ActionSheet) {
            // The lowest button of a sheet ends 8 points above the bottom of the 480-point window,
            // with half a point allowed for rounding.
            EXPECT_NEAR(frameOf(*alert, c.order.back()).maxY(), 480 - 8, 0.5);
        }
        // Each button lies inside the window, where a finger can reach it.
        for (size_t i = 0; i < c.actions.size(); ++i)
            EXPECT_TRUE(window->bounds().contains(frameOf(*alert, i)));
        // The host has to be free again before the next case presents its own alert.
        host->dismissViewController(false);
    }
}

TEST_F(AlertControllerTest, DisabledActionsAndTouchesOutsideButtonsDoNothing)
{
    auto alert = AlertController::make("Title", "", AlertControllerStyle::Alert);
    auto save = action("Save", AlertActionStyle::Default);
    save->setEnabled(false);
    alert->addAction(save);
    alert->addAction(action("Cancel", AlertActionStyle::Cancel));
    host->presentViewController(alert, false);

    // Touches the disabled Save button. Its handler must not run and the alert must stay up, as
    // the two checks below show.
    tapAction(*alert, 0);
    window->tap({5, 5}); // the dimmed backdrop
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(host->presentedViewController(), alert);

    // Shows that the ignored touches did not leave the alert stuck.
    tapAction(*alert, 1);
    EXPECT_EQ(journal, (Journal{"Cancel after dismissal"}));
}

TEST_F(AlertControllerTest, OnlyOneCancelAction)
{
    auto alert = AlertController::make("Title", "Message", AlertControllerStyle::ActionSheet);
    EXPECT_TRUE(alert->addAction(action("Cancel", AlertActionStyle::Cancel)));
    // A second Cancel is refused and logged, and the first one stays. Callers learn of the refusal
    // from the returned bool.
    EXPECT_FALSE(alert->addAction(action("Close", AlertActionStyle::Cancel)));
    EXPECT_FALSE(alert->addAction(nullptr));
    EXPECT_EQ(alert->actions().size(), 1u);
    EXPECT_TRUE(logs.contains("only have one action with a style of Cancel"));
}

TEST_F(AlertControllerTest, HandlerMayPresentAnotherAlertFromTheSamePresenter)
{
    // Made first because the handler below captures it; the captured pointer also keeps it alive
    // until it is presented.
    auto second = AlertController::make("Second", "", AlertControllerStyle::Alert);
    auto first = AlertController::make("First", "", AlertControllerStyle::Alert);
    first->addAction(AlertAction::make("Next", AlertActionStyle::Default,
                                       [this, second](AlertAction&) { host->presentViewController(second, true); }));
    host->presentViewController(first, true);
    // Works because the first alert is dismissed before its handler runs, which leaves the host
    // free to present the second.
    tapAction(*first, 0);
    EXPECT_EQ(host->presentedViewController(), second);
    // An empty log shows that the second presentation drew no complaint.
    EXPECT_TRUE(logs.lines().empty());
}

} // namespace
} // namespace platform
