/*
 * Follows the two pulsing rings through time, then the table cell that hosts them beside a label
 * and a graph. Showing the pulse attaches the first ring at once and schedules the second half a
 * period later on the main run loop, so a test must move the clock and then run the loop. Ring
 * values are read from presentation layers computed for the manual time. The cell tests load both
 * layouts and check outlets, spoken text and the restart of the loading pulse.
 */
#include "nowforecast/Color+Ze_no.h"
#include "nowforecast/PulseView.h"
#include "nowforecast/ZENowForecastCell.h"

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"

#include <gtest/gtest.h>

#include <limits>

using namespace nowforecast;
using platform::AnimationGroup;
using platform::BasicAnimation;
using platform::Date;
using platform::Rect;

namespace {

// Holds a 20 by 20 pulse view away from its container's origin, so that mixing up frame and bounds
// coordinates shows in the results.
class PulseViewTest : public ::testing::Test {
protected:
    PulseViewTest()
    {
        container_->addSubview(pulse_);
        pulse_->layoutIfNeeded();
    }
    double now() { return clock_->monotonicSeconds(); }
    // Moves the clock and lets the main run loop run what fell due.
    void advance(double seconds)
    {
        // The clock moves first, so work that fell due during the step runs with the time at the
        // end of the step, as on a late run loop.
        clock_->advance(seconds);
        platform::RunLoop::main().runUntilIdle();
    }
    bool attached(const platform::Layer& ring) { return ring.superlayer() == pulse_->layer(); }
    // The layer's own opacity stays at its model value during an animation. The animated value
    // exists only in the presentation layer for a given time.
    double shownOpacity(const platform::Layer& ring) { return ring.presentationLayer(now())->opacity(); }
    double shownScale(const platform::Layer& ring)
    {
        // With nothing but a uniform scale applied, the first matrix entry is the scale itself.
        return ring.presentationLayer(now())->transform().a;
    }

    // Members are built in order of declaration, so the manual clock is in place before the views
    // exist.
    platform::ScopedManualClock clock_;
    std::shared_ptr<platform::View> container_ = platform::makeView(Rect(0, 0, 320, 100));
    std::shared_ptr<PulseView> pulse_ = PulseView::make(Rect(40, 30, 20, 20));
};

TEST_F(PulseViewTest, Defaults)
{
    EXPECT_EQ(pulse_->fillColor(), colorWithHexString("2270bb"));
    EXPECT_EQ(pulse_->pulseDuration(), 2.0);
    EXPECT_FALSE(pulse_->shapeLayer1()->superlayer());
    EXPECT_FALSE(pulse_->shapeLayer2()->superlayer());
}

TEST_F(PulseViewTest, RingsSampledOnTheClock)
{
    pulse_->show();
    const auto& ring1 = *pulse_->shapeLayer1();
    const auto& ring2 = *pulse_->shapeLayer2();
    auto group = std::dynamic_pointer_cast<AnimationGroup>(ring1.animationForKey("pulse"));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->duration(), 2.0);
    // The largest float stands for repeating without end.
    EXPECT_EQ(group->repeatCount(), std::numeric_limits<float>::max());
    EXPECT_FALSE(group->autoreverses());
    ASSERT_EQ(group->animations().size(), 2u);
    // The order in the group is fixed here: the fade comes first, then the growth.
    auto fade = std::dynamic_pointer_cast<BasicAnimation>(group->animations()[0]);
    auto growth = std::dynamic_pointer_cast<BasicAnimation>(group->animations()[1]);
    ASSERT_TRUE(fade && growth);
    EXPECT_EQ(fade->keyPath(), "opacity");
    EXPECT_EQ(growth->keyPath(), "transform.scale");
    EXPECT_EQ(ring1.opacity(), 1.0);
    EXPECT_TRUE(attached(ring1));
    EXPECT_FALSE(attached(ring2)) << "the second ring waits half a period";

    struct Sample {
        double at;
        double ring1Opacity, ring1Scale;
        bool ring2Attached;
        double ring2Opacity;
    };
    // Linear: opacity 1 - t/2, scale t/2 within each 2 s cycle; the second ring 1 s behind.
    const Sample samples[] = {
        {0.5, 0.75, 0.25, false, 0},
        {1.0, 0.5, 0.5, true, 1.0},
        {1.5, 0.25, 0.75, true, 0.75},
        {2.5, 0.75, 0.25, true, 0.25},
    };
    double elapsed = 0;
    for (const Sample& s : samples) {
        // The table holds times since show, while advance takes a step, so the time already spent
        // is subtracted.
        advance(s.at - elapsed);
        elapsed = s.at;
        EXPECT_NEAR(shownOpacity(ring1), s.ring1Opacity, 1e-9) << "t=" << s.at;
        EXPECT_NEAR(shownScale(ring1), s.ring1Scale, 1e-9) << "t=" << s.at;
        EXPECT_EQ(attached(ring2), s.ring2Attached) << "t=" << s.at;
        // Before the ring is attached the table's 0 is a filler and is not compared.
        if (s.ring2Attached) {
            EXPECT_NEAR(shownOpacity(ring2), s.ring2Opacity, 1e-9) << "t=" << s.at;
        }
    }
}

