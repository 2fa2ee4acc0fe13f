/*
 * Drives the main loop by hand: a test queues tasks, timers or descriptor watches, runs the loop
 * and checks what was called and in what order. Timers follow the fixture's manual clock, so a
 * test advances the clock and then runs the loop to let them fire, while the limits given to
 * runUntil() count real seconds. Most callbacks write to the test's locals by reference, so those
 * locals have to live until the loop has been run or the call is cancelled. The last two tests do
 * without the fixture and its clock.
 */
#include "platform/core/RunLoop.h"

#include "platform/core/Clock.h"
#include "platform/core/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {
constexpr double kRunLoopTimeout = 10.0; // Real seconds a waiting test gives up after; never reached when green.

// Each test gets a manual clock and leaves nothing behind on the main loop.
class RunLoopTest : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so leftover tasks still run under the manual
    // clock. The test's own locals are already gone by then, so nothing left due may refer to
    // them.
    ~RunLoopTest() override { loop.runUntilIdle(); }
    ScopedManualClock clock;
    RunLoop& loop = RunLoop::main();
};
} // namespace

TEST_F(RunLoopTest, PostsFromSeveralThreadsRunInEachThreadsOrder)
{
    constexpr int kThreads = 4, kPosts = 200;
    std::vector<std::pair<int, int>> seen;
    std::vector<std::thread> posters;
    // Captures t by value because the loop changes it. Only the posted tasks touch seen, and they
    // run on this thread, so it needs no lock.
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                loop.post([&seen, t, i] { seen.emplace_back(t, i); });
        });
    // After the joins all 4 * 200 = 800 posts are queued, in whatever mixture the threads
    // produced.
    for (auto& p : posters)
        p.join();
    ASSERT_TRUE(loop.runUntil([&] { return seen.size() == kThreads * kPosts; }, kRunLoopTimeout));
    // next[t] is the number expected next from thread t. The sequence (0,0), (2,0), (0,1) passes;
    // (0,1) ahead of (0,0) fails, as 1 is not 0.
    std::vector<int> next(kThreads, 0);
    for (auto [t, i] : seen)
        ASSERT_EQ(i, next[t]++) << "thread " << t;
}

TEST_F(RunLoopTest, TaskPostedDuringATurnRunsOnTheNextTurn)
{
    std::vector<std::string> order;
    // "b" is already waiting when "a" posts "c". Running the nested post within the same turn,
    // straight after its poster, would give a, c, b.
    loop.post([&] {
        order.push_back("a");
        loop.post([&] { order.push_back("c"); });
    });
    loop.post([&] { order.push_back("b"); });
    loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(RunLoopTest, DelayedCallsFireAtClockTimesAndCancelledOnesNever)
{
    std::vector<int> fired;
    // Registered as 3, 1, 2, so that firing in order of registration would show.
    loop.postDelayed(3, [&] { fired.push_back(3); });
    loop.postDelayed(1, [&] { fired.push_back(1); });
    RunLoop::TaskToken two = loop.postDelayed(2, [&] { fired.push_back(2); });
    EXPECT_TRUE(loop.cancel(two));
    // The first cancel took the call out, so the same token now finds nothing.
    EXPECT_FALSE(loop.cancel(two));

    // Stops just short of the first call; the next 0.001 reaches exactly 1, which shows that a
    // call is due at its time and not only after it.
    clock->advance(0.999);
    loop.runUntilIdle();
    EXPECT_TRUE(fired.empty()) << "not yet";
    clock->advance(0.001);
    loop.runUntilIdle();
    EXPECT_EQ(fired, std::vector<int>{1});
    // Now at 6 seconds, past the cancelled call at 2 as well, so it would appear here if it were
    // still pending.
    clock->advance(5);
    loop.runUntilIdle();
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
}

TEST_F(RunLoopTest, ManualClockAdvanceFromAnotherThreadWakesTheLoopWithoutRealWaiting)
{
    // run() has no predicate to poll: only the clock's listener can wake it for the timer.
    std::atomic<bool> fired{false};
    // An hour of clock time, far beyond the real limit. The flag is set before stop(), so it is
    // already true when run() returns for this reason.
    loop.postDelayed(3600, [&] {
        fired = true;
        loop.stop();
    });
    // The advance may come before run() starts to wait or during the wait; the timer has to fire
    // in both cases.
    std::thread advancer([&] { clock->advance(3600); });
    // Fails the test instead of hanging it when the wake-up is missing.
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // wait_for() returns the predicate's value, so false means that the time ran out with
        // finished still unset. The loop is then stopped with fired false, and the last
        // expectation fails.
        if (!changed.wait_for(lock, std::chrono::duration<double>(kRunLoopTimeout), [&] { return finished; }))
            loop.stop();
    });
    loop.run();
    {
        // Set under the mutex, so the change cannot fall between the watchdog's check of the
        // predicate and its wait, which would lose the notification.
        std::lock_guard lock(mutex);
        finished = true;
    }
    changed.notify_all();
    watchdog.join();
    advancer.join();
    EXPECT_TRUE(fired);
}

