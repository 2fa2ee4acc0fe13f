/*
 * Samples layer animations at chosen moments of a clock that moves when a test says so. An
 * animation is added to a layer under a key and changes what presentationLayer(time) returns,
 * while the layer's own values, the model, stay as set. Advancing the clock also lets the shared
 * Animator finish animations, which calls their completions or delegates. View blocks build on
 * that: they set the model at once and animate the layer from the old value. The Animator and the
 * switch for view animations are shared, so state left in them carries over.
 */
#include "platform/ui/animation/Animation.h"

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/view/Layer.h"
#include "platform/ui/view/View.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace platform {
namespace {

class AnimationTest : public ::testing::Test {
protected:
    double now() { return clock_->monotonicSeconds(); }
    double shownOpacity(const Layer& layer) { return layer.presentationLayer(now())->opacity(); }

    // Starts at 1000 and stands still until advance(), so a test can hit a moment exactly.
    ScopedManualClock clock_;
};

TEST_F(AnimationTest, BasicAnimationSampledAtStartMiddleAndEnd)
{
    auto layer = Layer::make();
    // Neither an end of the fade nor its middle, so a reading of 0.2 at the sampled times means
    // that the model value shows.
    layer->setOpacity(0.2);
    BasicAnimation fade("opacity");
    fade.setFromValue(0.0);
    fade.setToValue(1.0);
    fade.setDuration(1.0);
    int completions = 0;
    bool finishedFlag = false;
    fade.setCompletion([&](bool finished) {
        ++completions;
        finishedFlag = finished;
    });
    layer->addAnimation(fade, "fade");

    EXPECT_DOUBLE_EQ(shownOpacity(*layer), 0.0);
    EXPECT_DOUBLE_EQ(layer->opacity(), 0.2) << "the model value is untouched";
    clock_->advance(0.5);
    EXPECT_DOUBLE_EQ(shownOpacity(*layer), 0.5);
    EXPECT_EQ(completions, 0);
    clock_->advance(0.5);
    // No tick is needed: advance() has the Animator handle what has ended.
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(finishedFlag);
    EXPECT_FALSE(layer->animationForKey("fade")) << "removed on completion";
    EXPECT_DOUBLE_EQ(shownOpacity(*layer), 0.2) << "back to the model value";
    clock_->advance(1.0);
    Animator::shared().tick();
    EXPECT_EQ(completions, 1);
}

TEST_F(AnimationTest, TimingModelTable)
{
    struct Case {
        const char* name;
        // Changes the base animation below, which goes from 0 to 1 in 1 second and is linear
        // unless told otherwise.
        std::function<void(BasicAnimation&)> setUp;
        double at;
        std::optional<double> expected; // nullopt: the model value (0.7) shows
    };
    // Autoreverse at 1.5 is halfway back. With 3 repeats, 2.25 is a quarter into the third pass.
    // With 1.5 repeats the animation stops in the middle of the second pass, and the forward fill
    // keeps 0.5 from then on. By 0.5 from 0 runs to 0.5, so its middle is 0.25. Without a from
    // value it runs from the model's 0.7 to 1, with 0.85 in the middle. Begin times are absolute
    // clock times, so 1010 is ten seconds after the start.
    const Case cases[] = {
        {"ease in-out is symmetric", [](auto& a) { a.setTimingFunction(MediaTimingFunction::easeInEaseOut()); }, 0.5, 0.5},
        {"ease in starts slowly", [](auto& a) { a.setTimingFunction(MediaTimingFunction::easeIn()); }, 0.25, 0.0935},
        {"control points", [](auto& a) { a.setTimingFunction(MediaTimingFunction(0, 1, 0, 1)); }, 0.5, 0.9912},
        {"autoreverse comes back", [](auto& a) { a.setAutoreverses(true); }, 1.5, 0.5},
        {"repeat restarts", [](auto& a) { a.setRepeatCount(3); }, 2.25, 0.25},
        {"fraction of a repeat", [](auto& a) { a.setRepeatCount(1.5); a.setFillMode(FillMode::Forwards); }, 5, 0.5},
        {"after the end without fill", [](auto&) {}, 1.5, std::nullopt},
        {"after the end with fill", [](auto& a) { a.setFillMode(FillMode::Forwards); }, 1.5, 1.0},
        {"before a late begin", [](auto& a) { a.setBeginTime(1000 + 10); }, 0.5, std::nullopt},
        {"before a late begin, filled", [](auto& a) { a.setBeginTime(1010); a.setFillMode(FillMode::Backwards); }, 0.5, 0.0},
        {"by value", [](auto& a) { a.setToValue(std::nullopt); a.setByValue(0.5); }, 0.5, 0.25},
        {"no from: model value", [](auto& a) { a.setFromValue(std::nullopt); }, 0.5, 0.85},
    };
    for (const Case& c : cases) {
        // A fresh clock puts the start back at 1000; the sampling below and the begin times in the
        // table rely on that number.
        ScopedManualClock local;
        ASSERT_EQ(local->monotonicSeconds(), 1000);
        auto layer = Layer::make();
        layer->setOpacity(0.7);
        BasicAnimation a("opacity");
        a.setFromValue(0.0);
        a.setToValue(1.0);
        a.setDuration(1.0);
        // Kept after its end, since a removed animation could not show its forward fill.
        a.setRemovedOnCompletion(false);
        c.setUp(a);
        layer->addAnimation(a, "a");
        double shown = layer->presentationLayer(1000 + c.at)->opacity();
        // The eased values in the table are rounded to four places, hence the wide tolerance.
        EXPECT_NEAR(shown, c.expected.value_or(0.7), 1e-3) << c.name;
    }
}

TEST_F(AnimationTest, KeyframesSpringsAndGroups)
{
    auto layer = ShapeLayer::make();
    KeyframeAnimation keys("strokeEnd");
    keys.setValues({0.0, 1.0, 0.5});
    keys.setKeyTimes({0, 0.25, 1});
    keys.setDuration(1);
    layer->addAnimation(keys, "keys");
    auto shownStrokeEnd = [&](double at) {
        return std::static_pointer_cast<ShapeLayer>(layer->presentationLayer(now() + at))->strokeEnd();
    };
    // The segments have unequal lengths: 0.125 is halfway to the key at 0.25, and 0.625 is halfway
    // from there to 1, so between the values 1.0 and 0.5.
    EXPECT_NEAR(shownStrokeEnd(0.125), 0.5, 1e-9);
    EXPECT_NEAR(shownStrokeEnd(0.25), 1.0, 1e-9);
    EXPECT_NEAR(shownStrokeEnd(0.625), 0.75, 1e-9);
    layer->removeAllAnimations();

    SpringAnimation spring("position.x");
    spring.setFromValue(0.0);
    spring.setToValue(100.0);
    spring.setDamping(5); // under-damped: overshoots
    // Read after the damping is set, because the settling time follows from the spring's
    // parameters.
    spring.setDuration(spring.settlingDuration());
    EXPECT_GT(spring.settlingDuration(), 0.5);
    double peak = 0;
    for (double t = 0; t < spring.duration(); t += 0.01)
        peak = std::max(peak, spring.fractionAtTime(t));
    EXPECT_GT(peak, 1.05);
    layer->addAnimation(spring, "spring");
    // Sampled just before the end: at the end, with no fill, the model position would show
    // instead.
    EXPECT_NEAR(layer->presentationLayer(now() + spring.duration() - 1e-9)->position().x, 100, 0.2);

    AnimationGroup group;
    auto scale = std::make_shared<BasicAnimation>("transform.scale");
    scale->setFromValue(1.0);
    scale->setToValue(2.0);
    scale->setDuration(2);
    auto fade = std::make_shared<BasicAnimation>("opacity");
    fade->setFromValue(1.0);
    fade->setToValue(0.0);
    fade->setDuration(2);
    group.setAnimations({scale, fade});
    group.setDuration(2);
    group.setRepeatCount(std::numeric_limits<double>::infinity());
    layer->addAnimation(group, "pulse");
    auto shown = layer->presentationLayer(now() + 5); // one second into the third cycle
    EXPECT_NEAR(std::get<double>(*shown->valueForKeyPath("transform.scale")), 1.5, 1e-9);
    EXPECT_NEAR(shown->opacity(), 0.5, 1e-9);
    EXPECT_TRUE(std::isinf(layer->animationForKey("pulse")->activeDuration()));
}

TEST_F(AnimationTest, PulseRingRepeatsForTheLargestFloatCount)
{
    // A ring as the live-data marker runs it: grow from nothing and fade, linear, repeated the
    // largest single-precision number of times, which never ends in practice.
    auto ring = ShapeLayer::make();
    ring->setFrame(Rect(0, 0, 40, 40));
    ring->setPath(BezierPath::ovalInRect(Rect(0, 0, 40, 40)));
    ring->setFillColor(Color(0, 0, 1));
    auto fade = std::make_shared<BasicAnimation>("opacity");
    fade->setFromValue(1.0);
    fade->setToValue(0.0);
    fade->setDuration(2);
    auto grow = std::make_shared<BasicAnimation>("transform.scale");
    grow->setFromValue(0.0);
    grow->setToValue(1.0);
    grow->setDuration(2);
    AnimationGroup group;
    group.setTimingFunction(MediaTimingFunction::linear());
    group.setAutoreverses(false);
    // As a double the total, twice about 3.4e38 seconds, is still finite, so this is not the
    // infinite case of the test above.
    group.setRepeatCount(double(std::numeric_limits<float>::max()));
    group.setAnimations({fade, grow});
    group.setDuration(2);
    bool stopped = false;
    group.setCompletion([&](bool) { stopped = true; });
    ring->addAnimation(group, "pulse");
    const double start = now();

    struct Sample {
        double at;
        double scale;
        double opacity;
    };
    // Cycles last 2 seconds, so 2.5 repeats the values of 0.5, and 1001 is 500 full cycles plus 1
    // second, the middle of one. The tight tolerance holds there too, so the phase must not lose
    // digits to the huge count.
    const Sample samples[] = {{0, 0, 1}, {0.5, 0.25, 0.75}, {1, 0.5, 0.5}, {1.999, 0.9995, 0.0005}, {2.5, 0.25, 0.75},
                              {1001, 0.5, 0.5}};
    for (const Sample& s : samples) {
        auto shown = ring->presentationLayer(start + s.at);
        EXPECT_NEAR(std::get<double>(*shown->valueForKeyPath("transform.scale")), s.scale, 1e-9) << s.at;
        EXPECT_NEAR(shown->opacity(), s.opacity, 1e-9) << s.at;
    }
    clock_->advance(1001);
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(ring->animationForKey("pulse"));

    // Drawn at the start of a cycle the ring is a point: it shows nothing and spoils nothing drawn
    // after it.
    auto host = Layer::make();
    host->setFrame(Rect(0, 0, 80, 40));
    auto after = Layer::make();
    after->setFrame(Rect(40, 0, 40, 40));
    after->setBackgroundColor(Color(1, 0, 0));
    host->addSublayer(ring);
    host->addSublayer(after);
    // At 0 the ring's scale is 0, a transform with no inverse; at 1.0 it is half size and half
    // opaque. Red at (60, 20) shows that its neighbour is drawn either way.
    for (double at : {0.0, 1.0}) {
        ImageRenderer renderer({80, 40}, 1.0);
        host->render(renderer.context(), start + at);
        Image image = renderer.image();
        EXPECT_EQ(image.pixel(60, 20).red, 1) << at;
        EXPECT_EQ(image.pixel(20, 20).alpha > 0, at > 0) << "the ring at " << at;
    }
}

// Settling waits for what ends soon and leaves out what repeats for ever or far beyond the horizon,
// which a screen taken "once still" would otherwise wait its whole bound for.
TEST_F(AnimationTest, AnimatorSettlesOnceWhatEndsWithinTheHorizonHasEnded)
{
    struct Case {
        const char* name;
        double duration;
        double repeatCount;
        bool settledAtOnce;
    };
    const Case cases[] = {
        {"a short fade", 0.3, 1, false},
        {"a pulse repeated the largest float count", 2, double(std::numeric_limits<float>::max()), true},
        {"a spinner repeated for ever", 1, std::numeric_limits<double>::infinity(), true},
        {"a slide ending after the horizon", 5, 1, true},
    };
    for (const Case& c : cases) {
        auto layer = Layer::make();
        BasicAnimation animation("opacity");
        animation.setFromValue(0.0);
        animation.setToValue(1.0);
        animation.setDuration(c.duration);
        animation.setRepeatCount(c.repeatCount);
        layer->addAnimation(animation, "moving");
        Animator& animator = Animator::shared();
        EXPECT_FALSE(animator.isIdle()) << c.name;
        // Looks 1 second ahead: the fade of 0.3 ends within that and must be waited for, while the
        // slide of 5 does not count, though the animator is not idle.
        EXPECT_EQ(animator.isSettled(1), c.settledAtOnce) << c.name;
        clock_->advance(0.5);
        EXPECT_TRUE(animator.isSettled(1)) << c.name;
        // The animator is shared, so the case is cleared away and more than its 5 seconds pass
        // before the next one begins.
        layer->removeAllAnimations();
        clock_->advance(6);
    }
}

TEST_F(AnimationTest, TransformsTurnAndScaleEvenly)
{
    const double pi = std::numbers::pi;
    struct Case {
        const char* what;
        AffineTransform from, to, middle;
    };
    // Transforms are blended by their parts, angle, scale and shift, not by matrix entries:
    // averaging the entries of no turn and a half turn would give a scale of 0. The shorter way
    // from -pi/2 - 0.2 to pi/2 + 0.2 leads through pi, over pi - 0.4 instead of pi + 0.4. A scale
    // of 0 has no angle, so growing from nothing takes the other end's. A flip along one axis
    // blends the signed scale, 1 to -1 through 0, with no turn.
    const Case cases[] = {
        {"a quarter turn passes an eighth turn at full size", AffineTransform::identity(),
         AffineTransform::makeRotation(pi / 2), AffineTransform::makeRotation(pi / 4)},
        {"a half turn passes a quarter turn", AffineTransform::identity(), AffineTransform::makeRotation(pi),
         AffineTransform::makeRotation(pi / 2)},
        {"the shorter way round", AffineTransform::makeRotation(-pi / 2 - 0.2), AffineTransform::makeRotation(pi / 2 + 0.2),
         AffineTransform::makeRotation(pi)},
        {"zoom in from half size", AffineTransform::makeScale(0.5, 0.5), AffineTransform::identity(),
         AffineTransform::makeScale(0.75, 0.75)},
        {"growing from nothing while turned", AffineTransform::makeScale(0, 0),
         AffineTransform::concat(AffineTransform::makeScale(2, 2), AffineTransform::makeRotation(pi / 2)),
         AffineTransform::concat(AffineTransform::makeScale(1, 1), AffineTransform::makeRotation(pi / 2))},
        {"shifts move evenly", AffineTransform::makeTranslation(10, 0), AffineTransform::makeTranslation(30, -20),
         AffineTransform::makeTranslation(20, -10)},
        {"a mirror image keeps its side", AffineTransform::makeScale(-1, 2), AffineTransform::makeScale(-3, 4),
         AffineTransform::makeScale(-2, 3)},
        {"a sideways flip passes through no width, unturned", AffineTransform::identity(),
         AffineTransform::makeScale(-1, 1), AffineTransform::makeScale(0, 1)},
        {"an upside-down flip passes through no height", AffineTransform::identity(),
         AffineTransform::makeScale(1, -1), AffineTransform::makeScale(1, 0)},
    };
    // Compares entries, not angles, so pi and -pi count as the same turn.
    auto near = [](const AffineTransform& a, const AffineTransform& b) {
        return std::fabs(a.a - b.a) < 1e-9 && std::fabs(a.b - b.b) < 1e-9 && std::fabs(a.c - b.c) < 1e-9 &&
               std::fabs(a.d - b.d) < 1e-9 && std::fabs(a.tx - b.tx) < 1e-9 && std::fabs(a.ty - b.ty) < 1e-9;
    };
    for (const Case& c : cases) {
        auto middle = std::get<AffineTransform>(interpolate(c.from, c.to, 0.5));
        EXPECT_TRUE(near(middle, c.middle)) << c.what << ": " << middle << " instead of " << c.middle;
        // The ends are compared exactly: taking a transform apart and putting it back together
        // could leave rounding in them.
        EXPECT_EQ(std::get<AffineTransform>(interpolate(c.from, c.to, 0)), c.from) << c.what;
        EXPECT_EQ(std::get<AffineTransform>(interpolate(c.from, c.to, 1)), c.to) << c.what;
        // A sheared transform survives the round trip through its parts.
        AffineTransform sheared{1, 0.2, 0.7, 1.5, 3, 4};
        EXPECT_TRUE(near(std::get<AffineTransform>(interpolate(sheared, sheared, 0.5)), sheared));
    }

    // A view turned in an animation block keeps its size on the way.
    auto view = makeView(Rect(0, 0, 100, 50));
    View::animate(0.3, 0, AnimationOptionCurveLinear, [&] { view->setTransform(AffineTransform::makeRotation(pi / 2)); });
    clock_->advance(0.15);
    AffineTransform shown = view->layer()->presentationLayer(now())->transform();
    // (a, b) is where the unit x vector goes, so its length is the scale and its direction the
    // turn.
    EXPECT_NEAR(std::hypot(shown.a, shown.b), 1, 1e-9);
    EXPECT_NEAR(std::atan2(shown.b, shown.a), pi / 4, 1e-9);
}

TEST_F(AnimationTest, RemovingTellsDelegateNotFinished)
{
    struct Recorder : AnimationDelegate {
        std::vector<std::string> events;
        void animationDidStart(const Animation&) override { events.push_back("start"); }
        void animationDidStop(const Animation&, bool finished) override
        {
            events.push_back(finished ? "stop finished" : "stop cut");
        }
    };
    auto recorder = std::make_shared<Recorder>();
    auto layer = Layer::make();
    BasicAnimation a("opacity");
    a.setToValue(0.0);
    a.setDelegate(recorder);
    layer->addAnimation(a, "a");
    clock_->advance(0.1);
    layer->removeAnimation("a");
    // Time goes on after the removal to show that no second stop follows.
    clock_->advance(1);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "stop cut"}));

    // Adding under a key in use replaces (and cuts short) the earlier animation.
    recorder->events.clear();
    layer->addAnimation(a, "b");
    layer->addAnimation(a, "b");
    // No start is recorded since the clock has not moved: starts are reported later, not on
    // adding. The replaced animation still gets its stop.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"stop cut"}));
    EXPECT_EQ(layer->animationKeys(), (std::vector<std::string>{"b"}));
}

