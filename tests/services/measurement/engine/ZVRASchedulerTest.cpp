/*
 * Tests the scheduler that runs blocks on a worker queue and the alarm that fires a block on such
 * a queue after a delay. Semaphores hold a block on the worker at a known point, so that the test
 * thread can shut down or drain while work is still queued. The alarm tests reuse the scheduler's
 * fixture and give its worker queue to the alarm, with time moved by hand instead of waited for.
 */
#include "services/measurement/engine/ZVRAAlarm.h"
#include "services/measurement/engine/ZVRAScheduler.h"
#include "tests/services/measurement/MeasurementTestEnvironment.h"

#include "platform/core/DispatchSemaphore.h"
#include "platform/core/RunLoop.h"

#include <atomic>
#include <vector>

namespace {

class MeasurementSchedulerTest : public MeasurementTestEnvironment {
protected:
    ZVRAScheduler scheduler{"org.zeweather.measurement.test.worker"};
};

TEST_F(MeasurementSchedulerTest, BlocksRunInOrderAndShutdownWaitsForQueuedOnes)
{
    std::vector<int> ran;
    platform::DispatchSemaphore gate(0);
    // The first block holds the worker at the gate, so 2 to 5 are sure to be queued behind it
    // before any number is recorded.
    ASSERT_TRUE(scheduler.scheduleOnWorkerQueueBlockID("test:1", [&] { gate.wait(); ran.push_back(1); }));
    for (int i = 2; i <= 5; ++i)
        ASSERT_TRUE(scheduler.scheduleOnWorkerQueueBlockID("test:n", [&ran, i] { ran.push_back(i); }));
    gate.signal();
    scheduler.shutdown();
    // Everything queued before the shutdown ran, in order; nothing is accepted afterwards.
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(scheduler.isShutDown());
    EXPECT_FALSE(scheduler.scheduleOnWorkerQueueBlockID("test:late", [&] { ran.push_back(6); }));
    // An empty sync goes through the worker queue behind anything the refused call might have left
    // there, so a stray 6 would show in the size check below.
    scheduler.workerQueue()->sync([] {});
    EXPECT_EQ(ran.size(), 5u);
}

TEST_F(MeasurementSchedulerTest, BlockScheduledFromAQueuedBlockDuringShutdownIsRefused)
{
    std::atomic<bool> refused = false;
    platform::DispatchSemaphore started(0), release(0);
    scheduler.scheduleOnWorkerQueueBlockID("test:outer", [&] {
        started.signal();
        release.wait();
        refused = !scheduler.scheduleOnWorkerQueueBlockID("test:inner", [] { ADD_FAILURE() << "ran after shutdown"; });
    });
    started.wait();
    std::atomic<bool> done = false;
    // shutdown() waits for the outer block, so it needs a thread of its own: called here it would
    // never return, because release is signalled further down.
    auto thread = std::thread([&] { scheduler.shutdown(); done = true; });
    // The flag turns true while shutdown() is still waiting. Releasing the outer block only after
    // that makes sure its inner call meets a closed scheduler.
    while (!scheduler.isShutDown())
        std::this_thread::yield();
    release.signal();
    thread.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(refused);
}

TEST_F(MeasurementSchedulerTest, DrainFromTheWorkerQueueIsRefusedInsteadOfDeadlocking)
{
    bool drained = true;
    // Starts as true, so a block that never ran would fail the last check as well.
    scheduler.scheduleOnWorkerQueueBlockID("test:drain", [&] { drained = scheduler.drain(); });
    EXPECT_TRUE(scheduler.drain());
    EXPECT_FALSE(drained);
}

// The ending's drain waits within its bound: what is still queued when the time is up is given up
// (never run) and counted in one line; the block running finishes, and blocks scheduled after the
// give-up (the engine's own ending) still run. A drain that finishes in time says nothing.
TEST_F(MeasurementSchedulerTest, ADrainWithinABoundGivesUpWhatIsStillQueuedAndSaysHowMuch)
{
    std::vector<int> ran;
    ASSERT_TRUE(scheduler.scheduleOnWorkerQueueBlockID("test:quick", [&] { ran.push_back(0); }));
    EXPECT_TRUE(scheduler.drainWithin(60));
    EXPECT_FALSE(printedLineContaining("given up"));

    platform::DispatchSemaphore started(0), release(0);
    ASSERT_TRUE(scheduler.scheduleOnWorkerQueueBlockID("test:stuck", [&] {
        started.signal();
        release.wait();
        ran.push_back(1);
    }));
    for (int i = 2; i <= 4; ++i)
        ASSERT_TRUE(scheduler.scheduleOnWorkerQueueBlockID("test:queued", [&ran, i] { ran.push_back(i); }));
    // The stuck block must have begun before the time runs out: a running block isn't counted,
    // which leaves 2, 3 and 4 for the count of 3. Still queued, it would be given up too.
    started.wait();
    EXPECT_FALSE(scheduler.drainWithin(0.05));
    EXPECT_TRUE(printedLineContaining("Tasks given up: 3")) << ::testing::PrintToString(printed());
    ASSERT_TRUE(scheduler.scheduleOnWorkerQueueBlockID("test:ending", [&] { ran.push_back(5); }));
    release.signal();
    scheduler.shutdown();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 5}));
}

