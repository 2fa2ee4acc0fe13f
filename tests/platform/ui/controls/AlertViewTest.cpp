/*
 * Drives an alert through creation, showing, tapping and dismissal, and checks the result mainly
 * through a delegate that turns callbacks into strings. The fixture gives each test a fresh
 * delegate with an empty log, so tests compare whole logs or fixed positions in them. An alert
 * must be shown before a tap counts, and a tap runs the click callback first and the dismissal
 * after it. Window-based tests send touches by coordinates worked out from the alert's frame,
 * while the others call the alert directly. The list of visible alerts is reached through the
 * class, not the fixture, so tests dismiss what they show.
 */
#include "platform/ui/controls/AlertView.h"

#include "platform/core/Log.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform {
namespace {

// Logs one string per callback, in call order. The two dismissal entries also sample the alert's
// state at that moment, so a log comparison checks when the state changes as well as which
// callbacks ran.
class RecordingAlertViewDelegate : public AlertViewDelegate {
public:
    void clickedButtonAtIndex(AlertView&, int index) override { log.push_back(strCat("clicked ", index)); }
    void willPresentAlertView(AlertView&) override { log.push_back("willPresent"); }
    void didPresentAlertView(AlertView&) override { log.push_back("didPresent"); }
    void willDismissWithButtonIndex(AlertView& alert, int index) override
    {
        // Sampled inside the callback: the tests expect "visible" here, meaning the alert is still
        // up when told it will go.
        log.push_back(strCat("willDismiss ", index, alert.isVisible() ? " visible" : " hidden"));
    }
    void didDismissWithButtonIndex(AlertView& alert, int index) override
    {
        // "detached" means the alert has already left its superview by the time this callback
        // runs.
        log.push_back(strCat("didDismiss ", index, alert.superview() ? " attached" : " detached"));
    }
    std::vector<std::string> log;
};

class AlertViewTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingAlertViewDelegate> delegate = std::make_shared<RecordingAlertViewDelegate>();
    ScopedLogCapture logs;
};

TEST_F(AlertViewTest, IndexesCancelFirstThenOthersInOrder)
{
    // The cancel title takes index 0 and the others follow, so Retry is 1 and Settings is 2.
    // Adding "More" below returns 3, which makes 4 the first index past the end; it and -1 both
    // yield an empty title.
    auto alert = AlertView::make("Title", "Message", delegate, "Cancel", {"Retry", "Settings"});
    EXPECT_EQ(alert->numberOfButtons(), 3);
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(2), "Settings");
    EXPECT_EQ(alert->addButtonWithTitle("More"), 3);
    EXPECT_EQ(alert->buttonTitleAtIndex(4), "");
    EXPECT_EQ(alert->buttonTitleAtIndex(-1), "");

    // An empty cancel title creates no button, so nothing is reserved at index 0: "OK" moves there
    // and the cancel index becomes -1.
    auto noCancel = AlertView::make("Title", "", delegate, "", {"OK"});
    EXPECT_EQ(noCancel->cancelButtonIndex(), -1);
    EXPECT_EQ(noCancel->firstOtherButtonIndex(), 0);
    auto cancelOnly = AlertView::make("Title", "", delegate, "Close");
    EXPECT_EQ(cancelOnly->firstOtherButtonIndex(), -1);
}

TEST_F(AlertViewTest, TapReachesDelegateThenDismissesInPlatformOrder)
{
    auto alert = AlertView::make("Download failed", "Try again?", delegate, "Cancel", {"Retry"});
    // A weak pointer watches the alert's lifetime without extending it, so the last check can tell
    // whether dismissal dropped the remaining owner.
    std::weak_ptr<AlertView> watch = alert;
    alert->show();
    alert.reset(); // the visible-alert list keeps it alive
    // This has to be an ASSERT, because the next line indexes element 0 and would read past the
    // end of an empty list.
    ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);
    EXPECT_TRUE(AlertView::visibleAlerts()[0]->tapButton(1));
    // The click comes before either dismissal callback, so a delegate can act on the choice while
    // the alert is still up.
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"willPresent", "didPresent", "clicked 1", "willDismiss 1 visible",
                                                       "didDismiss 1 detached"}));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    EXPECT_TRUE(watch.expired());
}

