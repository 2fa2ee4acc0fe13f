#include "platform/core/DispatchQueue.h"

#include "platform/core/Clock.h"
#include "platform/core/DispatchSemaphore.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;

namespace {
constexpr double kQueueTimeout = 10.0;

bool pumpMainUntil(const std::function<bool()>& predicate) { return RunLoop::main().runUntil(predicate, kQueueTimeout); }
} // namespace

TEST(DispatchQueueTest, SerialQueueRunsTasksOneAtATimeInOrder)
{
    auto queue = DispatchQueue::create("serial");
    std::vector<int> order;
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};
    // The first task is held while the rest are queued, so a queue that ran tasks side by side would
    // start them while it is still running.
    DispatchSemaphore firstStarted(0), release(0);
    queue->async([&] {
        ++active;
        firstStarted.signal();
        release.wait(kQueueTimeout);
        --active;
    });
    ASSERT_TRUE(firstStarted.wait(kQueueTimeout));
    for (int i = 0; i < 100; ++i)
        queue->async([&, i] {
            if (++active > 1)
                overlapped = true;
            order.push_back(i);
            --active;
        });
    release.signal();
    ASSERT_TRUE(queue->sync([] {}));
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(DispatchQueueTest, BarrierWaitsForEarlierTasksAndHoldsBackLaterOnes)
{
    auto queue = DispatchQueue::create("lock", DispatchQueue::Attributes::Concurrent);
    // The earlier reads are held until the barrier is queued, so they are certainly running (side by
    // side) when it arrives.
    constexpr int kReads = 3;
    std::atomic<int> active{0}, before{0}, after{0};
    std::atomic<bool> barrierDone{false}, barrierSawOthers{false}, lateReadEarly{false};
    DispatchSemaphore readStarted(0), release(0);
    for (int i = 0; i < kReads; ++i)
        queue->async([&] {
            ++active;
            readStarted.signal();
            release.wait(kQueueTimeout);
            ++before;
            --active;
        });
    for (int i = 0; i < kReads; ++i)
        ASSERT_TRUE(readStarted.wait(kQueueTimeout)) << "reads run side by side";
    queue->asyncBarrier([&] {
        if (active != 0 || before != kReads)
            barrierSawOthers = true;
        barrierDone = true;
    });
    for (int i = 0; i < kReads; ++i)
        queue->async([&] {
            if (!barrierDone)
                lateReadEarly = true;
            ++after;
        });
    for (int i = 0; i < kReads; ++i)
        release.signal();
    ASSERT_TRUE(queue->syncBarrier([] {}));
    EXPECT_TRUE(barrierDone);
    EXPECT_FALSE(barrierSawOthers);
    EXPECT_FALSE(lateReadEarly);
    EXPECT_EQ(after, kReads);
}

TEST(DispatchQueueTest, SyncOntoItselfIsRefusedNotADeadlock)
{
    ScopedLogCapture capture;
    auto queue = DispatchQueue::create("ZVRDatabaseQueue");
    auto other = DispatchQueue::create("other");
    bool direct = true, nested = true, ranInner = false;
    ASSERT_TRUE(queue->sync([&] {
        direct = queue->sync([&] { ranInner = true; });
        // Through another queue and back: still this queue's thread of control.
        ASSERT_TRUE(other->sync([&] { nested = queue->sync([&] { ranInner = true; }); }));
    }));
    EXPECT_FALSE(direct);
    EXPECT_FALSE(nested);
    EXPECT_FALSE(ranInner);
    EXPECT_TRUE(capture.contains("ZVRDatabaseQueue"));

    EXPECT_FALSE(DispatchQueue::main()->sync([] {})) << "main thread onto main queue";
}

TEST(DispatchQueueTest, CurrentLabelNamesTheRunningQueue)
{
    auto queue = DispatchQueue::create("ze.labels");
    std::string inside;
    ASSERT_TRUE(queue->sync([&] { inside = DispatchQueue::currentLabel(); }));
    EXPECT_EQ(inside, "ze.labels");
    EXPECT_EQ(DispatchQueue::currentLabel(), DispatchQueue::main()->label());
}

