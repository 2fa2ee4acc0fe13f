/*
 * Tests a property that reports its old and new value to observers when set. The cases cover its
 * two notification modes, the optional first call, and observers that stop observing or set the
 * value again during a pass.
 */
#include "platform/core/ObservableProperty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

TEST(ObservablePropertyTest, ObserversSeeOldAndNewValuesOnlyOnChange)
{
    ObservableProperty<bool> optOut(false);
    std::vector<std::pair<bool, bool>> changes;
    auto observation = optOut.observe([&](const auto& c) { changes.emplace_back(c.oldValue, c.newValue); });
    optOut.set(true);
    optOut.set(true); // Same value: no call.
    optOut.set(false);
    EXPECT_EQ(changes, (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}}));
    EXPECT_FALSE(optOut.get());
}

TEST(ObservablePropertyTest, EverySetNotifiesAndInitialCallReportsTheCurrentValue)
{
    ObservableProperty<std::string> state("idle", NotifyWhen::EverySet);
    std::vector<std::string> seen;
    auto observation = state.observe([&](const auto& c) { seen.push_back(c.oldValue + ">" + c.newValue); }, InitialCall::Yes);
    state.set("idle");
    // The first entry comes from registering with InitialCall::Yes, where old and new are both the
    // current value; the second comes from setting the same value under EverySet.
    EXPECT_EQ(seen, (std::vector<std::string>{"idle>idle", "idle>idle"}));
}

TEST(ObservablePropertyTest, ObserverStoppingDuringACallAndDroppedObservation)
{
    ObservableProperty<int> value(0);
    int selfCalls = 0, otherCalls = 0;
    // Both are declared ahead because the first block refers to other before it has been assigned.
    ObservableProperty<int>::Observation self, other;
    self = value.observe([&](const auto&) {
        ++selfCalls;
        value.removeObserver(self);
        other.reset(); // Dropping an observation stops it too, even mid-pass.
    });
    other = value.observe([&](const auto&) { ++otherCalls; });
    value.set(1);
    value.set(2);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(otherCalls, 0);
}

TEST(ObservablePropertyTest, ObserverSettingAgainSeesConsistentValues)
{
    ObservableProperty<int> value(0);
    std::vector<std::pair<int, int>> seen;
    auto clamp = value.observe([&](const auto& c) {
        seen.emplace_back(c.oldValue, c.newValue);
        // The nested set notifies again: 15 records {0, 15}, then setting 10 records {15, 10}. As
        // 10 > 10 is false, the recursion ends there.
        if (c.newValue > 10)
            value.set(10);
    });
    value.set(15);
    EXPECT_EQ(value.get(), 10);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 15}, {15, 10}}));
}
