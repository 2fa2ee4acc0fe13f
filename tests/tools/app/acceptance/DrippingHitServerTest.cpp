// A web-analytics server that answers 200 and then drips its body a byte every two seconds never
// finishes its answer: the launch that met it must keep every hit it tried, and the launches after it
// against a sound server send each of them once. The hits' sequence numbers (`_s`, counted per
// property and client) then arrive each exactly once, none missing: a hit taken as sent on a status
// line alone leaves a hole, one sent twice a repeat.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

// What is wrong with the hits' sequence numbers: per property and client, each from 0 up to the
// highest must have come exactly once. Empty when nothing is.
std::string sequenceFaults(const std::vector<Arrival>& arrivals, std::size_t& numbered)
{
    std::map<std::string, std::map<long, int>> byClient;
    for (const Arrival& arrival : arrivals) {
        if (arrival.service != "webanalytics" || arrival.kind != "hit")
            continue;
        const std::string number = hitParameter(arrival.identity, "_s");
        if (number.empty())
            continue;
        ++byClient[hitParameter(arrival.identity, "tid") + " " + hitParameter(arrival.identity, "cid")][std::stol(number)];
        ++numbered;
    }
    std::string faults;
    for (const auto& [client, counts] : byClient) {
        const long highest = counts.rbegin()->first;
        for (long n = 0; n <= highest; ++n) {
            const auto found = counts.find(n);
            if (found == counts.end())
                faults += "\n  " + client + ": _s=" + std::to_string(n) + " never arrived";
            else if (found->second > 1)
                faults += "\n  " + client + ": _s=" + std::to_string(n) + " arrived " + std::to_string(found->second) + " times";
        }
    }
    return faults;
}

class DrippingHitServerTest : public AcceptanceRuns {};

TEST_F(DrippingHitServerTest, EveryHitTheDrippingServerNeverTookArrivesOnceLater)
{
    // A tour of a few screens, so that the launch has hits of its own to send.
    const std::string tour = container_.path() + "/detail.tour";
    std::ofstream(tour) << "detail 1\n";
    const ServiceArrivals records = received();

    startSandbox({"--fault", "webanalytics=drip"});
    const TimedRun dripped = run({"--tour", tour, "Oslo", "Bergen"});
    EXPECT_TRUE(dripped.ended) << dripped.tail();
    EXPECT_EQ(dripped.status, 0) << dripped.tail();
    ASSERT_EQ(countArrivals(records.all(), "webanalytics", "hit"), 0u) << "the dripping server recorded hits";

    startSandbox({});
    for (int launch = 1; launch <= 3; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch) + " after the dripping server");
        const TimedRun next = run({"--tour", tour, "Oslo"});
        EXPECT_TRUE(next.ended) << next.tail();
        EXPECT_EQ(next.status, 0) << next.tail();
    }
    const std::vector<Arrival> all = records.all();
    EXPECT_EQ(records.unreadable(), std::vector<std::string>{});
    std::size_t numbered = 0;
    const std::string faults = sequenceFaults(all, numbered);
    std::printf("[ measured ] a dripping web-analytics server, then three launches: %zu hits arrived, %zu numbered\n",
        countArrivals(all, "webanalytics", "hit"), numbered);
    EXPECT_GT(numbered, 0u);
    EXPECT_EQ(faults, "") << "the hits' sequence numbers after the dripping server";
    EXPECT_TRUE(noneListed(repeatedArrivals(all))) << "these arrived more than once";
}

} // namespace
} // namespace weather::testing
