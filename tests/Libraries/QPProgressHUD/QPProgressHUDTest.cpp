/*
 * Drives the progress overlay and its indicator views through their public interface and checks
 * state, layout, timing and drawn pixels. The fixture replaces the clock with a manual one, so a
 * test moves time itself: it shows or hides a hud, calls advance(), then looks at alpha, superview
 * and the two counters of finished hides. Intermediate fade values come from the presentation
 * layer, final ones from the view. The tests of the plain indicator views need no clock and use no
 * fixture; the last test runs its failing calls in child processes.
 */
#include "Libraries/QPProgressHUD/QPBarProgressView.h"
#include "Libraries/QPProgressHUD/QPProgressHUD.h"
#include "Libraries/QPProgressHUD/QPRoundProgressView.h"

#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/application/Orientation.h"
#include "platform/ui/controls/ActivityIndicatorView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

using platform::Color;
using platform::Rect;
using platform::RunLoop;
using platform::View;

namespace {

// Counts the delegate's side of a hide, so a test can compare it with the completion block, which
// is counted separately in completions_.
class HiddenCounter : public QPProgressHUDDelegate {
public:
    void hudWasHidden(QPProgressHUD&) override { ++count; }
    int count = 0;
};

class QPProgressHUDTest : public ::testing::Test {
protected:
    QPProgressHUDTest()
    {
        // Window and host are both white, so an undimmed snapshot pixel reads 1.0 and the strength
        // of the dim can be computed from it.
        window_->setBackgroundColor(Color::white());
        window_->addSubview(host_);
        host_->setBackgroundColor(Color::white());
    }
    // Moves the clock and runs the timers and animation completions that fell due.
    void advance(double seconds)
    {
        clock_->advance(seconds);
        // The order matters: timers that fell due may start animations or end waits, tick() then
        // brings the animations to the new time, and the second pass runs whatever that tick
        // queued on the main loop.
        RunLoop::main().runUntilIdle();
        platform::Animator::shared().tick();
        RunLoop::main().runUntilIdle();
    }
    double now() { return clock_->monotonicSeconds(); }
    // Opacity as it looks at the clock's current time, in the middle of an animation. alpha()
    // instead gives the value set on the view, which may already be the final one while the fade
    // is still running.
    double shownAlpha(const View& view) { return view.layer()->presentationLayer(now())->opacity(); }
    // A hud on the host with its completion and delegate counted.
    std::shared_ptr<QPProgressHUD> makeHUD()
    {
        // initWithView only takes its size from the host; the hud has to be added separately, or
        // superview() stays empty and hideHUDForView finds nothing.
        auto hud = QPProgressHUD::initWithView(host_);
        host_->addSubview(hud);
        hud->setCompletionBlock([this] { ++completions_; });
        hud->setDelegate(delegate_);
        return hud;
    }
    // Both halves are needed: a hidden hud that is not removed on hide stays attached with alpha
    // 0.
    bool visible(const QPProgressHUD& hud) { return hud.alpha() == 1.0 && hud.superview(); }
    platform::Image snapshot() { return window_->snapshot(1.0, now()); }