TEST_F(PulseViewTest, SecondRingKeepsItsPhaseWhenTheLoopIsLate)
{
    pulse_->show();
    // The ring was due at 1.0 s and is reached at 1.5 s. It must look 0.5 s old, with opacity
    // 0.75. Starting it at the moment the loop runs would give 1.0 and bring the rings out of
    // step.
    advance(1.5); // the loop first gets to the second ring half a second late
    ASSERT_TRUE(attached(*pulse_->shapeLayer2()));
    EXPECT_NEAR(shownOpacity(*pulse_->shapeLayer2()), 0.75, 1e-9);
    EXPECT_NEAR(shownScale(*pulse_->shapeLayer2()), 0.25, 1e-9);
}

TEST_F(PulseViewTest, CircleCentredInTheBounds)
{
    pulse_->show();
    const auto& path = pulse_->shapeLayer1()->path();
    ASSERT_TRUE(path);
    Rect box = path->bounds();
    // The centre of the bounds is (10, 10), while the frame's centre in the container is (50, 40).
    // A path built around the latter would lie outside the ring's layer.
    EXPECT_NEAR(box.midX(), 10, 1e-6) << "not the view's centre in its superview";
    EXPECT_NEAR(box.midY(), 10, 1e-6);
    EXPECT_NEAR(box.width(), 20, 1e-6);
    EXPECT_EQ(pulse_->shapeLayer1()->frame(), Rect(0, 0, 20, 20));
    EXPECT_EQ(pulse_->shapeLayer1()->fillColor(), colorWithHexString("2270bb"));
    EXPECT_EQ(pulse_->shapeLayer1()->lineWidth(), 0);
}

TEST_F(PulseViewTest, ShowTwiceRestartsInsteadOfAdding)
{
    pulse_->show();
    advance(0.7);
    pulse_->show();
    EXPECT_EQ(pulse_->shapeLayer1()->animationKeys(), std::vector<std::string>{"pulse"});
    EXPECT_FALSE(attached(*pulse_->shapeLayer2())) << "the first show's second ring was called off";
    // Now at 1.2 s, past the 1.0 s at which the first show would have added its ring. The latest
    // show was at 0.7 s, so the second ring is due at 1.7 s.
    advance(0.5);
    EXPECT_FALSE(attached(*pulse_->shapeLayer2())) << "still half a period after the latest show";
    advance(0.5);
    EXPECT_TRUE(attached(*pulse_->shapeLayer2()));
    // The first ring is 1.0 s old since the restart. Without the restart it would be 1.7 s old,
    // with opacity 0.15.
    EXPECT_NEAR(shownOpacity(*pulse_->shapeLayer1()), 0.5, 1e-9) << "the first ring restarted";
    for (const auto& ring : {pulse_->shapeLayer1(), pulse_->shapeLayer2()})
        EXPECT_EQ(ring->animationKeys(), std::vector<std::string>{"pulse"});
    EXPECT_EQ(pulse_->layer()->sublayers().size(), 2u);
}

TEST_F(PulseViewTest, HideDetachesAndCancelsTheSecondRing)
{
    pulse_->show();
    advance(0.4);
    pulse_->hide();
    for (const auto& ring : {pulse_->shapeLayer1(), pulse_->shapeLayer2()}) {
        EXPECT_FALSE(ring->superlayer());
        EXPECT_EQ(ring->opacity(), 0.0);
    }
    // Runs well past the time the second ring was due, so a callback that was still pending would
    // show up here.
    advance(2.0);
    EXPECT_FALSE(pulse_->shapeLayer2()->superlayer()) << "no ring comes back after hide";
    pulse_->show();
    advance(1.0);
    EXPECT_TRUE(attached(*pulse_->shapeLayer1()));
    EXPECT_TRUE(attached(*pulse_->shapeLayer2()));
}

TEST_F(PulseViewTest, LayoutFollowsTheBoundsAndShowRebuildsThePath)
{
    pulse_->show();
    pulse_->setFrame(Rect(40, 30, 40, 40));
    // A new frame reaches the ring layers through layout. The path is left alone until show is
    // called again, hence the old width of 20 below.
    pulse_->layoutIfNeeded();
    EXPECT_EQ(pulse_->shapeLayer1()->frame(), Rect(0, 0, 40, 40));
    EXPECT_EQ(pulse_->shapeLayer2()->frame(), Rect(0, 0, 40, 40));
    EXPECT_NEAR(pulse_->shapeLayer1()->path()->bounds().width(), 20, 1e-6) << "until the next show";
    pulse_->show();
    EXPECT_NEAR(pulse_->shapeLayer1()->path()->bounds().width(), 40, 1e-6);
}

