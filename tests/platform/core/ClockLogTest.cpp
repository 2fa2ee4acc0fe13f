#include "platform/core/Clock.h"
#include "platform/core/Log.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(ClockTest, ManualClockMovesBothReadingsAndTellsListeners)
{
    ScopedManualClock manual(Date(100.0));
    EXPECT_EQ(Clock::current().now(), Date(100.0));
    int calls = 0;
    int token = manual->addChangeListener([&] { ++calls; });
    double mono = Clock::current().monotonicSeconds();
    manual->advance(2.5);
    EXPECT_EQ(Clock::current().now(), Date(102.5));
    EXPECT_DOUBLE_EQ(Clock::current().monotonicSeconds(), mono + 2.5);
    // Setting the wall clock back never moves the monotonic reading back.
    manual->setNow(Date(50.0));
    EXPECT_EQ(Clock::current().now(), Date(50.0));
    EXPECT_DOUBLE_EQ(Clock::current().monotonicSeconds(), mono + 2.5);
    manual->removeChangeListener(token);
    manual->advance(1);
    EXPECT_EQ(calls, 2);
}

TEST(ClockTest, SystemClockIsRestoredAfterScope)
{
    {
        ScopedManualClock manual(Date(0));
    }
    // 2001 + a few decades: anything after 2020 shows the real clock is back.
    EXPECT_GT(Clock::current().now().timeIntervalSince1970(), 1.6e9);
}

TEST(LogTest, CaptureSeesCategoryPrefixedLines)
{
    ScopedLogCapture capture;
    Log::info("ZEAppDelegate", "Crashed! Resetting...");
    Log::debug("", strCat("count ", 3, " at ", 1.5));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"ZEAppDelegate: Crashed! Resetting...", "count 3 at 1.5"}));
    EXPECT_TRUE(capture.contains("Resetting"));
}

TEST(LogTest, MinimumLevelFilters)
{
    ScopedLogCapture capture;
    Log::setMinimumLevel(LogLevel::Warning);
    Log::info("X", "dropped");
    Log::error("X", "kept");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"X: kept"}));
}