TEST_F(AlertViewTest, IgnoresTapsOutsideButtonsOrWhenNotShown)
{
    auto alert = AlertView::make("Title", "Message", delegate, "Cancel", {"Retry"});
    EXPECT_FALSE(alert->tapButton(0)); // not shown
    alert->show();
    alert->show(); // once only
    // With two buttons the valid indexes are 0 and 1, so 2 and -1 probe just past each end.
    // Neither may log a click or start a dismissal.
    EXPECT_FALSE(alert->tapButton(2));
    EXPECT_FALSE(alert->tapButton(-1));
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"willPresent", "didPresent"}));
    alert->dismissWithClickedButtonIndex(0);
    EXPECT_EQ(delegate->log.back(), "didDismiss 0 detached");
    // The four entries are willPresent, didPresent, willDismiss and didDismiss. Dismissing from
    // code skips "clicked", which is reserved for taps.
    EXPECT_EQ(delegate->log.size(), 4u); // no click callback
    EXPECT_FALSE(alert->isVisible());
}

TEST_F(AlertViewTest, DelegateDismissingFromClickDoesNotDismissTwice)
{
    // Dismisses the alert from inside the click callback, while tapButton is still running.
    // tapButton goes on to dismiss after that callback, so the second dismissal must find the
    // alert already gone and do nothing.
    class Dismisser : public RecordingAlertViewDelegate {
        void clickedButtonAtIndex(AlertView& alert, int index) override
        {
            RecordingAlertViewDelegate::clickedButtonAtIndex(alert, index);
            alert.dismissWithClickedButtonIndex(index);
        }
    };
    auto dismisser = std::make_shared<Dismisser>();
    auto alert = AlertView::make("Title", "", dismisser, "OK");
    alert->show();
    alert->tapButton(0);
    // Counting the matching entries, rather than looking at the last one, is what exposes a
    // repeated dismissal.
    EXPECT_EQ(std::count(dismisser->log.begin(), dismisser->log.end(), "didDismiss 0 detached"), 1);
}

TEST_F(AlertViewTest, TouchesOnTheWindowPickTheButtonUnderTheFinger)
{
    auto window = Window::make(Rect(0, 0, 320, 480));
    window->makeKeyAndVisible();
    struct Case {
        std::vector<std::string> others;
        int target;
    };
    // Two buttons sit side by side; three or more are stacked with the cancel button last.
    for (const Case& c : {Case{{"Retry"}, 0}, Case{{"Retry"}, 1}, Case{{"One", "Two"}, 0}, Case{{"One", "Two"}, 2}}) {
        // The cases share one delegate. Clearing puts willPresent at 0 and didPresent at 1 again,
        // so the click is found at index 2 for each case.
        delegate->log.clear();
        auto alert = AlertView::make("Title", "A message that is long enough to wrap onto a second line", delegate,
                                     "Cancel", c.others);
        alert->show();
        // The frame is used below as window coordinates, which holds only while the window itself
        // is the superview.
        ASSERT_EQ(alert->superview(), window);
        const Rect frame = alert->frame();
        const int count = alert->numberOfButtons();
        Point target;
        if (count == 2) {
            // Each button spans half the width, so target 0 is aimed at 0.25 of it and target 1 at
            // 0.75. The 22 points up from the bottom are the middle of a 44-point row.
            target = {frame.minX() + frame.width() * (c.target + 0.5) / 2, frame.maxY() - 22};
        } else {
            // Rows count from the top. With three buttons, cancel (0) maps to row 2 and target 2
            // to row 1; the latter is tapped at maxY - 2 * 44 + 22, which is 66 points above the
            // bottom edge.
            const int row = c.target == 0 ? count - 1 : c.target - 1;
            target = {frame.midX(), frame.maxY() - (count - row) * 44 + 22};
        }
        window->tap(target);
        EXPECT_EQ(delegate->log.at(2), strCat("clicked ", c.target)) << count << " buttons";
        EXPECT_EQ(alert->superview(), nullptr);
    }
    // A tap on the text hits no button.
    auto alert = AlertView::make("Title", "Message", delegate, "Cancel");
    alert->show();
    window->tap({alert->frame().midX(), alert->frame().minY() + 10});
    EXPECT_TRUE(alert->isVisible());
    // The visible list holds a shown alert alive, so without this it would outlast the test and
    // could be counted by a later one in the same process.
    alert->dismissWithClickedButtonIndex(0);
}