    // Declared first, so it is built before the window, the host and every hud and destroyed after
    // them: they all live under the manual clock.
    platform::ScopedManualClock clock_;
    std::shared_ptr<platform::Window> window_ = platform::Window::make(Rect(0, 0, 320, 568));
    std::shared_ptr<View> host_ = platform::makeView(Rect(0, 0, 320, 568));
    std::shared_ptr<HiddenCounter> delegate_ = std::make_shared<HiddenCounter>();
    int completions_ = 0;
};

TEST_F(QPProgressHUDTest, BuiltHiddenWithItsViews)
{
    auto hud = QPProgressHUD::initWithView(host_);
    EXPECT_EQ(hud->frame(), host_->bounds());
    EXPECT_EQ(hud->alpha(), 0.0);
    EXPECT_EQ(hud->backgroundView()->style(), QPBackgroundView::SolidColor);
    EXPECT_EQ(hud->backgroundView()->alpha(), 0.0);
    // Subviews are drawn in order, so the background must come first to lie beneath the bezel.
    EXPECT_EQ(hud->subviews().front(), hud->backgroundView());
    EXPECT_EQ(hud->subviews()[1], hud->bezelView());
    EXPECT_EQ(hud->bezelView()->style(), QPBackgroundView::Blur);
    EXPECT_TRUE(hud->bezelView()->effectView());
    EXPECT_EQ(hud->bezelView()->color(), Color::fromWhite(0.8, 0.6));
    EXPECT_EQ(hud->bezelView()->layer()->cornerRadius(), 5.0);
    EXPECT_EQ(hud->label()->font(), platform::Font::boldSystemFont(16));
    EXPECT_EQ(hud->detailsLabel()->numberOfLines(), 0);
    auto spinner = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(hud->indicator());
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(spinner->style(), platform::ActivityIndicatorStyle::WhiteLarge);
    EXPECT_EQ(spinner->color(), Color::fromWhite(0, 0.7));
    EXPECT_EQ(hud->label()->textColor(), Color::fromWhite(0, 0.7));
    EXPECT_EQ(hud->button()->intrinsicContentSize(), (platform::Size{0, 0})) << "no action: no room";
}

TEST_F(QPProgressHUDTest, ApplicationPathDimsAndFadesInAndOut)
{
    auto hud = QPProgressHUD::showHUDAddedTo(host_, true);
    hud->backgroundView()->setColor(Color::fromWhite(0.0, 0.35));
    hud->setGraceTime(0.4);
    hud->setCompletionBlock([this] { ++completions_; });
    EXPECT_EQ(QPProgressHUD::HUDForView(host_), hud);
    EXPECT_EQ(hud->alpha(), 1.0) << "already shown: the grace time came too late";

    struct Frame {
        double at;
        double bezelMin, bezelMax;
    };
    // Cumulative times with the opacity range allowed for the bezel. The middle range is wide, so
    // the test requires that a fade is under way without fixing its curve; by 0.3 s it must be
    // complete.
    const Frame frames[] = {{0.0, 0.0, 0.01}, {0.15, 0.2, 0.95}, {0.3, 0.99, 1.0}};
    double elapsed = 0;
    for (const Frame& f : frames) {
        // The table holds absolute times but advance() takes a step, so the frames move the clock
        // by 0, 0.15 and 0.15 seconds.
        advance(f.at - elapsed);
        elapsed = f.at;
        EXPECT_GE(shownAlpha(*hud->bezelView()), f.bezelMin) << "t=" << f.at;
        EXPECT_LE(shownAlpha(*hud->bezelView()), f.bezelMax) << "t=" << f.at;
    }
    // Fully shown: the host's white is dimmed by 35 % black; the bezel's light blur is paler.
    platform::Image shown = snapshot();
    Color corner = shown.pixel(5, 5);
    // White under 35 % black: 1.0 * (1 - 0.35) = 0.65.
    EXPECT_NEAR(corner.red, 0.65, 0.02);
    // The bezel is 77 high around y = 284, from 245.5 to 322.5, and the 37-point spinner starts at
    // 265.5. Row 254 therefore hits bare bezel between its edge and the spinner.
    Color bezel = shown.pixel(160, 284 - 30);
    EXPECT_GT(bezel.red, corner.red + 0.05) << "the bezel stands out from the dim";
    Rect bezelFrame = hud->bezelView()->frame();
    EXPECT_NEAR(bezelFrame.midX(), 160, 0.5);
    EXPECT_NEAR(bezelFrame.midY(), 284, 0.5);
    // The spinner is 37 wide and each side adds a margin of 20, which makes 77.
    EXPECT_NEAR(bezelFrame.width(), 37 + 40, 0.5) << "the spinner and the margins";

    EXPECT_TRUE(QPProgressHUD::hideHUDForView(host_, true));
    advance(0.15);
    EXPECT_TRUE(hud->superview()) << "still fading out";
    EXPECT_LT(shownAlpha(*hud->backgroundView()), 0.95);
    // Completes the 0.3 s fade; only now is the hud taken off the host and the completion called.
    advance(0.15);
    EXPECT_FALSE(hud->superview());
    EXPECT_EQ(completions_, 1);
    EXPECT_NEAR(snapshot().pixel(5, 5).red, 1.0, 0.01) << "the dim is gone";
    EXPECT_FALSE(QPProgressHUD::hideHUDForView(host_, true));
}

TEST_F(QPProgressHUDTest, GraceTimeTable)
{
    struct Case {
        const char* name;
        double hideAt;          // seconds after the show request
        bool everVisible;
    };
    const Case cases[] = {
        {"hide before the grace time", 0.2, false},
        {"hide after the grace time", 0.7, true},
    };
    for (const Case& c : cases) {
        // The counters belong to the fixture and would carry over from the previous case.
        completions_ = 0;
        delegate_->count = 0;
        auto hud = makeHUD();
        hud->setRemoveFromSuperViewOnHide(true);
        hud->setGraceTime(0.5);
        hud->showAnimated(false);
        EXPECT_EQ(hud->alpha(), 0.0) << c.name;
        advance(c.hideAt);
        EXPECT_EQ(visible(*hud), c.everVisible) << c.name;
        hud->hideAnimated(false);
        // There is no advance() between the hide and this check: a hide without animation reports
        // before it returns, even when the hud never became visible.
        EXPECT_EQ(completions_, 1) << c.name << ": told at once";
        EXPECT_EQ(delegate_->count, 1) << c.name;
        EXPECT_FALSE(hud->superview()) << c.name;
        // Goes well past the 0.5 s grace time. In the first case the clock goes from 0.2 to 1.2,
        // so a timer left running would have shown the hud by now.
        advance(1.0);
        EXPECT_EQ(hud->alpha(), 0.0) << c.name << ": the grace timer never shows it afterwards";
        EXPECT_EQ(completions_, 1) << c.name;
    }
}

TEST_F(QPProgressHUDTest, MinimumShowTimeHoldsTheOverlay)
{
    auto hud = makeHUD();
    hud->setMinShowTime(1.0);
    hud->showAnimated(false);
    advance(0.3);
    // Asked for at t = 0.3, but the hud must stay until t = 1.0, so the hide waits another 0.7 s.
    // At t = 0.9 it is still fully visible, at 1.0 the fade starts and at 1.3 it is over.
    hud->hideAnimated(true);
    advance(0.6);
    EXPECT_TRUE(visible(*hud));
    EXPECT_EQ(completions_, 0);
    advance(0.1);
    EXPECT_EQ(completions_, 0) << "the hide's animation runs from t = 1.0";
    EXPECT_GT(shownAlpha(*hud->bezelView()), 0.5);
    advance(0.3);
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(hud->alpha(), 0.0);

    // A new show while held calls the pending hide off.
    completions_ = 0;
    // The hud was never told to leave its superview on hide, so the same object can be shown
    // again.
    hud->showAnimated(false);
    advance(0.2);
    // Even a hide without animation has to wait: 0.2 s of the minimum have passed and 0.8 s
    // remain. The show that follows cancels it, and the 2.0 s step would expose a hide left
    // pending.
    hud->hideAnimated(false);
    hud->showAnimated(false);
    advance(2.0);
    EXPECT_TRUE(visible(*hud));
    EXPECT_EQ(completions_, 0);
}

TEST_F(QPProgressHUDTest, DelayedHides)
{
    auto hud = makeHUD();
    hud->showAnimated(false);
    hud->hideAnimatedAfterDelay(false, 2.0);
    advance(1.9);
    EXPECT_TRUE(visible(*hud));
    advance(0.1);
    EXPECT_FALSE(visible(*hud));
    EXPECT_EQ(completions_, 1);

    // Becoming visible calls off the stored delay; an earlier one still fires.
    hud->showAnimated(false);
    hud->hideAnimatedAfterDelay(false, 1.0);
    // Takes the place of the 1.0 s delay as the stored one without stopping it. The next show can
    // then cancel only this later delay, and the hide after one second comes from the first.
    hud->hideAnimatedAfterDelay(false, 2.0);
    hud->showAnimated(false);
    advance(1.0);
    EXPECT_FALSE(visible(*hud)) << "the first delay is not the stored one";
    EXPECT_EQ(completions_, 2);
}

TEST_F(QPProgressHUDTest, HiddenIsReportedOncePerShowAndOnlyWhenHidden)
{
    // Two animated hides: the second ends the cycle at once, the first's animation adds nothing.
    auto hud = makeHUD();
    hud->setRemoveFromSuperViewOnHide(true);
    hud->showAnimated(false);
    QPProgressHUD::hideHUDForView(host_, true);
    // The hud is still attached while it fades, so this finds the same one again and ends its
    // cycle without waiting for the animation.
    QPProgressHUD::hideHUDForView(host_, true);
    // Longer than the 0.3 s fade, so a second report from the first hide's animation would have
    // arrived and raised the counts to 2.
    advance(0.5);
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(delegate_->count, 1);

    // A show that cuts the hide animation short leaves the overlay up and reports nothing.
    completions_ = 0;
    auto second = makeHUD();
    second->showAnimated(false);
    second->hideAnimated(true);
    // Only a third of the fade has run, so the next show meets an unfinished hide animation.
    advance(0.1);
    second->showAnimated(true);
    advance(0.5);
    EXPECT_TRUE(visible(*second));
    EXPECT_EQ(completions_, 0);
    // The tight tolerance shows that the opacity has settled at full and no remainder of the
    // cancelled fade is still pulling it down.
    EXPECT_NEAR(shownAlpha(*second->bezelView()), 1.0, 1e-9);
}

TEST_F(QPProgressHUDTest, ModeChangesWhileShown)
{
    auto hud = makeHUD();
    hud->showAnimated(false);
    // Set while the spinner is up, which has no progress to show. The indicator created by the
    // next mode change must pick the value up from the hud.
    hud->setProgress(0.25f);
    hud->setMode(QPProgressHUDModeAnnularDeterminate);
    auto round = std::dynamic_pointer_cast<QPRoundProgressView>(hud->indicator());
    ASSERT_TRUE(round);
    EXPECT_TRUE(round->isAnnular());
    EXPECT_EQ(round->progress(), 0.25f);
    EXPECT_EQ(round->progressTintColor(), Color::fromWhite(0, 0.7));
    EXPECT_EQ(round->backgroundTintColor(), Color::fromWhite(0, 0.1));
    // Both round modes share one view class, so this switch only clears the annular flag; the bar
    // below is a different class and replaces the view.
    hud->setMode(QPProgressHUDModeDeterminate);
    EXPECT_EQ(hud->indicator(), round) << "the round view is kept";
    EXPECT_FALSE(round->isAnnular()) << "and draws a pie again";
    hud->setMode(QPProgressHUDModeDeterminateHorizontalBar);
    auto bar = std::dynamic_pointer_cast<QPBarProgressView>(hud->indicator());
    ASSERT_TRUE(bar);
    EXPECT_FALSE(round->superview());
    hud->setProgress(0.75f);
    EXPECT_EQ(bar->progress(), 0.75f);
    EXPECT_EQ(bar->lineColor(), Color::fromWhite(0, 0.7));
    hud->setMode(QPProgressHUDModeCustomView);
    EXPECT_FALSE(hud->indicator()) << "no custom view yet";
    auto custom = platform::makeView(Rect(0, 0, 30, 30));
    // Supplying the view while the custom mode is already active installs it at once: it goes into
    // the bezel and takes the content colour as its tint.
    hud->setCustomView(custom);
    EXPECT_EQ(hud->indicator(), custom);
    EXPECT_EQ(custom->superview(), hud->bezelView());
    EXPECT_EQ(custom->ownTintColor(), Color::fromWhite(0, 0.7));
    hud->setMode(QPProgressHUDModeText);
    EXPECT_FALSE(hud->indicator());
    EXPECT_FALSE(custom->superview());
    hud->setMode(QPProgressHUDModeIndeterminate);
    // One content colour reaches both the current indicator and the labels.
    hud->setContentColor(Color(1, 0, 0));
    EXPECT_EQ(std::static_pointer_cast<platform::ActivityIndicatorView>(hud->indicator())->color(), Color(1, 0, 0));
    EXPECT_EQ(hud->detailsLabel()->textColor(), Color(1, 0, 0));
    EXPECT_TRUE(visible(*hud));
}

TEST_F(QPProgressHUDTest, PaddingFollowsWhatIsVisible)
{
    struct Case {
        const char* name;
        const char* label;
        const char* details;
        std::vector<double> constants; // indicator, label, details, button, bottom spacer
    };
    // Each visible text gets 4 points above it. The indicator is the topmost item and gets 0, as
    // do the empty texts, the button without an action and the bottom spacer, so hidden parts
    // leave no gaps.
    const Case cases[] = {
        {"no texts", "", "", {0, 0, 0, 0, 0}},
        {"label", "Loading", "", {0, 4, 0, 0, 0}},
        {"label and details", "Loading", "Oslo", {0, 4, 4, 0, 0}},
    };
    for (const Case& c : cases) {
        auto hud = makeHUD();
        hud->setLabelText(c.label);
        hud->setDetailsLabelText(c.details);
        hud->showAnimated(false);
        hud->layoutIfNeeded();
        std::vector<double> constants;
        // The comparison is by position, so the constraints must keep the order given at the
        // constants field.
        for (const auto& padding : hud->paddingConstraints())
            constants.push_back(padding->constant());
        EXPECT_EQ(constants, c.constants) << c.name;
        if (*c.label) {
            EXPECT_NEAR(hud->label()->frame().minY(), hud->indicator()->frame().maxY() + 4, 0.01) << c.name;
        }
        hud->removeFromSuperview();
    }
}

TEST_F(QPProgressHUDTest, SizeRulesOfTheBezel)
{
    struct Case {
        const char* name;
        platform::Size minSize;
        bool square;
        platform::Point offset;
        Rect expected;
    };
    // The bezel is centred in 320 x 568: 77 x 77 starts at (320 - 77) / 2 = 121.5 and (568 - 77) /
    // 2 = 245.5. A minimum size works on each axis separately, so 100 x 60 widens to 100 but keeps
    // the height of 77. Square raises the shorter side to the longer, here 150, and an offset
    // moves the frame without resizing it.
    const Case cases[] = {
        {"around the spinner", {0, 0}, false, {0, 0}, Rect(121.5, 245.5, 77, 77)},
        {"at least 100 x 60", {100, 60}, false, {0, 0}, Rect(110, 245.5, 100, 77)},
        {"height only", {0, 120}, false, {0, 0}, Rect(121.5, 224, 77, 120)},
        {"square", {150, 0}, true, {0, 0}, Rect(85, 209, 150, 150)},
        {"moved", {0, 0}, false, {10, -20}, Rect(131.5, 225.5, 77, 77)},
    };
    for (const Case& c : cases) {
        auto hud = makeHUD();
        hud->setMinSize(c.minSize);
        hud->setSquare(c.square);
        hud->setOffset(c.offset);
        // Layout does not depend on being shown, so the huds here stay hidden.
        hud->layoutIfNeeded();
        Rect frame = hud->bezelView()->frame();
        EXPECT_NEAR(frame.minX(), c.expected.minX(), 0.5) << c.name;
        EXPECT_NEAR(frame.minY(), c.expected.minY(), 0.5) << c.name;
        EXPECT_NEAR(frame.width(), c.expected.width(), 0.5) << c.name;
        EXPECT_NEAR(frame.height(), c.expected.height(), 0.5) << c.name;
        hud->removeFromSuperview();
    }
}

TEST_F(QPProgressHUDTest, ProgressObjectFeedsWhileShown)
{
    auto hud = makeHUD();
    hud->setMode(QPProgressHUDModeAnnularDeterminate);
    auto work = platform::Progress::make(200);
    hud->setProgressObject(work);
    hud->showAnimated(false);
    // 50 of 200 units is 0.25. The hud does not have it until the clock moves on by one frame of a
    // sixtieth of a second.
    work->setCompletedUnitCount(50);
    advance(1.0 / 60);
    EXPECT_FLOAT_EQ(hud->progress(), 0.25f);
    EXPECT_FLOAT_EQ(std::static_pointer_cast<QPRoundProgressView>(hud->indicator())->progress(), 0.25f);
    hud->hideAnimated(false);
    // Would read 0.75 if the hud still followed the progress object after hiding.
    work->setCompletedUnitCount(150);
    advance(1.0 / 60);
    EXPECT_FLOAT_EQ(hud->progress(), 0.25f) << "no feed once hidden";
}

TEST_F(QPProgressHUDTest, CoversItsHostAfterTurning)
{
    auto hud = makeHUD();
    // Spoils the frame on purpose, so only the reaction to the orientation notification can bring
    // back the host's bounds.
    hud->setFrame(Rect(0, 0, 10, 10));
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidChangeStatusBarOrientationNotification);
    EXPECT_EQ(hud->frame(), host_->bounds());
    auto other = platform::makeView(Rect(0, 0, 200, 100));
    other->addSubview(hud);
    EXPECT_EQ(hud->frame(), Rect(0, 0, 200, 100)) << "moving to another host takes its bounds";
}