TEST_F(AnimationTest, ViewAnimationBlockCompletesOnce)
{
    auto view = makeView(Rect(0, 0, 100, 100));
    int calls = 0;
    bool finished = false;
    View::animate(
        1.0, 0, AnimationOptionCurveLinear,
        [&] {
            view->setAlpha(0);
            // Two properties change, giving two animations on the layer, but the completion is due
            // once for the block.
            view->setCenter({150, 50});
        },
        [&](bool f) {
            ++calls;
            finished = f;
        });
    EXPECT_EQ(view->alpha(), 0) << "model values change at once";
    EXPECT_EQ(view->center(), (Point{150, 50}));
    EXPECT_NEAR(shownOpacity(*view->layer()), 1.0, 1e-9);
    clock_->advance(0.5);
    EXPECT_NEAR(shownOpacity(*view->layer()), 0.5, 1e-9);
    EXPECT_NEAR(view->layer()->presentationLayer(now())->position().x, 100, 1e-9);
    EXPECT_EQ(calls, 0);
    clock_->advance(0.5);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(finished);
    clock_->advance(1);
    EXPECT_EQ(calls, 1);

    // Cut short: finished is false, still once.
    View::animate(1.0, [&] { view->setAlpha(1); }, [&](bool f) {
        ++calls;
        finished = f;
    });
    // Removing the animations by hand reports at once, without waiting for the clock.
    view->layer()->removeAllAnimations();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(finished);

    // Nothing changed: the completion waits for the next frame, then reports finished.
    View::animate(1.0, [] {}, [&](bool f) {
        ++calls;
        finished = f;
    });
    EXPECT_EQ(calls, 2);
    // Well short of the block's 1 second: with nothing to animate, its duration does not count.
    clock_->advance(0.01);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(finished);
}

