// One service's server holds every request and never answers, while the forecast server answers:
// ze-weather still prints every place, exits 0 and ends within the services' shared ending after
// its last screen. The event kit is the service held, with events an earlier run stored for it.
// A held now-forecast download is named once, and no later screen of the place waits for it again.
// A held service holds no other service's uploads (the crash report of the launch before among them),
// and none of them goes twice.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weather::testing {
namespace {

// The services' shared ending after the last screen, and what the sanitizers' exit (the leak
// check) and a busy machine may add to it.
constexpr double kEndingSeconds = 10;
constexpr double kExitAllowanceSeconds = 8;
// How much later than a run whose servers all answer at once the last screen may come: a held
// service must never hold the screens.
constexpr double kScreensAllowanceSeconds = 10;

class HeldServiceTest : public AcceptanceRuns {
protected:
    static void expectEveryPlace(const TimedRun& run, const std::string& which,
        const std::vector<std::string>& places = {"Oslo (Oslo, ", "Bergen (Vestland, "})
    {
        EXPECT_TRUE(run.ended) << which << " did not end:" << run.tail();
        EXPECT_EQ(run.status, 0) << which << ":" << run.tail();
        for (const std::string& place : places)
            EXPECT_TRUE(run.hasLine(place)) << which << " did not print " << place << ":" << run.tail();
    }
};

TEST_F(HeldServiceTest, AHeldEventServerWithEventsStoredHoldsNeitherTheForecastNorTheEnd)
{
    // A first run whose event server refuses: its events stay stored for the next launch.
    startSandbox({"--fault", "events=503"});
    const TimedRun refused = run({"Oslo", "Bergen"});
    expectEveryPlace(refused, "the run with the events refused");
    ASSERT_EQ(received().requestsSince("events", {}), (std::map<std::string, std::size_t>{}))
        << "the refused event uploads were recorded";

    // Held for good: only the services' ending gives the uploads up, and how soon it does is what
    // the case measures, so the run waits it out.
    startSandbox({"--fault", "events=hang"});
    const TimedRun held = run({"Oslo", "Bergen"});
    expectEveryPlace(held, "the run with the events held");
    const double ending = (held.total - held.lastScreen).count();
    std::printf("[ measured ] events held: last screen after %.1f s (%.1f s with the events refused), ended %.1f s after it\n",
        held.lastScreen.count(), refused.lastScreen.count(), ending);
    EXPECT_LE(ending, kEndingSeconds + kExitAllowanceSeconds) << "the run ended " << ending << " s after its last screen:" << held.tail();
    EXPECT_LE(held.lastScreen.count(), refused.lastScreen.count() + kScreensAllowanceSeconds)
        << "the held event server held the screens:" << held.tail();
}

TEST_F(HeldServiceTest, AHeldNowForecastIsNamedOnceAndWaitedForOnce)
{
    // Oslo's now forecast, which the run shows on the place's detail, held for good: the run waits
    // out the download's time-out, once, which is what the case is about.
    startSandbox({"--fault", "/place/Norway/Oslo/Oslo/Oslo/varsel_nu.xml=hang"});
    const TimedRun held = run({"Oslo"});
    std::printf("[ measured ] now forecast held: last screen after %.1f s, ended after %.1f s\n", held.lastScreen.count(),
        held.total.count());
    EXPECT_TRUE(held.ended) << "the run did not end:" << held.tail();
    EXPECT_EQ(held.status, 0) << held.tail();
    EXPECT_TRUE(held.hasLine("Oslo (Oslo, ")) << "the run did not print Oslo:" << held.tail();
    // It is waited for once: one line says the wait, one that it gave up, naming the download.
    const std::string waits = held.linesWith("waiting for the now forecast of Oslo");
    EXPECT_EQ(std::count(waits.begin(), waits.end(), '\n'), 1) << "the held now forecast was waited for again and again:" << waits;
    const std::string named = held.linesWith("the now forecast of Oslo (https");
    EXPECT_EQ(std::count(named.begin(), named.end(), '\n'), 1) << "the held now forecast was given up again and again:" << named;
    EXPECT_TRUE(held.hasLineContaining("varsel_nu.xml) did not come")) << "no line named the download:" << held.tail(40);
}

// A server that held one service's requests held the others too: the ending waited for the remote
// configuration's answer, then for every background task, before the others' last uploads went, so
// they went in its last second or not at all; the run said the web-analytics hits were not all
// sent although their server had them, and the next launch sent them again. Two services held in
// turn on one container, then a launch with every server sound.
TEST_F(HeldServiceTest, AHeldServiceHoldsNoOtherServicesUploadsAndNothingGoesTwice)
{
    const std::string tour = container_.path() + "/detail.tour";
    std::ofstream(tour) << "detail 1\n";
    const ServiceArrivals records = received();
    struct Held {
        const char* fault;
        const char* service;
    } cases[] = {{"remoteconfig=hang", "remoteconfig"}, {"core=hang", "core"}};
    // Each run waits out the services' ending for the held service: what the others send meanwhile,
    // and at their leaving, is what the case is about.
    for (const Held& held : cases) {
        SCOPED_TRACE(held.fault);
        startSandbox({"--fault", held.fault});
        const ServiceArrivals::Mark before = records.mark();
        const TimedRun run = this->run({"--tour", tour, "Oslo"});
        expectEveryPlace(run, held.fault, {"Oslo (Oslo, "});
        // Each other service's uploads of the run, those of leaving included, reached their server
        // in it, and the run took them as sent.
        const std::vector<Arrival> during = records.since(before);
        EXPECT_GT(countArrivals(during, "webanalytics", "hit", "screenview"), 0u);
        EXPECT_GT(countArrivals(during, "measurement", "bundle"), 0u);
        EXPECT_GT(countArrivals(during, "events", "line", "app_became_inactive"), 0u);
        EXPECT_EQ(countArrivals(during, "audience", "measurement", "gauge.BACKGROUND"), 1u);
        EXPECT_EQ(countArrivals(during, "audience", "measurement", "gauge.CLOSED"), 1u);
        if (std::string_view(held.service) != "core") {
            EXPECT_GT(countArrivals(during, "core", "event"), 0u);
        }
        for (const char* unsent : {"the web-analytics hits were not all sent", "a measurement upload was not answered in time"})
            EXPECT_FALSE(run.hasLineContaining(unsent)) << run.linesWith(unsent);
    }
    startSandbox({});
    const TimedRun next = run({"--tour", tour, "Oslo"});
    expectEveryPlace(next, "the launch after", {"Oslo (Oslo, "});
    EXPECT_EQ(records.unreadable(), std::vector<std::string>{});
    EXPECT_TRUE(noneListed(repeatedArrivals(records.all()))) << "these arrived more than once";
}

// A held audience or web-analytics server held the crash report of the launch before and the event
// kit's lines of leaving back to the next launch: the audience client's requests, each waiting on its
// server, filled the shared work queues every other service's work runs on, and the hits' flush held
// the main thread, whose loop the crash kit's upload needs, through the whole ending.
TEST_F(HeldServiceTest, AHeldAudienceOrWebAnalyticsServerHoldsNeitherTheCrashReportNorTheEvents)
{
    const ServiceArrivals records = received();
    std::vector<Arrival> cutShort;
    // Each held run waits out the services' ending for the held server, which is what the case is
    // about: what else goes out meanwhile.
    for (const char* fault : {"audience=hang", "webanalytics=hang"}) {
        SCOPED_TRACE(fault);
        startSandbox({});
        {
            const ServiceArrivals::Mark beforeCrash = records.mark();
            platform::testing::ChildProcess crashing(arguments({"--crash-test", "Oslo"}),
                platform::testing::ChildProcess::ErrorOutput::Read);
            while (crashing.readLine(120)) {
            }
            const std::optional<int> status = crashing.waitForExit(60);
            ASSERT_TRUE(status && WIFSIGNALED(*status)) << "the launch did not crash";
            const std::vector<Arrival> sent = records.since(beforeCrash, records.mark());
            cutShort.insert(cutShort.end(), sent.begin(), sent.end());
        }
        startSandbox({"--fault", fault});
        const ServiceArrivals::Mark before = records.mark();
        const TimedRun run = this->run({"Oslo"});
        expectEveryPlace(run, fault, {"Oslo (Oslo, "});
        const std::vector<Arrival> during = records.since(before);
        EXPECT_EQ(countArrivals(during, "crash", "report"), 1u) << run.tail(30);
        EXPECT_GT(countArrivals(during, "events", "line", "app_became_inactive"), 0u) << run.tail(30);
        EXPECT_FALSE(run.hasLineContaining(kCrashReportNotSent)) << run.tail(30);
    }
    // Nothing twice, but what a launch that crashed sent in its last moments: it died before the
    // server's answer reached it, so the next launch could not know that it had come. Sent once more
    // at most.
    std::vector<Arrival> all = records.all();
    std::erase_if(all, [&](const Arrival& arrival) {
        return std::any_of(cutShort.begin(), cutShort.end(), [&](const Arrival& sent) {
            return sent.service == arrival.service && sent.upload == arrival.upload;
        });
    });
    EXPECT_TRUE(noneListed(repeatedArrivals(all))) << "these arrived more than once";
}

} // namespace
} // namespace weather::testing