// The shade under the newest alert takes every touch that lands outside that alert: nothing beneath
// answers a tap or a swipe, not even an older alert's button. Once the alerts are answered, the same
// touches reach what they land on.
TEST_F(AlertViewTest, TheShadeTakesEveryTouchBeneathTheNewestAlert)
{
    auto window = Window::make(Rect(0, 0, 320, 480));
    window->makeKeyAndVisible();
    int taps = 0;
    auto button = Button::make(ButtonType::System);
    button->setFrame(Rect(10, 10, 120, 44));
    button->addAction([&](Control&) { ++taps; }, ControlEventTouchUpInside);
    window->addSubview(button);
    // The centre of the button: 10 + 120 / 2 by 10 + 44 / 2.
    const Point onButton{70, 32};

    // The older alert is the taller: its stacked buttons reach below the newer one.
    auto older = AlertView::make("Download failed", "A message long enough to wrap onto a second line, and then a third one too",
                                 delegate, "Cancel", {"One", "Two"});
    // A delegate of its own keeps the newer alert's callbacks out of the older one's log, which is
    // compared exactly below.
    auto newerDelegate = std::make_shared<RecordingAlertViewDelegate>();
    auto newer = AlertView::make("No forecast", "", newerDelegate, "Close");
    older->show();
    newer->show();
    const Point onOlderCancel{older->frame().midX(), older->frame().maxY() - 22};
    // If the newer alert covered this point, the tap would land on that alert and say nothing
    // about its shade, so the test stops here.
    ASSERT_FALSE(newer->frame().contains(onOlderCancel));

    window->tap(onButton);
    window->swipe(onButton, Size{30, 0});
    window->tap(onOlderCancel);
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"willPresent", "didPresent"}));
    // The list runs from oldest to newest, and the blocked touches have dismissed neither alert.
    EXPECT_EQ(AlertView::visibleAlerts(), (std::vector<std::shared_ptr<AlertView>>{older, newer}));

    // Answered, the newer alert takes its shade with it: the older one's button answers.
    newer->tapButton(0);
    // The older alert is still up with its own shade, so the window's button stays out of reach
    // until that one is answered too.
    window->tap(onButton);
    EXPECT_EQ(taps, 0);
    window->tap(onOlderCancel);
    EXPECT_EQ(delegate->log.at(2), "clicked 0");
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    window->tap(onButton);
    EXPECT_EQ(taps, 1);
}

TEST_F(AlertViewTest, DrawsItsTextIntoTheWindowSnapshot)
{
    auto window = Window::make(Rect(0, 0, 320, 480));
    window->setBackgroundColor(Color::fromWhite(0.2));
    window->makeKeyAndVisible();
    auto alert = AlertView::make("Title", "Message", delegate, "Cancel", {"Retry"});
    alert->show();
    EXPECT_NE(describeViewTree(*window).find("AlertView"), std::string::npos);
    Image image = window->snapshot(1);
    // At scale 1 a pixel matches a point: 160 is the middle of the 320-point window, and 5 rows
    // below the alert's top edge lies inside its box. The background is 0.2 grey, so a red value
    // above 0.9 cannot come from the window.
    const Color centre = image.pixel(160, static_cast<int>(alert->frame().minY()) + 5);
    EXPECT_GT(centre.red, 0.9); // the alert's light box over the dark window
    alert->dismissWithClickedButtonIndex(0);
}

} // namespace
} // namespace platform
