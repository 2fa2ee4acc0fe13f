/*
 * Checks that a display link delivers frames on the run loop in step with a clock the test moves
 * by hand, so nothing depends on real time. Both tests first move the clock and then drain the
 * loop, and then count the callbacks.
 */
#include "platform/ui/animation/DisplayLink.h"

#include "platform/core/Clock.h"
#include "platform/ui/view/Layer.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DisplayLinkTest, FramesFollowTheClockUntilInvalidated)
{
    ScopedManualClock clock;
    RunLoop& loop = RunLoop::current();
    std::vector<double> stamps;
    auto link = DisplayLink::make([&](DisplayLink& l) { stamps.push_back(l.timestamp()); });
    // Ten frames a second make an interval of 0.1, the amount the clock moves in each pass below,
    // so three passes give three stamps and the last lies 0.3 after the start.
    link->setPreferredFramesPerSecond(10);
    link->addToRunLoop(loop);
    loop.runUntilIdle();
    EXPECT_TRUE(stamps.empty()) << "no frame before the first interval";
    const double start = clock->monotonicSeconds();
    for (int i = 0; i < 3; ++i) {
        clock->advance(0.1);
        loop.runUntilIdle();
    }
    ASSERT_EQ(stamps.size(), 3u);
    EXPECT_NEAR(stamps[2] - start, 0.3, 1e-9);

    link->setPaused(true);
    clock->advance(0.1);
    loop.runUntilIdle();
    EXPECT_EQ(stamps.size(), 3u);
    link->setPaused(false);
    link->invalidate();
    clock->advance(0.1);
    loop.runUntilIdle();
    EXPECT_EQ(stamps.size(), 3u);
    EXPECT_FALSE(link->isValid());
}

TEST(DisplayLinkTest, CallbackMayReleaseTheLink)
{
    ScopedManualClock clock;
    RunLoop& loop = RunLoop::current();
    std::shared_ptr<DisplayLink> link;
    int frames = 0;
    link = DisplayLink::make([&](DisplayLink&) {
        ++frames;
        // Drops the test's own reference while the callback is still running. The second advance
        // must then bring no further frame, so the count stays at 1.
        link.reset();
    });
    link->addToRunLoop(loop);
    clock->advance(1.0 / 60);
    loop.runUntilIdle();
    clock->advance(1.0 / 60);
    loop.runUntilIdle();
    EXPECT_EQ(frames, 1);
}

} // namespace
} // namespace platform