TEST(DispatchQueueTest, MainQueueRunsOnTheMainThreadWhenTheMainLoopIsPumped)
{
    std::atomic<bool> ran{false}, onMain{false}, syncRan{false};
    auto worker = Thread::start("poster", [&] {
        DispatchQueue::main()->async([&] {
            onMain = RunLoop::isMainThread() && DispatchQueue::main()->isCurrent();
            ran = true;
        });
        // A worker may wait for the main thread.
        syncRan = DispatchQueue::main()->sync([] {});
    });
    EXPECT_TRUE(pumpMainUntil([&] { return ran && syncRan; }));
    worker->join();
    EXPECT_TRUE(onMain);
}

TEST(DispatchQueueTest, AfterRunsOnceTheManualClockPassesTheDelay)
{
    ScopedManualClock clock;
    bool onMain = false;
    std::atomic<bool> onPool{false};
    DispatchQueue::main()->after(5, [&] { onMain = true; });
    DispatchQueue::create("later")->after(5, [&] { onPool = true; });
    clock->advance(4.9);
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(onMain) << "not yet";
    EXPECT_FALSE(onPool) << "not yet";
    clock->advance(0.1);
    EXPECT_TRUE(pumpMainUntil([&] { return onMain && onPool; }));
}

TEST(DispatchQueueTest, ManySyncCallersDoNotStarveThePool)
{
    // More blocked callers than the pool has threads: sync runs on the caller, so all finish.
    auto serial = DispatchQueue::create("shared");
    auto global = DispatchQueue::global();
    std::atomic<int> done{0};
    constexpr int kCallers = 40;
    for (int i = 0; i < kCallers; ++i)
        global->async([&] {
            ASSERT_TRUE(serial->sync([&] { ++done; }));
        });
    EXPECT_TRUE(pumpMainUntil([&] { return done == kCallers; }));
}

// Every service's operation queue runs on a global queue: tasks of one service that wait on a held
// server (more than the pool has threads) must not keep another's task from starting.
TEST(DispatchQueueTest, TasksWaitingOnAGlobalQueueHoldNoOtherTaskBack)
{
    auto global = DispatchQueue::global();
    DispatchSemaphore held(0);
    std::atomic<int> waiting{0};
    std::atomic<int> done{0};
    constexpr int kWaiting = 40;
    for (int i = 0; i < kWaiting; ++i)
        global->async([&] {
            ++waiting;
            held.wait(60.0);
            ++done;
        });
    std::atomic<bool> ran{false};
    global->async([&] { ran = true; });
    EXPECT_TRUE(pumpMainUntil([&] { return ran.load(); })) << waiting << " tasks were waiting";
    for (int i = 0; i < kWaiting; ++i)
        held.signal();
    // The semaphore and the counts outlive every task that uses them.
    while (done < kWaiting)
        pumpMainUntil([&] { return done == kWaiting; });
}

namespace {
// Uses its queue from its destructor: as a thread's last thread-local object, as the kits' shared
// instances do from the static destructors at the process's exit, after the thread's own
// thread-local objects (the queues' among them) are gone.
struct LateUser {
    std::shared_ptr<DispatchQueue> queue;
    std::atomic<bool>* ranOnIt = nullptr;
    ~LateUser()
    {
        if (queue)
            queue->sync([this] { *ranOnIt = queue->isCurrent() && DispatchQueue::currentLabel() == queue->label(); });
    }
};
} // namespace

TEST(DispatchQueueTest, AQueueUsedAfterTheThreadsOwnStateWasDestroyedStillWorks)
{
    auto queue = DispatchQueue::create("ze.late");
    std::atomic<bool> ranOnIt{false};
    std::thread([&] {
        // Made first, so destroyed after what the queue's sync below makes for this thread.
        thread_local LateUser late;
        late.queue = queue;
        late.ranOnIt = &ranOnIt;
        ASSERT_TRUE(queue->sync([] {}));
    }).join();
    EXPECT_TRUE(ranOnIt);
}