// Switched off, every kind of block lands at once (a delay too) and completes on the next frame,
// as having finished; switched on again, blocks animate as before.
TEST_F(AnimationTest, BlocksLandAtOnceWhileAnimationsAreSwitchedOff)
{
    auto view = makeView(Rect(0, 0, 10, 10));
    ASSERT_TRUE(View::areAnimationsEnabled());
    // A static switch that affects view blocks in general, so it is turned on again below.
    View::setAnimationsEnabled(false);
    int completions = 0;
    // Adds 1 for true and 0 for false, so a total of 2 says that both blocks ended as finished.
    View::animate(1.0, [&] { view->setAlpha(0.25); }, [&](bool finished) { completions += finished; });
    View::animateWithSpring(0.5, 0.25, 1.0, 0, 0, [&] { view->setCenter({105, 5}); }, [&](bool finished) { completions += finished; });
    EXPECT_FALSE(view->layer()->animationForKey("opacity"));
    EXPECT_FALSE(view->layer()->animationForKey("position"));
    EXPECT_DOUBLE_EQ(shownOpacity(*view->layer()), 0.25);
    EXPECT_EQ(view->layer()->presentationLayer(now())->position().x, 105);
    EXPECT_EQ(completions, 0);
    clock_->advance(0.01);
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(Animator::shared().isIdle());

    View::setAnimationsEnabled(true);
    View::animate(1.0, [&] { view->setAlpha(1); });
    EXPECT_TRUE(view->layer()->animationForKey("opacity"));
    EXPECT_NEAR(shownOpacity(*view->layer()), 0.25, 1e-9);
    // Lets the last fade run out, so the shared Animator is not left with it.
    clock_->advance(1);
}

