/*
 * Drives swipe and tap recognizers with touches made through a Window and checks both what they
 * report and what the view under the finger hears. The views log their touch phases, so a test can
 * tell a touch that ended from one a recognizer took away. The later tests disturb a gesture
 * midway: the window goes, the recognizer is removed, or the action tears down its own view. Where
 * timing counts, a manual clock stands in for real time.
 */
#include "platform/ui/view/GestureRecognizer.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform {
namespace {

// Records the touch phases it hears.
class TouchLog : public View {
public:
    using View::View;
    // The log gets one entry for each call, whatever the number of touches in the set, and keeps
    // the order of arrival.
    void touchesBegan(const TouchSet&, const Event&) override { log.push_back("began"); }
    void touchesMoved(const TouchSet&, const Event&) override { log.push_back("moved"); }
    void touchesEnded(const TouchSet&, const Event&) override { log.push_back("ended"); }
    void touchesCancelled(const TouchSet&, const Event&) override { log.push_back("cancelled"); }
    std::vector<std::string> log;
};

// A container that toggles on a two-finger swipe, as the split screen's does; two children under
// the fingers.
class SwipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = Window::make(Rect(0, 0, 400, 300));
        container = makeView(Rect(0, 0, 400, 300));
        // The child covers the whole container, so touches land on it while the recognizer sits on
        // its parent.
        child = View::make<TouchLog>(Rect(0, 0, 400, 300));
        container->addSubview(child);
        window->addSubview(container);
        // Keeps the position in the container's coordinates, for the tests to check where the
        // swipe was made.
        swipe = SwipeGestureRecognizer::make([this](GestureRecognizer& r) {
            ++swipes;
            where = r.locationInView(container.get());
        });
        swipe->setNumberOfTouchesRequired(2);
        swipe->setDirection(SwipeDirectionLeft);
        container->addGestureRecognizer(swipe);
    }

    // Declared before the window and views, so it is in place before they are made and goes after
    // them.
    ScopedManualClock clock;
    std::shared_ptr<Window> window;
    std::shared_ptr<View> container;
    std::shared_ptr<TouchLog> child;
    std::shared_ptr<SwipeGestureRecognizer> swipe;
    int swipes = 0;
    Point where;
};

TEST_F(SwipeTest, RecognisesOnlyTheStrokeItWasSetFor)
{
    struct Case {
        const char* what;
        int fingers;
        Size offset;
        int expected;
    };
    const Case cases[] = {
        {"two fingers to the left", 2, {-120, 0}, 1},
        {"one finger to the left", 1, {-120, 0}, 0},
        {"three fingers to the left", 3, {-120, 0}, 0},
        {"two fingers to the right", 2, {120, 0}, 0},
        {"two fingers, too short", 2, {-30, 0}, 0},
        {"two fingers, mostly downwards", 2, {-60, 100}, 0},
        {"two fingers, slightly slanted", 2, {-120, 40}, 1},
    };
    for (const Case& c : cases) {
        // Each stroke is counted from zero, so a wrong result in one case does not spoil the next.
        swipes = 0;
        window->swipe({300, 100}, c.offset, c.fingers);
        EXPECT_EQ(swipes, c.expected) << c.what;
    }

    // Re-aimed, as the container does after each toggle.
    swipe->setDirection(SwipeDirectionRight);
    swipes = 0;
    window->swipe({100, 100}, {120, 0}, 2);
    EXPECT_EQ(swipes, 1);
    // The directions are flags that can be combined. The count is not reset here, so this leftward
    // stroke brings it to 2.
    swipe->setDirection(SwipeDirectionRight | SwipeDirectionLeft);
    window->swipe({300, 100}, {-120, 0}, 2);
    EXPECT_EQ(swipes, 2) << "either way when both are allowed";
}