TEST_F(QPProgressHUDTest, LegacyInterface)
{
    EXPECT_EQ(QPProgressHUD::hideAllHUDsForView(host_, false), 0u);
    auto first = makeHUD();
    auto second = makeHUD();
    first->showAnimated(false);
    second->showAnimated(false);
    EXPECT_EQ(QPProgressHUD::allHUDsForView(host_), (std::vector{first, second}));
    // The count is of the huds it hid. Without animation they are gone on return, so the list is
    // empty with no clock step.
    EXPECT_EQ(QPProgressHUD::hideAllHUDsForView(host_, false), 2u);
    EXPECT_TRUE(QPProgressHUD::allHUDsForView(host_).empty());

    auto hud = makeHUD();
    hud->setOffset({0, 5});
    // Changes x alone: the y of 5 set before must survive.
    hud->setXOffset(10);
    EXPECT_EQ(hud->offset(), (platform::Point{10, 5}));
    EXPECT_TRUE(hud->needsUpdateConstraints());
    hud->setDimBackground(true);
    EXPECT_TRUE(hud->dimBackground());
    // Replacing the background's colour also changes what dimBackground() answers, so the dim
    // cannot be relied on after the background is recoloured.
    hud->backgroundView()->setColor(Color::fromWhite(0, 0.35));
    EXPECT_FALSE(hud->dimBackground());
    hud->setCornerRadius(9);
    EXPECT_EQ(hud->bezelView()->layer()->cornerRadius(), 9);
    hud->setActivityIndicatorColor(Color(0, 0, 1));
    EXPECT_EQ(std::static_pointer_cast<platform::ActivityIndicatorView>(hud->indicator())->color(), Color(0, 0, 1));
    hud->setContentColor(Color(1, 0, 0));
    // A colour given to the indicator directly outranks the content colour, even when the content
    // colour is set later.
    EXPECT_EQ(std::static_pointer_cast<platform::ActivityIndicatorView>(hud->indicator())->color(), Color(0, 0, 1))
        << "the indicator keeps its own colour";
    hud->setOpacity(0.5);
    hud->showAnimated(false);
    // The opacity is the alpha the bezel takes when shown, so a fully shown bezel is at 0.5 here
    // rather than 1.0.
    EXPECT_EQ(hud->bezelView()->alpha(), 0.5);
}