TEST_F(AnimationTest, DelayedSpringBlockHoldsStartThenSettles)
{
    auto view = makeView(Rect(0, 0, 10, 10));
    bool done = false;
    // Lasts 0.5 after a delay of 0.25, so it ends at 0.75. The damping of 1.0 means no overshoot,
    // which the bounds checked at 0.5 seconds rely on.
    View::animateWithSpring(0.5, 0.25, 1.0, 0, 0, [&] { view->setCenter({105, 5}); }, [&](bool) { done = true; });
    clock_->advance(0.2);
    // The model is already at 105; the start value has to be held during the delay or the view
    // would jump ahead.
    EXPECT_EQ(view->layer()->presentationLayer(now())->position().x, 5) << "still waiting for its delay";
    clock_->advance(0.3);
    double x = view->layer()->presentationLayer(now())->position().x;
    EXPECT_GT(x, 5);
    EXPECT_LT(x, 105);
    EXPECT_FALSE(done);
    clock_->advance(0.25);
    EXPECT_TRUE(done);
    EXPECT_EQ(view->layer()->presentationLayer(now())->position().x, 105);
}

} // namespace
} // namespace platform

namespace platform {
namespace {

TEST(AnimationRunLoopTest, CompletionsArriveThroughTheRunLoopWithoutADisplayLink)
{
    ScopedManualClock clock;
    RunLoop& loop = RunLoop::current();
    auto view = makeView(Rect(0, 0, 10, 10));
    int calls = 0;
    View::animate(0, [&] { view->setAlpha(0.5); }, [&](bool) { ++calls; });
    View::animate(0.3, [&] { view->setAlpha(0); }, [&](bool) { ++calls; });
    // The manual clock stands still while the loop runs, so the block of 0.3 seconds stays pending
    // and the count reaches 1 through the block of duration 0.
    EXPECT_TRUE(loop.runUntil([&] { return calls == 1; }, 5.0)) << "the immediate block completes on the next turn";
    clock->advance(0.3);
    EXPECT_TRUE(loop.runUntil([&] { return calls == 2; }, 5.0));
}

} // namespace
} // namespace platform
