// The order in which ze-weather ends its services.

#include "tools/app/ServiceEndings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> endingOrder()
{
    std::vector<std::string> names;
    for (const weather::ServiceEnding& service :
        weather::serviceEndings([](const std::function<bool()>&, double) { return true; }, [](double) { return true; }))
        names.push_back(service.name);
    return names;
}

TEST(ServiceEndingsTest, EachServiceEndsOnceInAnOrderThatKeepsWhatTheOthersStillUse)
{
    const std::vector<std::string> order = endingOrder();
    const auto position = [&](const std::string& name) {
        const auto found = std::find(order.begin(), order.end(), name);
        EXPECT_NE(found, order.end()) << name << " never ends";
        EXPECT_EQ(std::count(order.begin(), order.end(), name), 1) << name;
        return found - order.begin();
    };
    // Every service the application starts ends, once.
    EXPECT_EQ(order.size(), 7u);
    // The kit host carries the crash and event kits: they end while it still runs.
    EXPECT_LT(position("crash reporting"), position("kit host"));
    EXPECT_LT(position("event analytics"), position("kit host"));
    // The others may log events to the measurement engine as they end: it ends last.
    EXPECT_EQ(position("measurement"), static_cast<long>(order.size()) - 1);
    // Web analytics and the remote configuration have nothing the others wait for.
    position("web analytics");
    position("remote configuration");
    position("diagnostic log");
}

} // namespace
