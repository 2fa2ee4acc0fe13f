/*
 * Checks that the tracker turns action names into one-character codes after a leading dot, and
 * that reading the sequence also empties it. The record is static and shared by the tests, so
 * SetUp drains it before each one.
 */
#include "services/webanalytics/WATUsageTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

class WATUsageTrackerTest : public ::testing::Test {
protected:
    void SetUp() override { WATUsageTracker::getUsageSequence(); }
};

TEST_F(WATUsageTrackerTest, CodesInCallOrderThenEmpty)
{
    WATUsageTracker::trackAction("setDispatchInterval:");
    WATUsageTracker::trackAction("send:");
    EXPECT_EQ(WATUsageTracker::getUsageSequence(), ".tL");
    EXPECT_EQ(WATUsageTracker::getUsageSequence(), "");
}

TEST_F(WATUsageTrackerTest, RepeatsAndUnknownNames)
{
    for (const char* selector : {"createAppView", "get:", "unknown:", "get:", "dictionaryGet:", "GET:", "get:", "build"})
        WATUsageTracker::trackAction(selector);
    WATUsageTracker().trackActionFor("createScreenView");
    // Nine calls give six codes: a name without a code leaves no gap, and the three get: calls add
    // a J each.
    EXPECT_EQ(WATUsageTracker::getUsageSequence(), ".-JJCJ9");
}

TEST_F(WATUsageTrackerTest, SequenceIsCapped)
{
    // The count must be at least kMaxUsageCodes, or the sequence would never fill.
    for (int i = 0; i < 1000; ++i)
        WATUsageTracker::trackAction("set:value:");
    EXPECT_EQ(WATUsageTracker::getUsageSequence(), "." + std::string(WATUsageTracker::kMaxUsageCodes, 'K'));
}

TEST_F(WATUsageTrackerTest, ConcurrentCodesAreEachTakenOnce)
{
    std::vector<std::thread> threads;
    std::string taken;
    std::mutex takenMutex;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                WATUsageTracker::trackAction("send:");
                // A thread adds five codes between its own takes, so at most 4 * 5 = 20 wait at
                // once, which the cap must allow.
                if (i % 5 == 0) {
                    std::string part = WATUsageTracker::getUsageSequence();
                    std::lock_guard lock(takenMutex);
                    taken += part.empty() ? "" : part.substr(1);
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::string rest = WATUsageTracker::getUsageSequence();
    // Picks up what was added after each thread's last take, at i = 495.
    taken += rest.empty() ? "" : rest.substr(1);
    // Each taker takes at most the cap, so nothing is lost below it: 2000 calls, 400 takes.
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 'L'), 2000);
}

} // namespace
