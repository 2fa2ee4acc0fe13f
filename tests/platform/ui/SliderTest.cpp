#include "platform/ui/Slider.h"

#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <cmath>

namespace platform {
namespace {

class SliderTest : public ::testing::Test {
protected:
    SliderTest()
    {
        window->makeKeyAndVisible();
        slider->setMaximumValue(100);
        window->addSubview(slider);
        slider->addAction([this](Control&) { seen.push_back(slider->value()); }, ControlEventValueChanged);
    }
    // The window point where the thumb's centre sits for `value`.
    Point pointFor(float value) const
    {
        const Rect track = slider->convertRectToView(slider->trackRect(), nullptr);
        return {track.minX() + track.width() * value / 100, track.midY()};
    }

    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
    std::shared_ptr<Slider> slider = Slider::make(Rect(10, 100, 228, 31)); // a 200-point track
    std::vector<float> seen;
};

TEST_F(SliderTest, DraggingTheThumbChangesTheValueContinuouslyOrOnceAtTheEnd)
{
    struct Case {
        bool continuous;
        std::vector<float> seen;
    } cases[] = {{true, {25, 50, 100}}, {false, {100}}};
    for (const Case& c : cases) {
        slider->setValue(0);
        slider->setContinuous(c.continuous);
        seen.clear();
        const int touch = window->touchDown(pointFor(0));
        window->touchMove(touch, pointFor(25));
        window->touchMove(touch, pointFor(50));
        window->touchMove(touch, pointFor(50)); // no change, no event
        window->touchMove(touch, {400, pointFor(0).y}); // beyond the end: kept at the maximum
        window->touchUp(touch, {400, pointFor(0).y});
        EXPECT_EQ(seen, c.seen) << (c.continuous ? "continuous" : "at the end");
        EXPECT_EQ(slider->value(), 100);
    }
}

TEST_F(SliderTest, GrabbingOffCentreDoesNotJumpAndTheTrackIgnoresTouches)
{
    slider->setValue(50);
    // Taking the thumb 6 points right of its centre and moving 20 points moves the value by 10.
    Point grab = pointFor(50);
    grab.x += 6;
    const int touch = window->touchDown(grab);
    window->touchMove(touch, {grab.x + 20, grab.y});
    window->touchUp(touch, {grab.x + 20, grab.y});
    EXPECT_FLOAT_EQ(slider->value(), 60);

    // A tap on the track away from the thumb changes nothing.
    seen.clear();
    window->tap(pointFor(5));
    EXPECT_FLOAT_EQ(slider->value(), 60);
    EXPECT_TRUE(seen.empty());
}

TEST_F(SliderTest, RangeChangesKeepTheValueWithin)
{
    struct Case {
        const char* name;
        float minimum, maximum, value;
        float wantMinimum, wantMaximum, wantValue;
    } cases[] = {
        {"inside", 0, 10, 4, 0, 10, 4},
        {"clamped above", 0, 10, 40, 0, 10, 10},
        {"clamped below", 5, 10, 1, 5, 10, 5},
        {"minimum above maximum", 20, 10, 15, 10, 10, 10}, // the maximum set last pulls the minimum down
        {"not a number is ignored", 0, 10, std::nanf(""), 0, 10, 0},
    };
    for (const Case& c : cases) {
        slider->setMinimumValue(-1000);
        slider->setMaximumValue(1000);
        slider->setValue(0);
        slider->setMinimumValue(c.minimum);
        slider->setMaximumValue(c.maximum);
        slider->setValue(c.value);
        EXPECT_EQ(slider->minimumValue(), c.wantMinimum) << c.name;
        EXPECT_EQ(slider->maximumValue(), c.wantMaximum) << c.name;
        EXPECT_EQ(slider->value(), c.wantValue) << c.name;
    }
}

} // namespace
} // namespace platform