TEST_F(QPProgressHUDTest, RunnerHidesAfterTheWorkFromTheMainQueue)
{
    auto hud = makeHUD();
    hud->setGraceTime(0.5);
    // Atomic because the block writes it on a worker thread while the test reads it on the main
    // one.
    std::atomic<bool> ranOffMain{false};
    int completion = 0;
    hud->showAnimatedWhileExecutingBlock(
        true, [&] { ranOffMain = !RunLoop::isMainThread(); }, nullptr, [&] { ++completion; });
    EXPECT_TRUE(hud->taskInProgress());
    // The work runs on a real thread, so the main loop is turned until the completion has come;
    // ten seconds is only the limit for giving up.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return completion == 1; }, 10.0));
    EXPECT_TRUE(ranOffMain);
    EXPECT_FALSE(hud->taskInProgress());
    EXPECT_EQ(hud->alpha(), 0.0) << "done before the grace time: never shown";
    // Passes the 0.5 s grace time after the work is done: the timer must not show a hud whose task
    // has ended.
    advance(1.0);
    EXPECT_EQ(hud->alpha(), 0.0);
}

TEST(QPProgressViewsTest, SettersRedrawOnlyOnChange)
{
    auto round = QPRoundProgressView::make();
    auto bar = QPBarProgressView::make();
    EXPECT_EQ(round->frame(), Rect(0, 0, 37, 37));
    EXPECT_EQ(bar->intrinsicContentSize(), (platform::Size{120, 10}));
    struct Case {
        const char* name;
        View& view;
        std::function<void()> change;
        bool redraws;
    };
    // The order is part of the test: each "same" case repeats the value set by the case before it,
    // so moving one changes what it checks.
    const Case cases[] = {
        {"annular", *round, [&] { round->setAnnular(true); }, true},
        {"same annular", *round, [&] { round->setAnnular(true); }, false},
        {"progress", *round, [&] { round->setProgress(0.5f); }, true},
        {"same progress", *round, [&] { round->setProgress(0.5f); }, false},
        {"line colour", *bar, [&] { bar->setLineColor(Color(1, 0, 0)); }, true},
        {"same line colour", *bar, [&] { bar->setLineColor(Color(1, 0, 0)); }, false},
        {"remaining colour", *bar, [&] { bar->setProgressRemainingColor(Color(0, 1, 0)); }, true},
    };
    for (const Case& c : cases) {
        // Clears the mark left by creation or by the preceding case, so needsDisplay() afterwards
        // speaks of this change alone.
        c.view.layer()->displayIfNeeded();
        c.change();
        EXPECT_EQ(c.view.layer()->needsDisplay(), c.redraws) << c.name;
    }
}