TEST_F(RunLoopTest, RunForServesPostsFromOtherThreadsForItsSlice)
{
    std::atomic<bool> ran{false};
    std::thread poster([&] { loop.post([&] { ran = true; }); });
    // Joining first makes sure the post is queued before the short slice begins, however late the
    // thread was scheduled.
    poster.join();
    loop.runFor(0.01);
    EXPECT_TRUE(ran);
}

TEST_F(RunLoopTest, RunUntilReportsATimeOut)
{
    // Nobody advances the clock here, so this call stays pending while runUntil() uses up its 0.02
    // real seconds; the successful cancel shows it.
    RunLoop::TaskToken pending = loop.postDelayed(1, [] {});
    EXPECT_FALSE(loop.runUntil([] { return false; }, 0.02));
    EXPECT_TRUE(loop.cancel(pending)) << "a manual-clock timer is not due on real time";
}

TEST_F(RunLoopTest, RepeatingTimerFiresEachIntervalUntilInvalidated)
{
    int ticks = 0;
    Timer timer;
    timer.start(1.0, Timer::Repeats::Yes, [&] { ++ticks; }, loop);
    EXPECT_TRUE(timer.isValid());
    // At 0.5, 1.5 and 2.5 seconds the count stands still; at 1, 2 and 3 it goes up by one.
    for (int expected = 1; expected <= 3; ++expected) {
        clock->advance(0.5);
        loop.runUntilIdle();
        EXPECT_EQ(ticks, expected - 1) << "not yet";
        clock->advance(0.5);
        loop.runUntilIdle();
        EXPECT_EQ(ticks, expected) << "now";
    }
    // A timer that fell far behind fires once, not in a burst.
    clock->advance(10);
    // The clock went from 3 to 13, ten intervals, yet the count goes only from 3 to 4.
    loop.runUntilIdle();
    EXPECT_EQ(ticks, 4);
    timer.invalidate();
    EXPECT_FALSE(timer.isValid());
    clock->advance(5);
    loop.runUntilIdle();
    EXPECT_EQ(ticks, 4);
}

TEST_F(RunLoopTest, OneShotTimerFiresOnceAndDestroyedTimerNever)
{
    int oneShot = 0, destroyed = 0;
    Timer timer;
    timer.start(2.0, Timer::Repeats::No, [&] { ++oneShot; }, loop);
    {
        Timer gone;
        // Due at 1 but destroyed at the end of this scope, so the later advance to 2 passes its
        // time without a call.
        gone.start(1.0, Timer::Repeats::No, [&] { ++destroyed; }, loop);
    }
    clock->advance(2);
    loop.runUntilIdle();
    EXPECT_EQ(oneShot, 1);
    EXPECT_FALSE(timer.isValid());
    clock->advance(2);
    loop.runUntilIdle();
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(destroyed, 0);
}

TEST_F(RunLoopTest, TimerOwnerDestroyedByItsOwnCallbackStopsTheTimer)
{
    struct Owner {
        Timer timer;
        int* ticks;
    };
    int ticks = 0;
    auto owner = std::make_unique<Owner>();
    owner->ticks = &ticks;
    // The callback destroys the very timer that is calling it, so a repeat must not be scheduled
    // through that timer once the call returns.
    owner->timer.start(1.0, Timer::Repeats::Yes, [&] {
        ++*owner->ticks;
        owner.reset(); // No more member access: the timer is gone.
    }, loop);
    clock->advance(1);
    loop.runUntilIdle();
    // A repeat that survived would fire here and go through the empty owner.
    clock->advance(1);
    loop.runUntilIdle();
    EXPECT_EQ(ticks, 1);
}

