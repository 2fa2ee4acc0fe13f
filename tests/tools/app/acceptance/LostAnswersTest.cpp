// Servers that take every upload of a launch and cut their answers, answer after its end, or answer
// late while it is killed: the launch cannot know that they have it, so the launches after it send it
// again. What arrives twice must then carry the numbers the server goes by to drop a copy, the same
// as the first time: a hit its `_s`, an event of measurement its bundle's index (and a bundle index
// its events), a crash report its id (an event line of the event kit is named by its event id
// alone). A copy under new numbers is one the server cannot tell from a new thing.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace weather::testing {
namespace {

// Each counted service's server takes every upload it is sent and plays `action` on its answer
// (measurement on its bundles, "/a": its configuration is fetched and answered, as a launch needs it
// to upload).
std::vector<std::string> everyServiceTakesAnd(const std::string& action)
{
    std::vector<std::string> faults;
    for (const char* target : {"webanalytics", "/a", "events", "core", "audience", "crash"})
        faults.insert(faults.end(), {"--fault", std::string(target) + "=" + action});
    return faults;
}

// A hit's identity without its number `_s`: the hit itself (its time "ht" and cache buster "z" among
// its parameters).
std::string hitWithoutNumber(const std::string& identity)
{
    const std::string number = hitParameter(identity, "_s");
    if (number.empty())
        return identity;
    std::string rest = identity;
    rest.erase(rest.find(" _s=" + number), 4 + number.size());
    return rest;
}

// What numbered `what` each time it came: `numbers[what]` holds one entry per distinct numbering.
// Lists, a line each, what came under more than one.
std::string renumbered(const std::map<std::string, std::set<std::string>>& numbers, const std::string& service)
{
    std::string listed;
    for (const auto& [what, under] : numbers) {
        if (under.size() < 2)
            continue;
        listed += "\n  " + service + ": " + what.substr(0, 200) + " came under";
        for (const std::string& number : under)
            listed += " [" + number + "]";
    }
    return listed;
}

// Every thing that arrived more than once under numbers other than its first's, a line each; empty
// when none did.
std::string copiesUnderNewNumbers(const std::vector<Arrival>& arrivals)
{
    std::map<std::string, std::set<std::string>> hits, measurementEvents, bundles;
    std::string bundle;
    std::map<std::string, std::set<std::string>> eventsOfBundle;
    for (const Arrival& arrival : arrivals) {
        if (arrival.service == "webanalytics" && arrival.kind == "hit") {
            hits[hitWithoutNumber(arrival.identity)].insert("_s=" + hitParameter(arrival.identity, "_s"));
        } else if (arrival.service == "measurement" && arrival.kind == "bundle") {
            // A bundle's events follow it in the same upload.
            bundle = arrival.identity + " (upload " + std::to_string(arrival.upload) + ")";
        } else if (arrival.service == "measurement" && arrival.kind == "event") {
            measurementEvents[arrival.identity].insert(bundle.substr(0, bundle.find(" (upload ")));
            eventsOfBundle[bundle].insert(arrival.identity);
        }
    }
    // One bundle index of one instance stands for one set of events, however often it came.
    for (const auto& [sent, events] : eventsOfBundle) {
        std::string all;
        for (const std::string& event : events)
            all += event.substr(0, event.find(" of ")) + "; ";
        bundles[sent.substr(0, sent.find(" (upload "))].insert(all);
    }
    return renumbered(hits, "webanalytics") + renumbered(measurementEvents, "measurement")
        + renumbered(bundles, "measurement bundle with other events:");
}

// How many things of each service and kind came more than once (" webanalytics hit 19;"), for the
// measured line.
std::string repeatsByService(const std::vector<Arrival>& arrivals)
{
    std::map<std::pair<std::string, std::string>, int> seen;
    std::map<std::string, int> repeated;
    for (const Arrival& arrival : arrivals) {
        // An audience view sent at once is named by its request's millisecond, which a copy does not keep.
        if (arrival.service == "audience" && arrival.identity.find(" sent at lt=") != std::string::npos)
            continue;
        if (++seen[{arrival.service, arrival.identity}] == 2)
            ++repeated[arrival.service + " " + arrival.kind];
    }
    std::string text;
    for (const auto& [what, count] : repeated)
        text += " " + what + " " + std::to_string(count) + ";";
    return text.empty() ? " none" : text;
}

class LostAnswersTest : public AcceptanceRuns {
protected:
    // A launch that crashes, leaving its report for the next one.
    void crash()
    {
        platform::testing::ChildProcess crashing(arguments({"--crash-test", "Oslo"}), platform::testing::ChildProcess::ErrorOutput::Read);
        while (crashing.readLine(120)) {
        }
        const std::optional<int> status = crashing.waitForExit(60);
        ASSERT_TRUE(status && WIFSIGNALED(*status)) << "the launch did not crash";
    }

