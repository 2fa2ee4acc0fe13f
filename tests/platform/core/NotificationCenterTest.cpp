/*
 * Exercises notification delivery: order, sender filters, queued blocks, and removal, addition or
 * destruction while a post is under way. The typed fixture runs each of its cases twice, once with
 * a flavour that registers a block and once with one that registers an object and its member
 * function. It stores an observer beside its registration, so a test controls when the last
 * reference goes. The plain tests then cover tokens, queues and posts from another thread.
 */
#include "platform/core/NotificationCenter.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/RunLoop.h"
#include "tests/support/NotificationRecorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace platform;

namespace {
constexpr const char* kName = "ZESettingsManagerDidChangeLocationForecastNotification";

class TestObserver {
public:
    virtual ~TestObserver() = default;
    virtual void observe(const Notification& n) = 0;
};

// The two ways to observe, behind one interface, so every re-entrancy case runs over both.
struct BlockFlavour {
    // The block observer lives as long as its token; the token stands in for the observer object.
    static std::shared_ptr<void> add(NotificationCenter& center, const std::shared_ptr<TestObserver>& observer, std::string name)
    {
        // The block holds a weak reference, so registering does not keep the observer alive; once
        // the object is gone the lock fails and the call does nothing. The token is returned as
        // shared_ptr<void> to give both flavours one signature.
        return center.addObserver(std::move(name), nullptr, nullptr,
            [weak = std::weak_ptr<TestObserver>(observer)](const Notification& n) {
                if (auto o = weak.lock())
                    o->observe(n);
            });
    }
    static void remove(NotificationCenter& center, const std::shared_ptr<void>& registration, const TestObserver*)
    {
        // The cast brings back the token type that add erased, so the registration must be one
        // that this flavour's add returned.
        center.removeObserver(std::static_pointer_cast<NotificationCenter::Token>(registration));
    }
};

struct TargetFlavour {
    static std::shared_ptr<void> add(NotificationCenter& center, const std::shared_ptr<TestObserver>& observer, std::string name)
    {
        center.addObserver(observer, &TestObserver::observe, std::move(name));
        // This form of addObserver is used without a token, so the observer itself serves as the
        // registration. That is a second strong reference to it, which destroy has to drop as
        // well.
        return observer;
    }
    static void remove(NotificationCenter& center, const std::shared_ptr<void>&, const TestObserver* observer)
    {
        center.removeObserver(observer);
    }
};

class AddingObserver : public TestObserver {
public:
    void observe(const Notification&) override { ++count; }
    int count = 0;
};

class Callback : public TestObserver {
public:
    std::function<void(const Notification&)> action;
    void observe(const Notification& n) override { action(n); }
};

template <typename Flavour>
class NotificationCenterFlavourTest : public ::testing::Test {
protected:
    struct Registered {
        std::shared_ptr<TestObserver> observer;
        std::shared_ptr<void> registration;
    };
    template <typename O>
    std::shared_ptr<O> add(std::shared_ptr<O> observer, std::string name = kName)
    {
        registered.push_back({observer, Flavour::add(*center, observer, std::move(name))});
        return observer;
    }
    void remove(const TestObserver* observer)
    {
        // Only the center forgets the observer. Its entry stays in registered, so the object
        // remains alive and a callback can remove itself while it is still running.
        for (auto& r : registered)
            if (r.observer.get() == observer)
                Flavour::remove(*center, r.registration, observer);
    }
    // Drops every reference the test holds, as when the observer object is destroyed.
    void destroy(const TestObserver* observer)
    {
        // Erasing the entry releases the observer and its registration together. A caller that
        // still holds its own pointer must reset it first, or the object survives.
        std::erase_if(registered, [&](const Registered& r) { return r.observer.get() == observer; });
    }

    // An optional lets a test end the center's life early with reset. Being declared before
    // registered, it is otherwise destroyed after the registrations.
    std::optional<NotificationCenter> center{std::in_place};
    std::vector<Registered> registered;
};

using Flavours = ::testing::Types<BlockFlavour, TargetFlavour>;
class FlavourNames {
public:
    template <typename T>
    static std::string GetName(int) { return std::is_same_v<T, BlockFlavour> ? "Block" : "Target"; }
};
TYPED_TEST_SUITE(NotificationCenterFlavourTest, Flavours, FlavourNames);
} // namespace

TYPED_TEST(NotificationCenterFlavourTest, DeliversInRegistrationOrderAndNotAfterRemoval)
{
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        auto o = std::make_shared<Callback>();
        o->action = [&order, i](const Notification&) { order.push_back(i); };
        this->add(o);
    }
    auto other = this->add(std::make_shared<AddingObserver>(), "OtherName");
    this->center->post(kName);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(other->count, 0) << "another name";

    // Entry 1 is the callback that pushes 1, because add appends in call order; removing it leaves
    // 0 and 2 in their old order.
    this->remove(this->registered[1].observer.get());
    order.clear();
    this->center->post(kName);
    EXPECT_EQ(order, (std::vector<int>{0, 2}));
}