TEST_F(RunLoopTest, ZeroIntervalRepeatingTimerRunsOncePerTurnAndLetsPostsThrough)
{
    int ticks = 0;
    bool posted = false;
    Timer timer;
    // With no interval the timer is due again at once. Serving it repeatedly within one turn would
    // keep the post from ever running.
    timer.start(0, Timer::Repeats::Yes, [&] { ++ticks; }, loop);
    loop.post([&] { posted = true; });
    ASSERT_TRUE(loop.runUntil([&] { return posted; }, kRunLoopTimeout));
    EXPECT_EQ(ticks, 1);
    ASSERT_TRUE(loop.runUntil([&] { return ticks >= 3; }, kRunLoopTimeout));
    timer.invalidate();
}

TEST_F(RunLoopTest, PerformAfterDelayHoldsTheTargetWeaklyAndCancelsByTargetAndAction)
{
    struct Target {
        std::vector<std::string> calls;
    };
    auto target = std::make_shared<Target>();
    auto record = [](std::string what) { return [what](Target& t) { t.calls.push_back(what); }; };
    loop.performAfterDelay<Target>(target, "timeout", 1, record("timeout"));
    loop.performAfterDelay<Target>(target, "refresh", 1, record("refresh"));
    // Target and action must both match: "refresh" on the same target stays scheduled, hence the
    // count of 1.
    EXPECT_EQ(loop.cancelPreviousPerformRequests(target.get(), "timeout"), 1u);

    auto gone = std::make_shared<Target>();
    bool goneCalled = false;
    loop.performAfterDelay<Target>(gone, "timeout", 1, [&](Target&) { goneCalled = true; });
    // Drops the last strong reference before the call is due; a loop that kept its own would still
    // call it.
    gone.reset();

    clock->advance(1);
    loop.runUntilIdle();
    EXPECT_EQ(target->calls, std::vector<std::string>{"refresh"});
    EXPECT_FALSE(goneCalled);
}

TEST_F(RunLoopTest, FdWatchFiresWhenReadableAndStopsWhenReset)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int reads = 0;
    Result<FdWatch> watch = loop.watchFd(fds[0], FdEvents::Read, [&](FdEvents ready) {
        EXPECT_TRUE(any(ready & FdEvents::Read));
        char c;
        // Takes the single byte out, so the pipe is no longer readable and the count stays at 1.
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        ++reads;
    });
    ASSERT_TRUE(watch.ok());
    EXPECT_FALSE(loop.watchFd(fds[0], FdEvents::Read, [](FdEvents) {}).ok()) << "watched twice";
    std::thread writer([&] { ASSERT_EQ(write(fds[1], "x", 1), 1); });
    EXPECT_TRUE(loop.runUntil([&] { return reads == 1; }, kRunLoopTimeout));
    writer.join();

    // Reset before the next write, so "y" makes the descriptor readable with nobody watching. The
    // descriptors are closed only after the watch has ended.
    watch->reset();
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    loop.runUntilIdle();
    EXPECT_EQ(reads, 1);
    close(fds[0]);
    close(fds[1]);
}

TEST(RunLoopErrors, WatchingABadFdFails)
{
    Result<FdWatch> watch = RunLoop::current().watchFd(-1, FdEvents::Read, [](FdEvents) {});
    ASSERT_FALSE(watch.ok());
    EXPECT_EQ(watch.error().domain(), kPOSIXErrorDomain);
}

TEST(RunLoopThreads, EachThreadHasItsOwnLoopAndStopEndsRun)
{
    EXPECT_TRUE(RunLoop::isMainThread());
    EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
    // Shared, so the loop outlives its thread while this test still posts to it.
    std::shared_ptr<RunLoop> workerLoop;
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        EXPECT_FALSE(RunLoop::isMainThread());
        std::shared_ptr<RunLoop> own = RunLoop::currentShared();
        // Posted before run(), so it waits in the queue until the loop starts. workerLoop is
        // written before ran is set, so the test may read it once it sees ran as true.
        own->post([&, own] {
            workerLoop = own;
            ran = true;
        });
        own->run();
    });
    while (!ran) // The worker's loop runs the first post at once; no timer is involved.
        std::this_thread::yield();
    EXPECT_NE(workerLoop.get(), &RunLoop::main());
    // Called from outside the loop's thread; run() has to return for the join to finish.
    workerLoop->stop();
    worker.join();
}
