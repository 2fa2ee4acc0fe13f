#include "platform/core/SharedDefault.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace platform {
namespace {

struct Made {
    explicit Made(int serial) : serial(serial) {}
    int serial;
};

// Counts the makings, so a test sees whether the maker ran again.
struct Maker {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Made> operator()() const { return std::make_shared<Made>(++*count); }
};

// A default registered with resetAll(), kept for the whole run as a real one is: resetAll() goes
// on reaching every registration made so far, whichever test made it.
SharedDefault<Made>& registeredDefault(SharedDefault<Made>::Make make, OnResetAll onResetAll)
{
    static std::vector<std::unique_ptr<SharedDefault<Made>>> kept;
    return *kept.emplace_back(std::make_unique<SharedDefault<Made>>(std::move(make), onResetAll));
}

// Many threads asking at once for a default nobody made yet all get the one object, made once.
TEST(SharedDefaultTest, ThreadsAskingAtOnceGetOneObjectMadeOnce)
{
    Maker maker;
    SharedDefault<Made> shared(maker, OnResetAll::Untouched);
    constexpr int kThreads = 8;
    std::atomic<int> waiting{kThreads};
    std::vector<std::shared_ptr<Made>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // All start asking together, so the first making races with the others' reads.
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            seen[static_cast<std::size_t>(i)] = shared.get();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(maker.count->load(), 1);
    ASSERT_TRUE(seen.front());
    for (const std::shared_ptr<Made>& object : seen)
        EXPECT_EQ(object, seen.front());
}

// A replacement is in force until it is replaced in turn; null puts the default back, and the
// replaced object is handed back to whoever replaced it.
TEST(SharedDefaultTest, AReplacementIsInForceAndNullPutsTheDefaultBack)
{
    Maker maker;
    SharedDefault<Made> shared(maker, OnResetAll::Untouched);
    EXPECT_EQ(shared.replace(std::make_shared<Made>(-1)), nullptr) << "nothing was made before";
    EXPECT_EQ(maker.count->load(), 0) << "replacing makes no default";
    EXPECT_EQ(shared.get()->serial, -1);

    const std::shared_ptr<Made> replacement = shared.get();
    EXPECT_EQ(shared.replace(nullptr), replacement);
    EXPECT_EQ(shared.get()->serial, 1);
    EXPECT_EQ(shared.get()->serial, 1) << "made once, then kept";

    const std::shared_ptr<Made> made = shared.get();
    EXPECT_EQ(shared.replace(std::make_shared<Made>(-2)), made);
    shared.withLock([](const std::shared_ptr<Made>& object) { EXPECT_EQ(object->serial, -2); });
}

// A maker that cannot make its object is not asked again at every use.
TEST(SharedDefaultTest, AFailedMakingIsKeptUntilPutBack)
{
    auto makings = std::make_shared<int>(0);
    SharedDefault<Made>& shared = registeredDefault(
        [makings] {
            ++*makings;
            return std::shared_ptr<Made>();
        },
        OnResetAll::MakeAgain);
    EXPECT_EQ(shared.get(), nullptr);
    EXPECT_EQ(shared.get(), nullptr);
    EXPECT_EQ(*makings, 1);
    SharedInstances::resetAll();
    EXPECT_EQ(shared.get(), nullptr);
    EXPECT_EQ(*makings, 2);
}

// What resetAll() leaves in force after a test replaced the default, and whether it made another.
TEST(SharedDefaultTest, ResetAllPutsBackAsEachDefaultAsks)
{
    struct Case {
        OnResetAll onResetAll;
        int servedAfterReset; // the serial in force after resetAll(): -1 is the test's replacement
        int makings;
    };
    const Case cases[] = {
        {OnResetAll::MakeAgain, 2, 2},
        {OnResetAll::KeepFirstMade, 1, 1},
        {OnResetAll::Untouched, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.onResetAll));
        Maker maker;
        SharedDefault<Made>& shared = registeredDefault(maker, c.onResetAll);
        EXPECT_EQ(shared.get()->serial, 1);
        shared.replace(std::make_shared<Made>(-1));
        SharedInstances::resetAll();
        EXPECT_EQ(shared.get()->serial, c.servedAfterReset);
        EXPECT_EQ(maker.count->load(), c.makings);
    }
}

// The leaked form outlives its scope: its object is never destroyed, and what the object holds
// stays reachable, so the leak check at exit does not report it.
TEST(SharedDefaultTest, TheNeverDestroyedFormIsNeverDestroyed)
{
    struct Watched {
        explicit Watched(bool* destroyed) : destroyed(destroyed) {}
        ~Watched() { *destroyed = true; }
        bool* destroyed;
    };
    bool destroyed = false;
    {
        NeverDestroyed<Watched> kept(&destroyed);
        EXPECT_EQ(kept->destroyed, &destroyed);
    }
    EXPECT_FALSE(destroyed) << "leaving the scope leaves the object alone";

    static NeverDestroyed<SharedDefault<Made>> shared([] { return std::make_shared<Made>(3); }, OnResetAll::Untouched);
    const std::weak_ptr<Made> object = shared->get();
    SharedInstances::resetAll();
    ASSERT_FALSE(object.expired());
    EXPECT_EQ(object.lock()->serial, 3);
}

} // namespace
} // namespace platform
