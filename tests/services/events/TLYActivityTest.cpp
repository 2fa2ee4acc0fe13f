/*
 * Exercises app-extension detection, activities that may hold a background task, and a repeating
 * timer. Detection is table-driven: each row's Info.plist dictionary goes to a fresh
 * TLYApplication while a log capture listens for the message on malformed entries. The timer case
 * moves a manual clock by hand, lets the callback run through an operation queue, and uses a
 * semaphore to hand control back to the test thread.
 */
#include "services/events/TLYActivity.h"
#include "services/events/TLYNetworkRetryHandler.h"

#include "platform/core/Clock.h"
#include "platform/core/DispatchSemaphore.h"
#include "platform/core/Log.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using platform::Dictionary;

TEST(TLYApplicationTest, ExtensionsAreKnownByTheirPointIdentifier)
{
    const struct {
        const char* name;
        Dictionary info;
        bool extension;
        const char* logged;
    } cases[] = {
        {"application", Dictionary{{"CFBundleIdentifier", "ze.weather"}}, false, nullptr},
        {"extension", Dictionary{{"NSExtension", Dictionary{{"NSExtensionPointIdentifier", "ze.widget"}}}}, true, nullptr},
        {"entry not a dictionary", Dictionary{{"NSExtension", "widget"}}, false,
            "Error: NSExtension Info.plist entry is mal-formed"},
        {"identifier not text", Dictionary{{"NSExtension", Dictionary{{"NSExtensionPointIdentifier", 3}}}}, false,
            "Error: NSExtensionPointIdentifier Info.plist entry is mal-formed"},
    };
    for (const auto& c : cases) {
        // The capture has to exist before the TLYApplication, so that a message logged during
        // construction is caught too.
        platform::ScopedLogCapture log;
        const TLYApplication application(c.info);
        EXPECT_EQ(application.isExtension(), c.extension) << c.name;
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name;
        }
        if (c.extension) {
            EXPECT_EQ(application.appSharedInstance(), nullptr) << c.name;
        }
    }
}

TEST(TLYActivityTest, OnlyTerminationOptionsAskForABackgroundTaskAndEndingTwiceIsHarmless)
{
    auto plain = TLYActivity::beginActivity("plain", 0);
    EXPECT_EQ(plain->backgroundTaskIdentifier(), platform::Application::kBackgroundTaskInvalid);
    auto kept = TLYActivity::beginActivity("kept", 0xC000);
    EXPECT_TRUE(kept->isActive());
    // The second end() must change nothing: the activity stays inactive and its task identifier
    // stays invalid.
    kept->end();
    kept->end();
    EXPECT_FALSE(kept->isActive());
    EXPECT_EQ(kept->backgroundTaskIdentifier(), platform::Application::kBackgroundTaskInvalid);
    // A plain int read right after the call, so the block must have run once by the time
    // performActivity returns.
    int runs = 0;
    TLYActivity::performActivity("once", 0xC000, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST(TLYTimerTest, RepeatsOnItsQueueUntilReleased)
{
    platform::ScopedManualClock clock;
    auto queue = platform::OperationQueue::create("timer-test");
    queue->setMaxConcurrentOperationCount(1);
    std::atomic<int> fired{0};
    platform::DispatchSemaphore firing(0);
    auto timer = std::make_unique<TLYTimer>(10.0, queue, "flush", [&] {
        ++fired;
        firing.signal();
    });
    EXPECT_DOUBLE_EQ(timer->tolerance(), 1.0);
    // Waiting for the signal before the next advance keeps the firings apart, so the count is
    // exactly i at each check.
    for (int i = 1; i <= 3; ++i) {
        clock->advance(10.0);
        ASSERT_TRUE(firing.wait(20.0)) << i;
        EXPECT_EQ(fired.load(), i);
    }
    timer.reset();
    clock->advance(30.0);
    // Draining the queue first means a callback still queued after the release would be counted by
    // the check below.
    queue->waitUntilAllOperationsAreFinished(20.0);
    EXPECT_EQ(fired.load(), 3);
}

} // namespace
