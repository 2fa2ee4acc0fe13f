/*
 * Checks the basic controls by their observable results: actions sent, sizes reported, and pixels
 * drawn. The fixture supplies a key, visible window, and the button and switch are added to it so
 * that simulated touches reach them by coordinates. Label, spinner and image view tests work on
 * the view alone and read its properties or a snapshot. Callbacks append to local lists or
 * counters, which carry over from step to step within a test, so later expectations include
 * earlier touches.
 */
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/Switch.h"

#include "platform/core/Log.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// A target object for member-function actions. Putting the sender's tag in the entry shows which
// control made the call.
class Recorder {
public:
    void tapped(Control& control) { events.push_back(strCat("tapped ", control.tag())); }
    std::vector<std::string> events;
};

class ControlsTest : public ::testing::Test {
protected:
    // Members with default initialisers are built before this body runs, so the window already
    // exists here although it is declared further down.
    ControlsTest() { window->makeKeyAndVisible(); }
    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
    ScopedLogCapture logs;
};

TEST_F(ControlsTest, ButtonSendsTouchEventsToLiveTargetsOnly)
{
    auto button = Button::make(ButtonType::System);
    button->setFrame(Rect(20, 20, 100, 44));
    button->setTag(7);
    window->addSubview(button);
    auto recorder = std::make_shared<Recorder>();
    button->addTarget(recorder, &Recorder::tapped, ControlEventTouchUpInside);
    std::vector<std::string> seen;
    // Reads the highlight inside the action, which shows that the button is highlighted before its
    // touch-down actions run.
    button->addAction([&](Control& c) { seen.push_back(c.isHighlighted() ? "down highlighted" : "down"); },
                      ControlEventTouchDown);
    button->addAction([&](Control&) { seen.emplace_back("up outside"); }, ControlEventTouchUpOutside);
    button->addAction([&](Control&) { seen.emplace_back("exit"); }, ControlEventTouchDragExit);

    // The centre of the button: 20 + 100 / 2 by 20 + 44 / 2.
    window->tap({70, 42});
    EXPECT_EQ(recorder->events, std::vector<std::string>{"tapped 7"});
    EXPECT_FALSE(button->isHighlighted());

    // Dragging past the margin leaves the control: no tap, "up outside".
    const int touch = window->touchDown({70, 42});
    // The move alone ends the highlight and sends the exit event; the finger is still down when
    // the highlight is checked.
    window->touchMove(touch, {300, 400});
    EXPECT_FALSE(button->isHighlighted());
    window->touchUp(touch, {300, 400});
    EXPECT_EQ(recorder->events.size(), 1u);
    // The list was never cleared: the first "down highlighted" belongs to the earlier tap, and the
    // other three entries to the drag.
    EXPECT_EQ(seen, (std::vector<std::string>{"down highlighted", "down highlighted", "exit", "up outside"}));

    // A gone target is skipped; removing a target stops its calls.
    auto other = std::make_shared<Recorder>();
    button->addTarget(other, &Recorder::tapped, ControlEventTouchUpInside);
    // Drops the last owner while the target is still registered. The button does not keep its
    // targets alive, so the next tap has to pass over this entry and still reach the other target.
    recorder.reset();
    window->tap({70, 42});
    EXPECT_EQ(other->events.size(), 1u);
    button->removeTarget(other.get());
    window->tap({70, 42});
    EXPECT_EQ(other->events.size(), 1u);
    // The expired recorder was never removed explicitly, yet its registration no longer counts
    // towards the event mask either.
    EXPECT_EQ(button->allControlEvents() & ControlEventTouchUpInside, 0u);

    // A disabled button takes no touches.
    auto again = std::make_shared<Recorder>();
    button->addTarget(again, &Recorder::tapped, ControlEventTouchUpInside);
    button->setEnabled(false);
    window->tap({70, 42});
    EXPECT_TRUE(again->events.empty());
    // Equality with the single flag also rules out a leftover highlighted bit from the tap.
    EXPECT_EQ(button->state(), unsigned{ControlStateDisabled});
}

TEST_F(ControlsTest, ButtonFallsBackToTheNormalStatesTitle)
{
    auto button = Button::make();
    button->setTitle("Normal", ControlStateNormal);
    button->setTitle("Pressed", ControlStateHighlighted);
    button->setTitle("Off", ControlStateDisabled);
    // Nothing is set for Selected or for any combination. Selected alone therefore falls back to
    // "Normal", while a combined state uses the title of the part that has one: Selected with
    // Highlighted gives "Pressed", and Disabled with Selected gives "Off".
    struct Case {
        unsigned state;
        const char* title;
    } cases[] = {{ControlStateNormal, "Normal"},
                 {ControlStateHighlighted, "Pressed"},
                 {ControlStateSelected, "Normal"},
                 {ControlStateSelected | ControlStateHighlighted, "Pressed"},
                 {ControlStateDisabled | ControlStateSelected, "Off"}};
    for (const Case& c : cases)
        EXPECT_EQ(button->titleForState(c.state), c.title) << c.state;
    // The current title and the accessibility label follow the live state, not just the normal
    // title.
    button->setHighlighted(true);
    EXPECT_EQ(button->currentTitle(), "Pressed");
    EXPECT_EQ(button->accessibilityLabel(), "Pressed");
    EXPECT_GT(button->intrinsicContentSize().width, 0);
}