TEST_F(SwipeTest, TakesTheTouchesFromTheViewOnceRecognised)
{
    window->swipe({300, 100}, {-120, 0}, 2);
    // Stops here if nothing was recognised, because the position checked next is set by the
    // action.
    ASSERT_EQ(swipes, 1);
    // Made halfway through the stroke, once both fingers had gone 60 points: their centroid then.
    EXPECT_NEAR(where.x, 240, 1e-9);
    // The mean of two fingers held 20 points apart, at y 100 and 120. For x it is 300 less the 60
    // points travelled.
    EXPECT_NEAR(where.y, 110, 1e-9);
    // Each finger began, moved until the swipe was made, then was cancelled instead of ended.
    EXPECT_EQ(std::count(child->log.begin(), child->log.end(), "began"), 2);
    EXPECT_EQ(std::count(child->log.begin(), child->log.end(), "cancelled"), 2);
    EXPECT_EQ(std::count(child->log.begin(), child->log.end(), "ended"), 0);

    child->log.clear();
    // The recognizer still fires with this off, but the view keeps its touches and hears both of
    // them end.
    swipe->setCancelsTouchesInView(false);
    window->swipe({300, 100}, {-120, 0}, 2);
    EXPECT_EQ(swipes, 2);
    EXPECT_EQ(std::count(child->log.begin(), child->log.end(), "ended"), 2);

    child->log.clear();
    // A disabled recognizer leaves the count at 2 and the touches with the view.
    swipe->setEnabled(false);
    window->swipe({300, 100}, {-120, 0}, 2);
    EXPECT_EQ(swipes, 2) << "disabled";
    EXPECT_EQ(std::count(child->log.begin(), child->log.end(), "ended"), 2);
}

TEST_F(SwipeTest, ASlowStrokeIsNoSwipe)
{
    // The stroke is made by hand, because the clock has to move on between the fingers going down
    // and their first move. Apart from that it goes the same 120 points to the left that pass as a
    // swipe elsewhere.
    int a = window->touchDown({300, 100});
    int b = window->touchDown({300, 120});
    clock->advance(SwipeGestureRecognizer::kMaximumDuration + 0.1);
    window->touchMove(a, {180, 100});
    window->touchMove(b, {180, 120});
    window->touchUp(a, {180, 100});
    window->touchUp(b, {180, 120});
    EXPECT_EQ(swipes, 0);
    // The failure can still be read after both fingers have lifted, and yet the next stroke is
    // recognised.
    EXPECT_EQ(swipe->state(), GestureRecognizerState::Failed);
    window->swipe({300, 100}, {-120, 0}, 2);
    EXPECT_EQ(swipes, 1) << "the next gesture starts afresh";
}

TEST(TapGestureTest, TapsOnTheViewButNotOnAControlInsideIt)
{
    ScopedManualClock clock;
    auto window = Window::make(Rect(0, 0, 200, 200));
    auto overlay = View::make<TouchLog>(Rect(0, 0, 200, 200));
    auto button = View::make<Control>(Rect(50, 50, 40, 20));
    overlay->addSubview(button);
    window->addSubview(overlay);
    int taps = 0;
    int presses = 0;
    // Captures the overlay by reference. A copied pointer would make the overlay and its
    // recognizer keep each other alive.
    auto tap = TapGestureRecognizer::make([&](GestureRecognizer& r) {
        ++taps;
        EXPECT_EQ(r.view(), overlay);
        EXPECT_EQ(r.state(), GestureRecognizerState::Ended);
    });
    overlay->addGestureRecognizer(tap);
    button->addAction([&](Control&) { ++presses; }, ControlEventTouchUpInside);

    window->tap({10, 10});
    EXPECT_EQ(taps, 1);
    // Recognising the tap takes the touch from the view, which hears a cancel where the end would
    // have been.
    EXPECT_EQ(overlay->log, (std::vector<std::string>{"began", "cancelled"}));

    int id = window->touchDown({10, 10});
    // The finger moves 30 points before it lifts at the new place.
    window->touchMove(id, {40, 10});
    window->touchUp(id, {40, 10});
    EXPECT_EQ(taps, 1) << "a finger that travels is no tap";

    // Inside the button, which spans x 50 to 90 and y 50 to 70. The touch also lies within the
    // overlay, yet its tap recognizer stays out of it.
    window->tap({60, 60});
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(taps, 1) << "the button keeps its own tap";

    auto doubleTap = TapGestureRecognizer::make();
    int doubles = 0;
    doubleTap->addTarget([&](GestureRecognizer&) { ++doubles; });
    doubleTap->setNumberOfTapsRequired(2);
    overlay->addGestureRecognizer(doubleTap);
    clock->advance(1);
    window->tap({150, 150});
    EXPECT_EQ(doubles, 0);
    // The second tap follows 0.1 seconds later and one point to the side, close enough in both to
    // complete the pair.
    clock->advance(0.1);
    window->tap({151, 150});
    EXPECT_EQ(doubles, 1);

    // Moving a recognizer to another view takes it off the first.
    auto other = makeView(Rect(0, 0, 10, 10));
    // No removal comes first: adding it here must be enough to take it off the overlay's list and
    // change its view().
    other->addGestureRecognizer(tap);
    EXPECT_TRUE(std::find(overlay->gestureRecognizers().begin(), overlay->gestureRecognizers().end(), tap) ==
                overlay->gestureRecognizers().end());
    EXPECT_EQ(tap->view(), other);
    other->removeGestureRecognizer(tap);
    EXPECT_EQ(tap->view(), nullptr);
}