    // A launch killed in its ending once the servers have taken hits and bundles of it, while their
    // answers are on their way.
    void killedWhileAnswersAreLate(const std::vector<std::string>& more, const ServiceArrivals& records)
    {
        const ServiceArrivals::Mark before = records.mark();
        platform::testing::ChildProcess launch(arguments(more), platform::testing::ChildProcess::ErrorOutput::Read);
        bool ending = false;
        while (const std::optional<std::string> line = launch.readLine(120))
            if ((ending = line->find("ze-weather: ending: ") != std::string::npos))
                break;
        ASSERT_TRUE(ending) << "the launch never came to its ending";
        const auto gaveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const ServiceArrivals::Mark now = records.mark();
            if (now.at("webanalytics") > before.at("webanalytics") && now.at("measurement") > before.at("measurement"))
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), gaveUpAt) << "the servers took no hits or no bundles of the launch";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        launch.stop(SIGKILL);
    }
};

TEST_F(LostAnswersTest, WhatLaterLaunchesSendAgainCarriesTheNumbersOfItsFirstCopy)
{
    const std::string tour = container_.path() + "/detail.tour";
    std::ofstream(tour) << "detail 1\n";
    const ServiceArrivals records = received();
    const struct {
        const char* what;
        std::string action;
        bool killed;
    } cases[] = {
        {"every server cut its answers", "cut", false},
        // Answers that come only after the launch has ended: it waits out the services' ending for
        // them, as a launch whose servers are slow does; that wait is the window the case is about.
        {"every server answered 25 s late", "late25", false},
        {"killed while every server answered 1 s late", "late1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startSandbox({});
        crash();
        startSandbox(everyServiceTakesAnd(c.action));
        const ServiceArrivals::Mark before = records.mark();
        if (c.killed) {
            killedWhileAnswersAreLate({"--tour", tour, "Oslo", "Bergen"}, records);
        } else {
            const TimedRun lost = run({"--tour", tour, "Oslo", "Bergen"});
            EXPECT_TRUE(lost.ended) << lost.tail();
            EXPECT_EQ(lost.status, 0) << lost.tail();
        }
        const std::vector<Arrival> taken = records.since(before);
        EXPECT_GT(countArrivals(taken, "webanalytics", "hit"), 0u) << "the servers took no hit";
        EXPECT_GT(countArrivals(taken, "measurement", "bundle"), 0u) << "the servers took no bundle";

        startSandbox({});
        for (int launch = 1; launch <= 2; ++launch) {
            const TimedRun next = run({"--tour", tour, "Oslo"});
            EXPECT_TRUE(next.ended) << "launch " << launch << " after:" << next.tail();
            EXPECT_EQ(next.status, 0) << "launch " << launch << " after:" << next.tail();
        }
        const std::string repeats = repeatsByService(records.since(before));
        std::printf("[ measured ] %s for one launch, then two launches: taken twice or more:%s\n", c.what, repeats.c_str());
        // The window is real: what the servers took comes again.
        EXPECT_NE(repeats, " none") << "nothing the servers took came again: the test saw no second copy";
    }

    EXPECT_EQ(records.unreadable(), std::vector<std::string>{});
    const std::vector<Arrival> all = records.all();
    EXPECT_EQ(copiesUnderNewNumbers(all), "") << "copies sent again under new numbers";
    EXPECT_EQ(reusedHitNumbers(all), "") << "hit numbers carried by two different hits";
    // One report id a crash, however often its report came.
    std::set<std::string> reports;
    for (const Arrival& arrival : all)
        if (arrival.service == "crash" && arrival.kind == "report")
            reports.insert(arrival.identity);
    EXPECT_EQ(reports.size(), std::size(cases)) << "the crashes came as other reports than one each";
}

} // namespace
} // namespace weather::testing
