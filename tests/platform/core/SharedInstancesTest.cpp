#include "platform/core/SharedInstances.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace {

// State made from other state is put back first, as a process tears down what it built last first.
TEST(SharedInstancesTest, OneCallPutsEverythingBackTheLastRegisteredFirst)
{
    std::vector<std::string> order;
    static std::vector<std::string>* journal = nullptr;
    journal = &order;
    static const bool registered = SharedInstances::add([] {
        if (journal)
            journal->push_back("defaults");
    }) && SharedInstances::add([] {
        if (journal)
            journal->push_back("settings over the defaults");
    });
    ASSERT_TRUE(registered);
    SharedInstances::resetAll();
    EXPECT_EQ(order, (std::vector<std::string>{"settings over the defaults", "defaults"}));
    order.clear();
    SharedInstances::resetAll();
    EXPECT_EQ(order.size(), 2u) << "every call runs every reset";
    journal = nullptr;
}

struct Counters {
    int made = 0;
    std::vector<int> seen;
};

// A value made where it is first needed is put back by resetAll(): assigned afresh, by the owner's
// own reset (which may keep what a fresh process keeps too), or made anew by its maker.
TEST(SharedInstancesTest, ASharedInstanceIsPutBackByResetAll)
{
    static SharedInstance<Counters> assigned;
    static SharedInstance<Counters> ownReset([](Counters& counters) { counters.seen.clear(); });
    static SharedInstance<std::shared_ptr<Counters>> made([] { return std::make_shared<Counters>(Counters{1, {}}); });
    assigned->made = 3;
    assigned->seen = {1, 2};
    ownReset->made = 5;
    ownReset->seen = {7};
    const std::shared_ptr<Counters> before = *made;
    ASSERT_TRUE(before);
    EXPECT_EQ(before->made, 1);
    before->made = 2;

    SharedInstances::resetAll();

    EXPECT_EQ(assigned->made, 0);
    EXPECT_TRUE(assigned->seen.empty());
    EXPECT_EQ(ownReset->made, 5) << "only what the reset puts back changes";
    EXPECT_TRUE((*ownReset).seen.empty());
    ASSERT_TRUE(*made);
    EXPECT_NE(*made, before);
    EXPECT_EQ((*made)->made, 1);
}

} // namespace
} // namespace platform