TEST(QPProgressViewsTest, PixelsOfTheIndicators)
{
    // A quarter of an annular ring: the top right of the ring is drawn in the progress colour, the
    // rest in the faint background tint.
    auto round = QPRoundProgressView::make(Rect(0, 0, 40, 40));
    round->setAnnular(true);
    round->setProgress(0.25f);
    round->setProgressTintColor(Color(1, 0, 0));
    round->setBackgroundTintColor(Color(0, 0, 1, 0.5));
    platform::Image ring = platform::snapshotView(*round, 1.0);
    const double r = 19; // (40 - 2) / 2
    // y grows downwards, so a negative angle is in the upper half. The quarter runs from the top
    // to the right, and -pi/4 is its middle: pixel (33, 6). 3 pi/4 lies opposite, at (6, 33).
    auto onRing = [&](double angle) {
        return ring.pixel(static_cast<int>(20 + r * std::cos(angle)), static_cast<int>(20 + r * std::sin(angle)));
    };
    EXPECT_GT(onRing(-std::numbers::pi / 4).red, 0.9) << "top right";
    // Above 0.9 although the tint is half transparent, so the colour read here is not scaled by
    // its alpha.
    EXPECT_GT(onRing(3 * std::numbers::pi / 4).blue, 0.9) << "bottom left";
    EXPECT_LT(onRing(3 * std::numbers::pi / 4).red, 0.1);
    EXPECT_LT(ring.pixel(20, 20).alpha, 0.01) << "the centre stays clear";

    auto bar = QPBarProgressView::make(Rect(0, 0, 120, 10));
    bar->setProgress(0.5f);
    bar->setProgressColor(Color(0, 0.5, 0));
    platform::Image filled = platform::snapshotView(*bar, 1.0);
    // Half of 120 is 60, so x = 30 is the middle of the done part and x = 90 the middle of the
    // remaining one. Row 5 runs through the inside of the bar, while row 2 meets its outline.
    EXPECT_NEAR(filled.pixel(30, 5).green, 0.5, 0.02) << "done part";
    EXPECT_LT(filled.pixel(90, 5).alpha, 0.01) << "remaining part is clear";
    EXPECT_GT(filled.pixel(90, 2).alpha, 0.5) << "the track's outline";
}