TEST_F(ControlsTest, SwitchTogglesOnTapButNotFromCode)
{
    auto toggle = Switch::make(Rect(10, 10, 200, 200));
    // The switch keeps the origin it was given but replaces the 200 by 200 size with its fixed
    // one. The tap at (30, 25) lies within the resulting 10..61 by 10..41 area.
    EXPECT_EQ(toggle->frame().size, (Size{51, 31}));
    window->addSubview(toggle);
    int changes = 0;
    toggle->addAction([&](Control&) { ++changes; }, ControlEventValueChanged);
    window->tap({30, 25});
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(changes, 1);
    // Changing the value from code sends no event, so an action that sets the switch does not
    // trigger itself.
    toggle->setOn(false);
    EXPECT_EQ(changes, 1);
    // A finger that slides away before lifting changes nothing.
    const int touch = window->touchDown({30, 25});
    window->touchUp(touch, {300, 470});
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(changes, 1);
}

TEST_F(ControlsTest, LabelSizesOneLineOrWrapsUnderItsLineLimit)
{
    auto label = Label::make();
    label->setText("Partly cloudy with light rain later in the evening");
    const Size oneLine = label->intrinsicContentSize();
    EXPECT_GT(oneLine.width, 200);

    // Zero lifts the line limit; the preferred width then decides where the text wraps.
    label->setNumberOfLines(0);
    label->setPreferredMaxLayoutWidth(120);
    const Size wrapped = label->intrinsicContentSize();
    EXPECT_LE(wrapped.width, 120);
    // More than two lines are needed at this width, which makes the limit of 2 set next actually
    // cut something off.
    EXPECT_GT(wrapped.height, 2 * oneLine.height);

    label->setNumberOfLines(2);
    // The 2-point tolerance allows for rounding and line spacing, so two lines need not be exactly
    // twice the single-line height.
    EXPECT_NEAR(label->intrinsicContentSize().height, 2 * oneLine.height, 2);
    EXPECT_EQ(label->sizeThatFits({100, 0}).width <= 100, true);

    // Empty text measures zero in both directions, with no height kept for a blank line.
    label->setText("");
    EXPECT_EQ(label->intrinsicContentSize(), (Size{0, 0}));
    label->setAttributedText(AttributedString("Oslo 12°", label->textAttributes()));
    EXPECT_EQ(label->accessibilityLabel(), "Oslo 12°");
    EXPECT_NE(describeViewTree(*label).find("text=\"Oslo 12°\""), std::string::npos);
}

TEST_F(ControlsTest, LabelDrawsItsTextCentredVertically)
{
    auto label = Label::make(Rect(0, 0, 200, 100));
    label->setBackgroundColor(Color::white());
    label->setText("WWWW");
    label->setFont(Font::boldSystemFont(30));
    label->setTextAlignment(TextAlignment::Center);
    Image image = snapshotView(*label, 1);
    // Counts pixels darker than half in the rows from `from` up to but not including `to`. On the
    // white label those can only come from the text.
    auto darkRows = [&](int from, int to) {
        int dark = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < 200; ++x)
                dark += image.pixel(x, y).red < 0.5 ? 1 : 0;
        return dark;
    };
    // 30-point text centred in 100 rows sits around row 50, so the top and bottom quarters must
    // stay blank while rows 35 to 64 hold ink. Text aligned to the top or bottom would fail one of
    // the outer checks.
    EXPECT_EQ(darkRows(0, 25), 0);
    EXPECT_GT(darkRows(35, 65), 0);
    EXPECT_EQ(darkRows(75, 100), 0);
}

TEST_F(ControlsTest, ActivityIndicatorHidesWhenStoppedAndSpinsWhileAnimating)
{
    auto spinner = ActivityIndicatorView::make(ActivityIndicatorStyle::WhiteLarge);
    EXPECT_EQ(spinner->frame().size, (Size{37, 37}));
    // A new spinner is not animating, and being stopped already hides it before any call is made.
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_NE(spinner->layer()->animationForKey("spin"), nullptr);
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_EQ(spinner->layer()->animationForKey("spin"), nullptr);
    // Takes effect at once: the spinner is stopped and hidden here, and clearing the flag shows it
    // without another start or stop.
    spinner->setHidesWhenStopped(false);
    EXPECT_FALSE(spinner->isHidden());
}

TEST_F(ControlsTest, ImageViewTakesItsImagesSize)
{
    // Rendered at scale 2, so the image has 60 by 40 pixels. The view must still report 30 by 20,
    // the size in points.
    ImageRenderer renderer({30, 20}, 2);
    renderer.context().setFillColor(Color(1, 0, 0));
    renderer.context().fillRect(Rect(0, 0, 30, 20));
    auto imageView = ImageView::make(renderer.image());
    EXPECT_EQ(imageView->frame().size, (Size{30, 20}));
    EXPECT_EQ(imageView->intrinsicContentSize(), (Size{30, 20}));
    EXPECT_TRUE(imageView->layer()->contents().has_value());
    Image shot = snapshotView(*imageView, 1);
    EXPECT_GT(shot.pixel(15, 10).red, 0.9);
    // Without an image there is no natural size, which is reported as the no-metric constant and
    // not as zero.
    imageView->setImage(std::nullopt);
    EXPECT_EQ(imageView->intrinsicContentSize().width, kViewNoIntrinsicMetric);
}

} // namespace
} // namespace platform