class NowForecastCellTest : public ::testing::Test {
protected:
    // Thirteen samples 450 s apart, with rain in the first four. The dates start from the
    // fixture's clock, so the forecast is valid while that clock stands still.
    std::shared_ptr<const NowForecast> rainyForecast()
    {
        Date now = clock_->now();
        std::vector<NowForecastDataPoint> points;
        for (int i = 0; i < 13; ++i)
            points.emplace_back(now.dateByAddingTimeInterval(450.0 * i), i < 4 ? 1.5f : 0.0f);
        return std::make_shared<NowForecast>(now, now, std::move(points), now.dateByAddingTimeInterval(1800));
    }

    platform::ScopedManualClock clock_;
};

TEST_F(NowForecastCellTest, BothLayoutsConnectEveryOutlet)
{
    for (const char* name : {kZENowForecastLargeCell, kZENowForecastSmallCell}) {
        auto cell = ZENowForecastCell::loadFromInterfaceFile(name);
        ASSERT_TRUE(cell) << name;
        EXPECT_EQ(cell->reuseIdentifier(), name);
        ASSERT_TRUE(cell->statusLabel() && cell->graphView() && cell->activityIndicator() && cell->pulseView() &&
                    cell->spaceLeftForLabel())
            << name;
        for (const auto& view : std::initializer_list<std::shared_ptr<platform::View>>{
                 cell->statusLabel(), cell->graphView(), cell->activityIndicator(), cell->pulseView()})
            EXPECT_TRUE(view->isDescendantOfView(*cell)) << name;
        // The label gets text before layout so that it has a size to position and to align the
        // pulse with.
        cell->statusLabel()->setText("Rain in the next 90 minutes");
        cell->layoutIfNeeded();
        EXPECT_NEAR(cell->statusLabel()->frame().minX(), 35, 1e-6) << name;
        EXPECT_NEAR(cell->pulseView()->frame().midY(), cell->statusLabel()->frame().midY(), 0.5) << name;
        EXPECT_GT(cell->statusLabel()->frame().width(), 0) << name;
        // The constraint's constant is the label's left edge: 35 as loaded, and 10 after this
        // change once layout has run.
        cell->spaceLeftForLabel()->setConstant(10);
        cell->layoutIfNeeded();
        EXPECT_NEAR(cell->statusLabel()->frame().minX(), 10, 1e-6) << name;
    }
    auto large = ZENowForecastCell::loadFromInterfaceFile(kZENowForecastLargeCell);
    large->layoutIfNeeded();
    EXPECT_FALSE(large->graphView()->isHidden());
    EXPECT_GT(large->graphView()->frame().height(), 100);
    EXPECT_GT(large->graphView()->frame().minY(), large->statusLabel()->frame().maxY());
    auto small = ZENowForecastCell::loadFromInterfaceFile(kZENowForecastSmallCell);
    EXPECT_TRUE(small->graphView()->isHidden());
    // An unknown layout name gives no cell.
    EXPECT_FALSE(ZENowForecastCell::loadFromInterfaceFile("ZENowForecastMediumCell"));
}

TEST_F(NowForecastCellTest, AccessibilityLabelSpeaksTheForecast)
{
    auto cell = ZENowForecastCell::loadFromInterfaceFile(kZENowForecastLargeCell);
    // Brackets mark what went through the lookup. The forecast is asked with an equal lookup
    // below, so the two summaries can match exactly.
    cell->setLocalizedStringLookup([](std::string_view key) { return "[" + std::string(key) + "]"; });
    cell->setAccessibilityLabel("Now-forecast");
    EXPECT_EQ(cell->accessibilityLabel(), "Now-forecast") << "no forecast: the stored label";
    auto forecast = rainyForecast();
    cell->graphView()->setNowForecast(forecast);
    std::string summary = forecast->accessibilityLabel([](std::string_view key) { return "[" + std::string(key) + "]"; });
    EXPECT_EQ(cell->accessibilityLabel(), summary);
    cell->setAccessibilityLabel("something else");
    EXPECT_EQ(cell->accessibilityLabel(), summary) << "the summary wins over a stored label";
}

TEST_F(NowForecastCellTest, LoadingAnimationRestartsThePulse)
{
    auto cell = ZENowForecastCell::loadFromInterfaceFile(kZENowForecastLargeCell);
    cell->layoutIfNeeded();
    cell->startLoadingAnimation();
    // The second ring joins at 1.0 s, so by now both are attached. The next start has to take it
    // away again and wait another half period.
    clock_->advance(1.2);
    platform::RunLoop::main().runUntilIdle();
    cell->startLoadingAnimation();
    auto pulse = cell->pulseView();
    EXPECT_EQ(pulse->layer()->sublayers().size(), 1u) << "restarted: the second ring waits again";
    EXPECT_EQ(pulse->shapeLayer1()->animationKeys(), std::vector<std::string>{"pulse"});
    cell->stopLoadingAnimation();
    EXPECT_TRUE(pulse->layer()->sublayers().empty());
}

} // namespace
