// The one deadline of the ending, on the manual clock: it runs out when its time is up, and a
// service that must give an upload its whole time-out holds it back, never nearer.

#include "tools/app/EndingDeadline.h"

#include "platform/core/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class EndingDeadlineTest : public ::testing::Test {
protected:
    // Whether the deadline ran out within `seconds` of real time (its timer thread hears the manual
    // clock move).
    bool expiresWithin(double seconds)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!expired_ && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return expired_;
    }

    platform::ScopedManualClock clock_;
    std::atomic<bool> expired_{false};
    weather::EndingDeadline ending_{10, [this] { expired_ = true; }};
};

TEST_F(EndingDeadlineTest, ItRunsOutWhenItsTimeIsUp)
{
    EXPECT_EQ(ending_.remaining(), 10) << "the whole time before it begins";
    ending_.begin();
    clock_->advance(9.5);
    EXPECT_DOUBLE_EQ(ending_.remaining(), 0.5);
    EXPECT_FALSE(expiresWithin(0.1));
    clock_->advance(1);
    EXPECT_TRUE(expiresWithin(10));
    EXPECT_EQ(ending_.remaining(), 0);
}

// A post started late in the ending keeps it until its time-out is over; a shorter hold takes
// nothing from the deadline.
TEST_F(EndingDeadlineTest, AHoldKeepsItBeyondItsTimeButNeverBringsItNearer)
{
    ending_.begin();
    clock_->advance(8);
    EXPECT_TRUE(ending_.holdFor(5));
    EXPECT_TRUE(ending_.holdFor(1));
    EXPECT_DOUBLE_EQ(ending_.remaining(), 5);
    clock_->advance(4);
    EXPECT_FALSE(expiresWithin(0.2)) << "it ran out at its own time, the hold passed over";
    EXPECT_DOUBLE_EQ(ending_.remaining(), 1);
    clock_->advance(1.5);
    EXPECT_TRUE(expiresWithin(10));
    EXPECT_FALSE(ending_.holdFor(5)) << "a deadline run out is held no more";
}

// A stop signal while ending cuts it short, held or not, and nothing holds it after.
TEST_F(EndingDeadlineTest, AStopSignalEndsAHeldDeadlineAtOnce)
{
    ending_.begin();
    clock_->advance(9);
    ASSERT_TRUE(ending_.holdFor(10));
    ending_.interrupt();
    EXPECT_TRUE(expired_);
    EXPECT_EQ(ending_.remaining(), 0);
    EXPECT_FALSE(ending_.holdFor(10));
}

} // namespace