TEST(TapGestureTest, AWindowGoneMidTouchDoesNotLeaveTheRecognizerStuck)
{
    // Made outside the inner block, so that the view and its recognizer outlive the first window.
    auto overlay = makeView(Rect(0, 0, 100, 100));
    int taps = 0;
    overlay->addGestureRecognizer(TapGestureRecognizer::make([&](GestureRecognizer&) { ++taps; }));
    {
        auto first = Window::make(Rect(0, 0, 100, 100));
        first->addSubview(overlay);
        // The touch's id is dropped, as no move or lift will follow.
        first->touchDown({50, 50});
        overlay->removeFromSuperview();
    } // the window and its touch go away without the finger lifting
    auto second = Window::make(Rect(0, 0, 100, 100));
    second->addSubview(overlay);
    // A recognizer still waiting for the lost touch would miss this tap.
    second->tap({50, 50});
    EXPECT_EQ(taps, 1);
}

TEST(TapGestureTest, AnActionMayRemoveItsOwnViewAndRecognizer)
{
    auto window = Window::make(Rect(0, 0, 100, 100));
    auto overlay = makeView(Rect(0, 0, 100, 100));
    window->addSubview(overlay);
    std::weak_ptr<View> watched = overlay;
    std::weak_ptr<TapGestureRecognizer> weakTap;
    {
        auto tap = TapGestureRecognizer::make([&](GestureRecognizer& r) {
            // A strong reference for the length of the action, so the view can't vanish between
            // the calls that take it apart.
            auto v = r.view();
            v->setHidden(true);
            // The action reaches its recognizer through a weak pointer. A strong one held in the
            // action would be a cycle, with the recognizer owning a function that owns the
            // recognizer.
            v->removeGestureRecognizer(weakTap.lock());
            v->removeFromSuperview();
        });
        weakTap = tap;
        overlay->addGestureRecognizer(tap);
    }
    // From here on the window's list of subviews keeps the overlay alive, so removing it in the
    // action lets it go.
    overlay.reset();
    window->tap({50, 50});
    EXPECT_TRUE(watched.expired()) << "the tutorial overlay is gone";
    EXPECT_TRUE(window->subviews().empty());
    window->tap({50, 50}); // nothing left to hit
}

TEST(TapGestureTest, AnActionThatCancelsEveryTouchLeavesTheViewOneCancel)
{
    auto window = Window::make(Rect(0, 0, 100, 100));
    auto overlay = View::make<TouchLog>(Rect(0, 0, 100, 100));
    window->addSubview(overlay);
    // The touch is now cancelled from two sides, by the action's call and by the tap being
    // recognised. The view must not hear of it twice.
    overlay->addGestureRecognizer(TapGestureRecognizer::make([&](GestureRecognizer&) { window->cancelAllTouches(); }));
    window->tap({50, 50});
    EXPECT_EQ(overlay->log, (std::vector<std::string>{"began", "cancelled"}));
}

TEST(TapGestureTest, ARecognizerTakenOffItsViewMidTouchDoesNotFire)
{
    auto window = Window::make(Rect(0, 0, 100, 100));
    auto overlay = View::make<TouchLog>(Rect(0, 0, 100, 100));
    window->addSubview(overlay);
    int taps = 0;
    auto tap = TapGestureRecognizer::make([&](GestureRecognizer& r) {
        ++taps;
        EXPECT_NE(r.view(), nullptr);
    });
    overlay->addGestureRecognizer(tap);
    int id = window->touchDown({50, 50});
    // The recognizer has seen the touch begin but is gone when the finger lifts, so the touch runs
    // to its normal end in the view.
    overlay->removeGestureRecognizer(tap);
    window->touchUp(id, {50, 50});
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(overlay->log, (std::vector<std::string>{"began", "ended"})) << "the view keeps its touch";
}

} // namespace
} // namespace platform