TEST_F(MeasurementSchedulerTest, BackgroundCheckComplainsOnTheMainThreadOnly)
{
    EXPECT_FALSE(ZVRAScheduler::checkOnBackgroundThreadWithMethodName(""));
    EXPECT_TRUE(printedLineContaining("<empty method name>"));
    bool onWorker = false;
    scheduler.scheduleOnWorkerQueueBlockID("test:check", [&] { onWorker = ZVRAScheduler::checkOnBackgroundThreadWithMethodName("x"); });
    scheduler.drain();
    EXPECT_TRUE(onWorker);
}

class MeasurementAlarmTest : public MeasurementSchedulerTest {
protected:
    // Built after the base class's scheduler and released before it, so the queue's owner outlives
    // this reference.
    std::shared_ptr<ZVRAAlarm> alarm = ZVRAAlarm::initWithDispatchQueue(scheduler.workerQueue());
    std::atomic<int> fired = 0;
    void advance(double seconds) { advanceTimers(seconds, scheduler.workerQueue()); }
};

TEST_F(MeasurementAlarmTest, ReschedulingBeforeFiringFiresOnceAtTheLaterTime)
{
    alarm->runAfterDelay(10, [&] { ++fired; });
    // Replaces the first block and its time: nothing fires at 20 seconds, although 10 has passed,
    // and the one run comes at 30.
    alarm->runAfterDelay(30, [&] { ++fired; });
    ASSERT_TRUE(alarm->scheduledTimestamp());
    EXPECT_DOUBLE_EQ(alarm->scheduledTimestamp()->timeIntervalSince1970(), now() + 30);
    advance(20);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(alarm->hasActiveTimer());
    advance(10);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(alarm->hasActiveTimer());
    EXPECT_FALSE(alarm->scheduledTimestamp());
    advance(60);
    EXPECT_EQ(fired, 1);
}

TEST_F(MeasurementAlarmTest, CancelledAlarmNeverFiresAndAnEmptyBlockIsRefused)
{
    alarm->runAfterDelay(5, [&] { ++fired; });
    alarm->cancel();
    advance(10);
    EXPECT_EQ(fired, 0);
    alarm->runAfterDelay(5, nullptr);
    EXPECT_FALSE(alarm->hasActiveTimer());
    EXPECT_TRUE(printedLineContaining("Tried to schedule an empty block"));
}

TEST_F(MeasurementAlarmTest, ZeroOrNegativeDelayFiresWithoutTimeMoving)
{
    // No advance() is needed, since a delay of -3 is due at once; the main loop only has to run
    // until the worker has fired.
    alarm->runAfterDelay(-3, [&] { ++fired; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return fired == 1; }, 5.0));
}

} // namespace
