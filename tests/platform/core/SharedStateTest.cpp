#include "platform/core/SharedState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Counts how many callers are inside the state at once: more than one means the lock let two in.
struct Occupancy {
    std::atomic<int> inside{0};
    std::atomic<int> mostAtOnce{0};

    void enter()
    {
        const int now = ++inside;
        int most = mostAtOnce.load();
        while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
        }
        // Stays a moment, so that a caller let in beside this one is seen.
        std::this_thread::yield();
    }
    void leave() { --inside; }
};

struct Tally {
    long first = 0;
    long second = 0; // moved with `first`: a lost update shows as the two apart
    std::vector<int> entries;
};

// Runs `use` on `threads` threads started together, `times` times each, and `alongside` on one more.
template <class Use, class Alongside>
void runTogether(int threads, int times, Use use, Alongside alongside)
{
    std::atomic<int> waiting{threads + 1};
    auto startTogether = [&] {
        --waiting;
        while (waiting.load() > 0)
            std::this_thread::yield();
    };
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        running.emplace_back([&, i] {
            startTogether();
            for (int time = 0; time < times; ++time)
                use(i);
        });
    }
    startTogether();
    alongside();
    for (std::thread& thread : running)
        thread.join();
}

constexpr int kThreads = 6;
constexpr int kUses = 400;

// Threads using the state at once each have it to themselves: none is let in beside another, and
// no update is lost.
TEST(SharedStateTest, UsesHaveTheStateToThemselves)
{
    static SharedState<Tally> tally;
    tally.with([](Tally& t) { t = Tally(); });
    Occupancy occupancy;
    runTogether(kThreads, kUses, [&](int thread) {
        tally.with([&](Tally& t) {
            occupancy.enter();
            ++t.first;
            t.entries.push_back(thread);
            ++t.second;
            occupancy.leave();
        });
    }, [] {});

    EXPECT_EQ(occupancy.mostAtOnce.load(), 1);
    tally.with([](Tally& t) {
        EXPECT_EQ(t.first, long{kThreads} * kUses);
        EXPECT_EQ(t.second, t.first);
        EXPECT_EQ(t.entries.size(), std::size_t{kThreads} * kUses);
    });
}

// The owner's own reset runs under the lock: uses going on meanwhile never see it half done.
TEST(SharedStateTest, TheOwnersResetRunsUnderTheLock)
{
    static Occupancy occupancy;
    static std::atomic<int> resets{0};
    static SharedState<Tally> tally([](Tally& t) {
        occupancy.enter();
        ++resets;
        t.first = 0;
        t.entries.clear();
        t.second = 0;
        occupancy.leave();
    });
    constexpr int kResets = 20;
    // The state and its counter live as long as the program: the test main's own reset before each
    // case and earlier repeats of this case have counted already.
    const int resetsBefore = resets.load();
    runTogether(kThreads, kUses, [&](int thread) {
        tally.with([&](Tally& t) {
            occupancy.enter();
            EXPECT_EQ(t.first, t.second);
            ++t.first;
            t.entries.push_back(thread);
            ++t.second;
            occupancy.leave();
        });
    }, [] {
        for (int i = 0; i < kResets; ++i)
            SharedInstances::resetAll();
    });

    EXPECT_EQ(occupancy.mostAtOnce.load(), 1);
    EXPECT_EQ(resets.load() - resetsBefore, kResets);
    tally.with([](Tally& t) {
        EXPECT_EQ(t.first, t.second);
        EXPECT_EQ(static_cast<std::size_t>(t.first), t.entries.size());
    });
}

// Holds what the state's value held before; its release uses the state again, as a cached
// object's destructor may reach for the cache that kept it.
struct UsesStateWhenDropped;

struct Cache {
    int hits = 0;
    std::string name;
    std::shared_ptr<UsesStateWhenDropped> held;
};

SharedState<Cache>& cache()
{
    static SharedState<Cache> state;
    return state;
}

struct UsesStateWhenDropped {
    ~UsesStateWhenDropped()
    {
        // Under the lock still, this would never return.
        seenHits = cache().with([](Cache& c) { return c.hits; });
    }
    static inline int seenHits = -1;
};

// resetAll() puts back a value-initialised value, and drops the one it replaces only after letting
// go of the lock.
TEST(SharedStateTest, ResetAllPutsBackAFreshValueAndDropsTheOldOneOutsideTheLock)
{
    cache().with([](Cache& c) {
        c.hits = 7;
        c.name = "kept";
        c.held = std::make_shared<UsesStateWhenDropped>();
    });
    UsesStateWhenDropped::seenHits = -1;

    SharedInstances::resetAll();

    EXPECT_EQ(UsesStateWhenDropped::seenHits, 0) << "dropped after the fresh value was in place";
    cache().with([](Cache& c) {
        EXPECT_EQ(c.hits, 0);
        EXPECT_TRUE(c.name.empty());
        EXPECT_FALSE(c.held);
    });
}

} // namespace
} // namespace platform