TYPED_TEST(NotificationCenterFlavourTest, RemovalDuringDeliveryOfItselfOrALaterObserver)
{
    auto first = this->add(std::make_shared<Callback>());
    auto victim = this->add(std::make_shared<AddingObserver>());
    auto last = this->add(std::make_shared<AddingObserver>());
    int firstCalls = 0;
    // In the first post this callback removes itself and victim, whose turn has not come yet. So
    // firstCalls stops at 1, victim stays at 0, and last hears both posts and reaches 2.
    first->action = [&](const Notification&) {
        ++firstCalls;
        this->remove(first.get());
        this->remove(victim.get());
    };
    this->center->post(kName);
    this->center->post(kName);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(victim->count, 0);
    EXPECT_EQ(last->count, 2);
}

TYPED_TEST(NotificationCenterFlavourTest, AddedDuringDeliveryHearsOnlyLaterPosts)
{
    auto adder = this->add(std::make_shared<Callback>());
    std::shared_ptr<AddingObserver> late;
    adder->action = [&](const Notification&) {
        // The check limits the addition to the first post; without it the second post would
        // replace late with a new observer whose count is 0.
        if (!late)
            late = this->add(std::make_shared<AddingObserver>());
    };
    this->center->post(kName);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->count, 0);
    this->center->post(kName);
    EXPECT_EQ(late->count, 1);
}

TYPED_TEST(NotificationCenterFlavourTest, ObserverDestroyedWhileRegisteredIsNotCalled)
{
    auto doomed = this->add(std::make_shared<AddingObserver>());
    auto alive = this->add(std::make_shared<AddingObserver>());
    // The address is taken while the object still lives and serves only to find its entry. Both
    // the local pointer and the entry must go before the post, since either one would keep the
    // observer alive.
    const TestObserver* doomedAddress = doomed.get();
    doomed.reset();
    this->destroy(doomedAddress);
    this->center->post(kName);
    EXPECT_EQ(alive->count, 1);
}

TYPED_TEST(NotificationCenterFlavourTest, ObserverDestroyingTheCentreMidPostIsSafe)
{
    auto destroyer = this->add(std::make_shared<Callback>());
    auto after = this->add(std::make_shared<AddingObserver>());
    // The callback ends the center while its own post is still on the stack, so the rest of the
    // delivery must not depend on the center object.
    destroyer->action = [&](const Notification&) { this->center.reset(); };
    this->center->post(kName);
    EXPECT_FALSE(this->center.has_value());
    EXPECT_EQ(after->count, 1) << "the post that was under way still reaches the rest";
    // Tokens and targets outliving the centre are harmless.
    this->registered.clear();
}

TEST(NotificationCenterTest, SenderFilterUserInfoAndTypedObject)
{
    NotificationCenter center;
    auto zone = std::make_shared<std::string>("Europe/Oslo");
    auto otherZone = std::make_shared<std::string>("UTC");
    std::vector<std::string> seen;
    // The second argument limits delivery to posts whose object is zone. Of the two posts below
    // only the one from zone passes, so the checks in the block run once and seen gets one entry.
    auto token = center.addObserver("TimeZoneChanged", zone.get(), nullptr, [&](const Notification& n) {
        seen.push_back(*n.object<std::string>());
        EXPECT_EQ(n.object<int>(), nullptr) << "wrong type gives null";
        EXPECT_EQ(n.userInfo().find("reason")->asString()->c_str(), std::string("user"));
    });
    center.post("TimeZoneChanged", otherZone, Dictionary{{"reason", "user"}});
    center.post("TimeZoneChanged", zone, Dictionary{{"reason", "user"}});
    EXPECT_EQ(seen, std::vector<std::string>{"Europe/Oslo"});
}

TEST(NotificationCenterTest, DroppedTokenEndsTheObservation)
{
    NotificationCenter center;
    int calls = 0;
    auto token = center.addObserver(kName, nullptr, nullptr, [&](const Notification&) { ++calls; });
    center.post(kName);
    token.reset();
    center.post(kName);
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, QueuedObserverRunsOnItsQueueAndNotAfterRemoval)
{
    NotificationCenter center;
    int calls = 0;
    bool onMain = false;
    auto token = center.addObserver(kName, nullptr, DispatchQueue::main(), [&](const Notification&) {
        ++calls;
        onMain = RunLoop::isMainThread();
    });
    // With a queue given, the post merely schedules the block. It runs when the main run loop
    // turns, which is why calls is still 0 here and 1 after runUntilIdle.
    center.post(kName);
    EXPECT_EQ(calls, 0) << "queued, not synchronous";
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
    // This post has already scheduled the block when the token is removed. The count staying at 1
    // shows that removal also stops a delivery that is waiting in the queue.
    center.post(kName);
    center.removeObserver(token);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(calls, 1) << "removed before its queue ran it";
}

TEST(NotificationCenterTest, RecorderSeesPostsFromAnotherThreadInOrder)
{
    NotificationCenter center;
    platform::testing::NotificationRecorder recorder;
    recorder.observe(center, "");
    auto worker = DispatchQueue::create("poster");
    // sync returns after both posts were made on the worker, so the names can be compared straight
    // away, without another wait.
    ASSERT_TRUE(worker->sync([&] {
        center.post("A");
        center.post("B");
    }));
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"A", "B"}));
}