TEST(QPProgressViewsTest, BackgroundStyleSwitch)
{
    auto background = QPBackgroundView::make(Rect(0, 0, 50, 50));
    ASSERT_TRUE(background->effectView());
    background->setStyle(QPBackgroundView::SolidColor);
    EXPECT_FALSE(background->effectView());
    EXPECT_TRUE(background->subviews().empty());
    background->setColor(Color::fromWhite(0, 0.35));
    EXPECT_EQ(background->backgroundColor(), Color::fromWhite(0, 0.35));
    background->setStyle(QPBackgroundView::Blur);
    ASSERT_TRUE(background->effectView());
    // Switching back must create one effect view, not add a second beside an old one.
    EXPECT_EQ(background->subviews().size(), 1u);
}

TEST(QPProgressHUDThreadTest, ShowOffTheMainThreadStops)
{
    // In this style the child process runs the test binary anew up to the death statement instead
    // of continuing from a bare fork, which is unreliable when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto host = platform::makeView(Rect(0, 0, 100, 100));
    auto hud = QPProgressHUD::initWithView(host);
    // The statement runs in the child only, so the hud in this process is never shown and the test
    // can go on. The call comes from a new thread because the check is about leaving the main one.
    EXPECT_DEATH(std::thread([&] { hud->showAnimated(false); }).join(),
                 "QPProgressHUD needs to be accessed on the main thread.");
    EXPECT_DEATH(QPProgressHUD::initWithView(nullptr), "View must not be nil.");
}

} // namespace
