#include "platform/core/SharedInstances.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace platform
