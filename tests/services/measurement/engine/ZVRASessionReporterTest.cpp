/*
 * Tests how visits to the app become session starts ("_s") and engagement events ("_e"). The
 * reporter gets a persisted configuration, a callback that records its events in a vector, and a
 * clock that reads bootTime. A test moves that clock, posts the application's resign and
 * become-active notifications, and then counts the events and reads the persisted times. The
 * persisted state is separate from the reporter, so it can be prepared before one is made.
 */
#include "services/measurement/engine/ZVRASessionReporter.h"
#include "tests/services/measurement/MeasurementTestEnvironment.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/application/Application.h"

namespace {

struct LoggedEvent {
    std::string name;
    platform::Dictionary parameters;
};

class MeasurementSessionTest : public MeasurementTestEnvironment {
protected:
    MeasurementSessionTest()
    {
        persisted = ZVRAPersistedConfig::initWithSuiteName(kZVRAPersistedConfigSuiteName, worker);
    }
    ~MeasurementSessionTest() override
    {
        if (reporter)
            reporter->stop();
        // The persisted state's write timer runs on the worker and may hold its last reference: its
        // final write has to end before the container goes, not during the process's exit.
        reporter.reset();
        persisted.reset();
        worker->sync([] {});
    }

    void makeReporter()
    {
        // Both callbacks capture this, so the reporter has to be stopped before the fixture's
        // fields go. The clock is a function, so a change to bootTime is seen at the next read.
        reporter = ZVRASessionReporter::initWithPersistedConfig(persisted, ZVRARemoteConfig::defaultInstance(),
            [this](const std::string& name, const platform::Dictionary& parameters) { events.push_back({name, parameters}); },
            [this] { return bootTime; });
        ASSERT_TRUE(reporter);
        reporter->setIsReportingEnabled(true);
    }
    // Moves both clocks on and runs every main-queue alarm due by then.
    void advance(double seconds)
    {
        // bootTime moves in the hook given to advanceTimers, along with the environment's own
        // clock. The idle run afterwards lets work on the main queue end before the caller counts
        // events.
        advanceTimers(seconds, platform::DispatchQueue::main(), [&] { bootTime += seconds; });
        platform::RunLoop::main().runUntilIdle();
    }
    void post(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }
    int count(std::string_view name) const
    {
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const LoggedEvent& e) { return e.name == name; }));
    }
    // Searches from the newest event back. The result is -1 both when no "_e" was logged and when
    // its "_et" isn't an integer.
    std::int64_t lastEngagementMillis() const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->name == "_e")
                return it->parameters.find("_et")->asInteger().value_or(-1);
        return -1;
    }

    std::shared_ptr<platform::DispatchQueue> worker = platform::DispatchQueue::create("test.measurement.worker");
    std::shared_ptr<ZVRAPersistedConfig> persisted;
    std::shared_ptr<ZVRASessionReporter> reporter;
    std::vector<LoggedEvent> events;
    double bootTime = 5000.0;
};

TEST_F(MeasurementSessionTest, FirstLaunchStartsASessionAfterTheMinimumInterval)
{
    makeReporter();
    EXPECT_TRUE(persisted->startNewSession());
    // The session is pending from launch but logged only after ten seconds in the foreground: none
    // at 9, one at 10, with a start time of 5000 + 10 = 5010.
    advance(9);
    EXPECT_EQ(count("_s"), 0);
    advance(1);
    EXPECT_EQ(count("_s"), 1);
    EXPECT_FALSE(persisted->startNewSession());
    EXPECT_DOUBLE_EQ(persisted->lastSessionStartTimestamp(), 5010.0);
}

TEST_F(MeasurementSessionTest, ShortVisitsAddUpToASession)
{
    makeReporter();
    advance(4);
    post(platform::kApplicationWillResignActiveNotification);
    EXPECT_EQ(count("_s"), 0);
    ASSERT_EQ(count("_e"), 1);
    EXPECT_EQ(lastEngagementMillis(), 4000);
    EXPECT_DOUBLE_EQ(persisted->engagementTimeBeforeSessionStart(), 4.0);

    // Time away doesn't count towards the minimum: the session starts after 4 + 5 + 1 = 10 seconds
    // in the foreground, not during these 60.
    advance(60);
    post(platform::kApplicationDidBecomeActiveNotification);
    EXPECT_TRUE(persisted->startNewSession());
    advance(5);
    EXPECT_EQ(count("_s"), 0);
    // Four seconds of the first visit and six of this one make the ten-second minimum.
    advance(1);
    EXPECT_EQ(count("_s"), 1);
}

TEST_F(MeasurementSessionTest, TimeoutDecidesWhetherAReturnContinuesTheSession)
{
    struct Case {
        const char* name;
        double away;
        bool newSession;
    } cases[] = {{"exactly the timeout", 1800, false}, {"one second more", 1801, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so stored times and recorded events of the previous case
        // have to go before the new reporter is made.
        persisted->clearValues();
        events.clear();
        makeReporter();
        advance(20);
        ASSERT_EQ(count("_s"), 1);
        post(platform::kApplicationWillResignActiveNotification);
        advance(c.away);
        post(platform::kApplicationDidBecomeActiveNotification);
        EXPECT_EQ(persisted->startNewSession(), c.newSession);
        // A pending session needs the ten-second minimum before its "_s" is logged; checked
        // earlier, both cases would still show one.
        advance(10);
        EXPECT_EQ(count("_s"), c.newSession ? 2 : 1);
        reporter->stop();
    }
}

TEST_F(MeasurementSessionTest, ARestartedBootClockStartsANewSession)
{
    // Both stored times lie ahead of the boot clock at 5000, as after a reboot. The time away
    // would come out as 5000 - 90000 = -85000, which is below the timeout, so a plain comparison
    // would wrongly continue the session.
    persisted->setLastUserEngagementTimestamp(90000.0);
    persisted->setLastSessionStartTimestamp(80000.0);
    makeReporter();
    EXPECT_TRUE(reporter->shouldStartNewSession());
    EXPECT_TRUE(persisted->startNewSession());
}

TEST_F(MeasurementSessionTest, NegativeMinimumIntervalStartsAPendingSessionAtOnce)
{
    makeReporter();
    // The negative value becomes 0, which also makes the session already pending due now, so the
    // main loop is run without moving the clock.
    reporter->setMinimumSessionInterval(-5);
    EXPECT_EQ(reporter->minimumSessionInterval(), 0.0);
    EXPECT_TRUE(printedLineContaining("Received negative minimum session duration. Setting to 0.0 instead."));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return count("_s") == 1; }, 5.0));
    reporter->setTimeoutSessionInterval(-1);
    EXPECT_EQ(reporter->timeoutSessionInterval(), 0.0);
}

TEST_F(MeasurementSessionTest, ForegroundEngagementIsReportedHourlyAndNothingWhileReportingIsOff)
{
    makeReporter();
    advance(3600);
    EXPECT_EQ(count("_e"), 1);
    EXPECT_EQ(lastEngagementMillis(), 3'600'000);
    // Each report covers only the time since the previous one, so the second hour gives 3,600,000
    // ms again, not 7,200,000.
    advance(3600);
    EXPECT_EQ(count("_e"), 2);
    EXPECT_EQ(lastEngagementMillis(), 3'600'000);

    reporter->setIsReportingEnabled(false);
    std::size_t before = events.size();
    post(platform::kApplicationWillResignActiveNotification);
    EXPECT_EQ(events.size(), before);
    // The times still move on with reporting off.
    EXPECT_DOUBLE_EQ(persisted->lastUserEngagementTimestamp(), bootTime);
}

} // namespace
