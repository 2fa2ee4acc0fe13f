/*
 * Runs the whole engine through its public static calls and judges it by what it leaves behind:
 * stored events, user properties and printed lines. Calls only queue work, so tests read through
 * helpers that wait for the worker, or drain it first. restart() plays the next launch over the
 * same storage, which is how first opens, updates and a changed app ID are told apart. Daily
 * counters and known event names are written straight into the database to reach limits that would
 * take too long to reach by logging. Where a failing file system is in use, the engine has to be
 * shut down before it goes out of scope.
 */
#include "tests/services/measurement/EngineTestEnvironment.h"
#include "services/measurement/diagnostics/ZVRAErrorEvents.h"
#include "services/measurement/store/ZVRAKeychainWrapper.h"
#include "services/measurement/engine/ZVRAMeasurement.h"
#include "tests/services/measurement/MeasurementTestEnvironment.h"
#include "tests/support/FaultInjectingVFS.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/security/Keychain.h"
#include "tests/support/MemoryKeychainBackend.h"
#include "platform/ui/application/Application.h"
#include "services/core/ZVRConfiguration.h"
#include "services/core/ZVROptions.h"

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

using MeasurementEngineTest = EngineTestEnvironment;

// Gives an empty optional for a missing parameter, so a test can check for absence, where at()
// would throw.
std::optional<ZVRAValue> parameter(const StoredEvent& event, const std::string& name)
{
    auto found = event.parameters.find(name);
    return found == event.parameters.end() ? std::nullopt : std::optional<ZVRAValue>(found->second);
}

TEST_F(MeasurementEngineTest, EventsFromFourThreadsAreAllStoredInTimeStampOrder)
{
    start();
    // What is checked is order and completeness, not durability: without a disk flush for each
    // event's transactions the test takes a second instead of half a minute.
    onWorker([](ZVRADatabase& database) { ASSERT_TRUE(database.store().executeSQL("PRAGMA synchronous = OFF").ok()); });
    constexpr int kThreads = 4, kPerThread = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The threads share this clock and move it by 1 ms before each event. Two of them
                // may still log at the same reading, so the check below allows equal time stamps
                // and refuses only a step back.
                clock->advance(0.001);
                RUZOzodidavo::logEventWithName("thread_" + std::to_string(t), {{"sequence", std::int64_t(i)}});
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::vector<StoredEvent> events = storedEvents();
    // next[t] is the sequence number due from thread t. A lost, doubled or swapped event makes the
    // comparison fail from that point on, even when the total is right.
    std::vector<std::int64_t> next(kThreads, 0);
    double previous = 0;
    int logged = 0;
    for (const StoredEvent& event : events) {
        EXPECT_GE(event.timestamp, previous) << event.name;
        previous = event.timestamp;
        // The engine's own events, such as the first open, count for the time order but not for
        // the number logged.
        if (event.name.rfind("thread_", 0) != 0)
            continue;
        ++logged;
        // "thread_" has seven characters, so "thread_3" gives 3.
        int t = std::stoi(event.name.substr(7));
        ASSERT_TRUE(parameter(event, "sequence"));
        EXPECT_EQ(parameter(event, "sequence")->int64Value(), next[t]++);
    }
    EXPECT_EQ(logged, kThreads * kPerThread);
}

TEST_F(MeasurementEngineTest, FirstOpenIsReportedOnceWithTheNextWholeHour)
{
    start();
    // Read after start(), yet equal to the first open's time stamp, because the test's clock moves
    // only when told to.
    const double startTime = now();
    std::vector<StoredEvent> firstOpens = storedEventsNamed("_f");
    ASSERT_EQ(firstOpens.size(), 1u);
    EXPECT_DOUBLE_EQ(firstOpens[0].timestamp, startTime);
    EXPECT_EQ(parameter(firstOpens[0], "_c"), ZVRAValue(std::int64_t(1)));
    // Nothing is in the keychain yet, so no earlier first open is reported; the test with a
    // changed app ID finds a 1 here.
    EXPECT_EQ(parameter(firstOpens[0], "_pfo"), ZVRAValue(std::int64_t(0)));
    EXPECT_EQ(parameter(firstOpens[0], "_uwa"), ZVRAValue(std::int64_t(0))) << "a fresh container is no update";
    EXPECT_FALSE(parameter(firstOpens[0], "_papp"));
    EXPECT_TRUE(firstOpens[0].realtime);
    std::vector<StoredEvent> engagement = storedEventsNamed("_e");
    ASSERT_EQ(engagement.size(), 1u);
    EXPECT_EQ(parameter(engagement[0], "_et"), ZVRAValue(std::int64_t(1)));

    // The argument asks for the engine's internal properties as well: "_fot" is found with true
    // and missing with false.
    std::optional<platform::Dictionary> properties = userProperties(true);
    ASSERT_TRUE(properties);
    const platform::Value* firstOpenTime = properties->find("_fot");
    ASSERT_TRUE(firstOpenTime);
    std::int64_t millis = static_cast<std::int64_t>(startTime * 1000);
    // Uses the engine's own rounding for the expected value; the rounding itself is checked with
    // fixed numbers in a test further down.
    EXPECT_EQ(firstOpenTime->asInteger(), ZVRAMeasurement::timestampMillisRoundedUpToNextHour(millis));
    EXPECT_FALSE(userProperties(false)->find("_fot"));

    // The store survives the restart, so the engine sees that the first open is already there and
    // does not add another.
    restart();
    EXPECT_EQ(storedEventsNamed("_f").size(), 1u);
    // The marker is filed in the keychain under the identity's app ID, so an identity is built
    // here only to obtain that name.
    EXPECT_EQ(ZVRAKeychainWrapper::keychainValueWithIdentifier("_pfo", ZVRAIdentity::initWithPersistedConfig(
        ZVRAMeasurement::sharedInstance()->persistedConfig(), std::make_shared<zvr::ZVROptions>(platform::Dictionary{{"RAVOVA_APP_ID", kAppID}}))->appID()),
        "1");
}

// The first launch ends at each of its writes in turn (the disk fails for good there, as if the
// process had died): the next launch finds the first open either stored with its marker, or neither
// and reports it then; never a marker without its event, which would hide the first open for ever.
TEST_F(MeasurementEngineTest, AFirstLaunchEndedAtAnyWriteStillReportsTheFirstOpen)
{
    using Files = platform::testing::FaultInjectingVFS;
    // Has no upper limit, since the number of writes in a launch is not known beforehand. The loop
    // ends with the first round in which the launch finishes before write number `write`.
    for (int write = 1;; ++write) {
        SCOPED_TRACE("first launch ended at write " + std::to_string(write));
        bool ended = false;
        {
            Files files;
            // With write = 3, the first two writes reach the disk and the third and all later ones
            // fail, including those made while closing.
            files.failNth(Files::Operation::Write, write, SQLITE_IOERR_WRITE, Files::Persistence::Sticky);
            start();
            // Inside the block, because the engine must close its file while the failing file
            // system still exists.
            RUZOzodidavo::shutdown();
            // Zero failures mean that the launch needed fewer than `write` writes, so this round
            // is the last.
            ended = files.failures() > 0;
        }
        // The second launch, on a disk that works again, over whatever the first one managed to
        // store.
        start();
        EXPECT_EQ(storedEventsNamed("_f").size(), 1u);
        std::optional<platform::Dictionary> properties = userProperties(true);
        // The property is checked along with the event, since a store holding only one of the two
        // would be a first open half recorded.
        EXPECT_TRUE(properties && properties->find("_fot"));
        RUZOzodidavo::shutdown();
        // Also stops at the first failed expectation, so that one fault is not reported again for
        // each following write.
        if (!ended || HasFailure())
            break;
        // A first launch again: its store and the store's marks gone, as on a new install.
        ASSERT_TRUE(ZVRADatabase::deleteDatabaseFileWithName(kZVRAMeasurementDatabaseName).ok());
        std::filesystem::remove_all(platform::Container::libraryPath() + "/Marks");
    }
}

// A disk that fills while the engine runs: the store says so in one line, whatever is logged, set
// or bundled after it (where each refused write used to say it again), and the next launch, with
// room again, stores events as before.
TEST_F(MeasurementEngineTest, ADiskThatFillsWhileTheEngineRunsIsSaidOnce)
{
    using Files = platform::testing::FaultInjectingVFS;
    {
        // Created before start(), so that the engine opens its database through the file system
        // that is to fail later.
        Files files;
        start();
        RUZOzodidavo::logEventWithName("before");
        EXPECT_EQ(storedEventsNamed("before").size(), 1u);
        // Remembers how much was printed so far, so that only lines from after the disk filled are
        // judged.
        const std::size_t linesBefore = printed().size();
        // Set only now, when the tables and "before" are already stored; from the next write on,
        // nothing more reaches the disk.
        files.failNth(Files::Operation::Write, 1, SQLITE_FULL, Files::Persistence::Sticky);
        for (int i = 0; i < 10; ++i) {
            RUZOzodidavo::logEventWithName("during");
            RUZOzodidavo::setUserPropertyString(platform::Value("v" + std::to_string(i)), "setting");
        }
        // Bundling is a further route to the database besides logging and setting properties. Its
        // result is dropped, because only the printed lines matter here.
        onWorker([](ZVRADatabase&) {
            for (int pass = 0; pass < 3; ++pass)
                (void)ZVRAMeasurement::sharedInstance()->bundler()->bundleRawEvents();
        });
        std::vector<std::string> lines = printed();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
        // Drops a line only when it is no error and mentions neither "full" nor "no space", so a
        // repeated message at a milder level would still be counted.
        std::erase_if(lines, [](const std::string& line) {
            return line.find("/ERROR>") == std::string::npos && line.find("full") == std::string::npos && line.find("no space") == std::string::npos;
        });
        // Expectations only: the engine must close its file before the failing file system goes.
        EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(!lines.empty() && lines[0].find("no space left on the device") != std::string::npos) << ::testing::PrintToString(lines);
        // Events refused by the full disk are lost, not held back and stored later.
        EXPECT_TRUE(storedEventsNamed("during").empty());
        RUZOzodidavo::shutdown();
    }
    // The process lives on here, where a real launch would begin with empty memory, so the fault
    // already reported has to be forgotten by hand.
    platform::StoreFaults::forgetForNextLaunch();
    start();
    RUZOzodidavo::logEventWithName("after");
    EXPECT_EQ(storedEventsNamed("before").size(), 1u);
    EXPECT_EQ(storedEventsNamed("after").size(), 1u);
}

// A first launch whose disk fills at one of its writes, and stays full: whichever write meets it
// (making the tables, the first open, the session, the events), the launch says so in one line.
// Every third write: each step of the launch writes several times.
TEST_F(MeasurementEngineTest, AFirstLaunchWhoseDiskFillsAtAnyWriteSaysSoOnce)
{
    using Files = platform::testing::FaultInjectingVFS;
    // Tries writes 1, 4, 7 and so on, until a launch gets through without meeting the fault.
    for (int write = 1;; write += 3) {
        SCOPED_TRACE("the disk filled at write " + std::to_string(write));
        // `filled` means a write failed while the engine was working, `atClose` that the first
        // failure came during shutdown. The first calls for exactly one line, the second for none.
        bool filled = false, atClose = false;
        const std::size_t linesBefore = printed().size();
        {
            Files files;
            files.failNth(Files::Operation::Write, write, SQLITE_FULL, Files::Persistence::Sticky);
            start();
            RUZOzodidavo::logEventWithName("during");
            RUZOzodidavo::setUserPropertyString(platform::Value("v"), "setting");
            // Forces the queued event and property to the disk before failures are counted;
            // otherwise a write still waiting could fail later and be taken for a fault at
            // closing.
            RUZOzodidavo::drain();
            // Closing folds the write-ahead log into the file: a write that fails there loses
            // nothing and is not the engine's to say.
            filled = files.failures() > 0;
            RUZOzodidavo::shutdown();
            atClose = !filled && files.failures() > 0;
        }
        std::vector<std::string> lines = printed();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
        std::erase_if(lines, [](const std::string& line) {
            return line.find("/ERROR>") == std::string::npos && line.find("full") == std::string::npos && line.find("no space") == std::string::npos;
        });
        EXPECT_EQ(lines.size(), filled ? 1u : 0u) << ::testing::PrintToString(lines);
        platform::StoreFaults::forgetForNextLaunch();
        // A fault met only at closing does not end the loop; it takes a round without any failure.
        if ((!filled && !atClose) || HasFailure())
            break;
        // A first launch again: its store and the store's marks gone, as on a new install.
        ASSERT_TRUE(ZVRADatabase::deleteDatabaseFileWithName(kZVRAMeasurementDatabaseName).ok());
        std::filesystem::remove_all(platform::Container::libraryPath() + "/Marks");
    }
}

TEST_F(MeasurementEngineTest, RoundingToTheNextHourMovesATimeOnTheHourToo)
{
    // The hour is cut off and one added: 7,200,000 ms is exactly hour 2 and becomes hour 3, or
    // 10,800,000, while one millisecond less belongs to hour 1 and becomes hour 2.
    EXPECT_EQ(ZVRAMeasurement::timestampMillisRoundedUpToNextHour(7'200'000), 10'800'000);
    EXPECT_EQ(ZVRAMeasurement::timestampMillisRoundedUpToNextHour(7'199'999), 7'200'000);
    EXPECT_EQ(ZVRAMeasurement::timestampMillisRoundedUpToNextHour(0), 3'600'000);
}

TEST_F(MeasurementEngineTest, ChangedServiceAppIDWipesTheStoreAndNamesTheOldOne)
{
    start();
    RUZOzodidavo::logEventWithName("before_change");
    RUZOzodidavo::setUserPropertyString(platform::Value("metric"), "units");
    EXPECT_EQ(storedEventsNamed("before_change").size(), 1u);

    // The same storage opened under another service app ID: events and properties of the old one
    // must be gone, and a new first open takes their place.
    restart("1-999-ios-def");
    EXPECT_TRUE(storedEventsNamed("before_change").empty());
    EXPECT_FALSE(userProperties(false)->find("units"));
    std::vector<StoredEvent> firstOpens = storedEventsNamed("_f");
    ASSERT_EQ(firstOpens.size(), 1u);
    EXPECT_EQ(parameter(firstOpens[0], "_papp"), ZVRAValue(kAppID));
    // The marker in the keychain outlives the wiped store, so the new first open says that there
    // was one before.
    EXPECT_EQ(parameter(firstOpens[0], "_pfo"), ZVRAValue(std::int64_t(1)));
}

TEST_F(MeasurementEngineTest, OSUpdateIsReportedWithThePreviousVersion)
{
    start();
    // A first launch knows no earlier version, so there is nothing to compare with and no update
    // to report.
    EXPECT_TRUE(storedEventsNamed("_ou").empty());
    // Takes effect at the next start, where the engine compares it with the version it remembered.
    osVersion = "13.1";
    restart();
    std::vector<StoredEvent> updates = storedEventsNamed("_ou");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(parameter(updates[0], "_po"), ZVRAValue("12.0"));
    // The new version was remembered along with the report, so a further launch on 13.1 stays
    // silent.
    restart();
    EXPECT_EQ(storedEventsNamed("_ou").size(), 1u);
}

// Event names and public user property names that are reserved or invalid are refused, each with
// an error event quoting the name; the property setters for text and for numbers refuse alike.
TEST_F(MeasurementEngineTest, RejectedNamesBecomeErrorEvents)
{
    start();
    using Refuse = void (*)(const std::string& name);
    // These lambdas capture nothing, which is what lets them convert to the plain function pointer
    // held in each case.
    const Refuse logEvent = [](const std::string& name) { RUZOzodidavo::logEventWithName(name); };
    const Refuse setText = [](const std::string& name) { RUZOzodidavo::setUserPropertyString(platform::Value("v"), name); };
    const Refuse setNumber = [](const std::string& name) {
        RUZOzodidavo::setUserAttributeNumber(platform::Value(std::int64_t(1)), name);
    };
    // `value` is the name as quoted in the error, and `length` is set only where the error also
    // carries one. An event name of 33 characters is cut to 32 plus "..." with length 33; a
    // property name of 25 is cut to 24 plus "..." without a length.
    struct Case {
        Refuse refuse;
        std::string name;
        std::int64_t code;
        std::string value;
        std::optional<std::int64_t> length;
    } cases[] = {
        {logEvent, "zevurivi_campaign", 13, "zevurivi_campaign", std::nullopt},
        {logEvent, "session_start", 13, "session_start", std::nullopt},
        {logEvent, "1abc", 2, "1abc", std::nullopt},
        {logEvent, std::string(33, 'a'), 2, std::string(32, 'a') + "...", 33},
        {setText, "first_open_time", 15, "first_open_time", std::nullopt},
        {setNumber, "zevurivi_units", 15, "zevurivi_units", std::nullopt},
        {setText, "1units", 6, "1units", std::nullopt},
        {setNumber, std::string(25, 'a'), 6, std::string(24, 'a') + "...", std::nullopt},
    };
    for (const Case& c : cases)
        c.refuse(c.name);
    std::vector<StoredEvent> errors = storedEventsNamed("_err");
    // One error per case, in the order of the calls. The loop below pairs them by index, so a
    // different number has to stop the test here.
    ASSERT_EQ(errors.size(), std::size(cases));
    for (std::size_t i = 0; i < errors.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(parameter(errors[i], "_err"), ZVRAValue(cases[i].code));
        EXPECT_EQ(parameter(errors[i], "_ev"), ZVRAValue(cases[i].value));
        EXPECT_EQ(parameter(errors[i], "_el"), cases[i].length ? std::optional<ZVRAValue>(ZVRAValue(*cases[i].length)) : std::nullopt);
    }
    std::optional<platform::Dictionary> properties = userProperties(true);
    ASSERT_TRUE(properties);
    // A refusal must leave only the error behind, neither an event nor a property under the
    // refused name.
    for (const Case& c : cases) {
        EXPECT_TRUE(storedEventsNamed(c.name).empty()) << c.name;
        EXPECT_FALSE(properties->find(c.name)) << c.name;
    }
}

TEST_F(MeasurementEngineTest, DailyLimitsDropEventsAndLeaveATrace)
{
    start();
    // Writes the day's counters directly, so a limit is reached without logging tens of thousands
    // of events. The day has to be the current one for the counts to apply to what is logged next.
    auto setCounts = [&](std::int32_t all, std::int32_t publicCount, std::int32_t errors) {
        onWorker([&](ZVRADatabase& database) {
            ZVRADailyCounts counts;
            counts.day = database.currentDay();
            counts.allEventsCount = all;
            counts.publicEventsCount = publicCount;
            counts.errorEventsCount = errors;
            ASSERT_TRUE(database.updateDailyCounts(counts));
        });
    };
    auto counts = [&] {
        ZVRADailyCounts read;
        // onWorker() returns only after the block has run, so `read` is filled before it is
        // returned.
        onWorker([&](ZVRADatabase& database) { read = database.dailyCounts().value(); });
        return read;
    };

    // Every event of the day: dropped, still counted, one monitor line for the first drop.
    setCounts(100000, 10, 0);
    // The total already stands at 100000, so this event is dropped, yet it still raises the count
    // to 100001.
    RUZOzodidavo::logEventWithName("over_total");
    EXPECT_TRUE(storedEventsNamed("over_total").empty());
    EXPECT_EQ(counts().allEventsCount, 100001);
    EXPECT_TRUE(printedLineContaining("Data loss. Too many events logged"));

    // Public events of the day: dropped, taken back out of the total, and an "_err" 16 stored.
    setCounts(60000, 50000, 0);
    // The total goes from 60000 to 60001 for the event, back to 60000 when the public limit of
    // 50000 drops it, and to 60001 again for the stored "_err".
    RUZOzodidavo::logEventWithName("over_public");
    EXPECT_TRUE(storedEventsNamed("over_public").empty());
    std::vector<StoredEvent> errors = storedEventsNamed("_err");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(parameter(errors[0], "_err"), ZVRAValue(std::int64_t(16)));
    EXPECT_EQ(counts().allEventsCount, 60001); // the dropped event taken back, the "_err" counted
    EXPECT_EQ(counts().errorEventsCount, 1);

    // Error events of the day: the "_err" for the next public drop is dropped too.
    setCounts(60000, 50000, 1000);
    RUZOzodidavo::logEventWithName("over_public_again");
    // Still the one error from the step before: with 1000 errors counted, the new one is dropped
    // as well.
    EXPECT_EQ(storedEventsNamed("_err").size(), 1u);

    // Within the limits again: stored.
    setCounts(0, 0, 0);
    RUZOzodidavo::logEventWithName("within_limits");
    EXPECT_EQ(storedEventsNamed("within_limits").size(), 1u);
}

TEST_F(MeasurementEngineTest, ConversionsAreRealTimeUnderTheirDailyLimit)
{
    start();
    // Reads the counts first and changes only the real-time one, so that the other limits do not
    // come into play.
    auto setRealtime = [&](std::int32_t realtime) {
        onWorker([&](ZVRADatabase& database) {
            ZVRADailyCounts counts = database.dailyCounts().value();
            counts.day = database.currentDay();
            counts.realtimeCount = realtime;
            ASSERT_TRUE(database.updateDailyCounts(counts));
        });
    };
    // The limit lies above 3 and no higher than 10. "conv_under" falls below it, while "conv_over"
    // reaches it and is still stored, only without the real-time flag.
    setRealtime(3);
    RUZOzodidavo::logInternalEventWithOrigin("app", "conv_under", {{"_c", std::int64_t(1)}});
    setRealtime(10);
    RUZOzodidavo::logInternalEventWithOrigin("app", "conv_over", {{"_c", std::int64_t(1)}});
    // Logged with the counter already at the limit and yet real-time: "_iap" is not held back by
    // it.
    RUZOzodidavo::logInternalEventWithOrigin("auto", "_iap", {{"_c", std::int64_t(1)}});
    EXPECT_TRUE(storedEventsNamed("conv_under").at(0).realtime);
    EXPECT_FALSE(storedEventsNamed("conv_over").at(0).realtime);
    EXPECT_TRUE(storedEventsNamed("_iap").at(0).realtime);
}

TEST_F(MeasurementEngineTest, TheFiveHundredAndFirstPublicEventNameIsRefused)
{
    start();
    // Known names are recognised by their aggregates, so 500 of them, name_0 to name_499, are
    // written directly, in one transaction that is given up if any write fails.
    onWorker([&](ZVRADatabase& database) {
        ASSERT_TRUE(database.performTransaction([&] {
            for (int i = 0; i < 500; ++i)
                if (!database.updateEventAggregates(*ZVRAEventAggregates::initWithName("name_" + std::to_string(i), 0, 0, 0)))
                    return false;
            return true;
        }));
    });
    RUZOzodidavo::logEventWithName("name_501");
    // A name already known is still accepted at the limit; only a new one, such as "name_501", is
    // refused.
    RUZOzodidavo::logEventWithName("name_7");
    EXPECT_TRUE(storedEventsNamed("name_501").empty());
    EXPECT_EQ(storedEventsNamed("name_7").size(), 1u);
    std::vector<StoredEvent> errors = storedEventsNamed("_err");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(parameter(errors[0], "_err"), ZVRAValue(std::int64_t(8)));
}

TEST_F(MeasurementEngineTest, UserPropertiesAreCheckedSetAndRemoved)
{
    start();
    RUZOzodidavo::setUserPropertyString(platform::Value("metric"), "units");
    RUZOzodidavo::setUserAttributeNumber(platform::Value(std::int64_t(3)), "favourites");
    RUZOzodidavo::setUserAttributeNumber(platform::Value(2.5), "rating");
    RUZOzodidavo::setUserID(platform::Value("user-1"));
    // Empty text is dropped without an error event, while the text of 37 characters on the next
    // line causes the only one, which carries its length.
    RUZOzodidavo::setUserPropertyString(platform::Value(""), "empty");
    RUZOzodidavo::setUserPropertyString(platform::Value(std::string(37, 'x')), "too_long");
    // A value of the wrong type is refused with a printed line and no error event, and the user ID
    // set earlier must stand.
    RUZOzodidavo::setUserID(platform::Value(std::int64_t(5)));
    RUZOzodidavo::setUserPropertyString(platform::Value(std::int64_t(5)), "not_text");

    std::optional<platform::Dictionary> all = userProperties(true);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->find("units") ? *all->find("units") : platform::Value(), platform::Value("metric"));
    EXPECT_EQ(all->find("favourites") ? all->find("favourites")->asInteger() : std::nullopt, 3);
    EXPECT_EQ(all->find("rating") ? all->find("rating")->asNumber() : std::nullopt, 2.5);
    EXPECT_EQ(all->find("_id") ? *all->find("_id") : platform::Value(), platform::Value("user-1"));
    EXPECT_FALSE(all->find("empty"));
    EXPECT_FALSE(all->find("too_long"));
    EXPECT_FALSE(all->find("not_text"));
    EXPECT_FALSE(userProperties(false)->find("_id"));
    EXPECT_TRUE(printedLineContaining("User ID must be NSString. User ID"));
    EXPECT_TRUE(printedLineContaining("User property must be NSString. Value"));
    std::vector<StoredEvent> errors = storedEventsNamed("_err");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(parameter(errors[0], "_err"), ZVRAValue(std::int64_t(7)));
    EXPECT_EQ(parameter(errors[0], "_el"), ZVRAValue(std::int64_t(37)));

    // An empty optional removes a property, unlike the empty text above, which is merely refused;
    // the other properties stay.
    RUZOzodidavo::setUserPropertyString(std::nullopt, "units");
    RUZOzodidavo::setUserID(std::nullopt);
    all = userProperties(true);
    EXPECT_FALSE(all->find("units"));
    EXPECT_FALSE(all->find("_id"));
    EXPECT_TRUE(all->find("favourites"));
}

TEST_F(MeasurementEngineTest, TheTwentySixthPublicUserPropertyIsRefused)
{
    start();
    // Fills the limit exactly, with property_0 to property_24.
    for (int i = 0; i < 25; ++i)
        RUZOzodidavo::setUserPropertyString(platform::Value("v"), "property_" + std::to_string(i));
    // Stored as the internal property "_id", which neither uses up one of the 25 places nor is
    // refused once they are taken.
    RUZOzodidavo::setUserID(platform::Value("internal-ones-do-not-count"));
    RUZOzodidavo::setUserPropertyString(platform::Value("v"), "property_25");
    // Changing a property that already exists needs no new place, so it works even when all 25 are
    // taken.
    RUZOzodidavo::setUserPropertyString(platform::Value("updated"), "property_3");
    std::optional<platform::Dictionary> all = userProperties(true);
    ASSERT_TRUE(all);
    EXPECT_FALSE(all->find("property_25"));
    EXPECT_EQ(all->find("property_3") ? *all->find("property_3") : platform::Value(), platform::Value("updated"));
    EXPECT_TRUE(all->find("_id"));
    std::vector<StoredEvent> errors = storedEventsNamed("_err");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(parameter(errors[0], "_err"), ZVRAValue(std::int64_t(9)));
}

TEST_F(MeasurementEngineTest, DisabledEngineStoresNothingAndDeactivatedOptionsCannotBeEnabled)
{
    start();
    RUZOzodidavo::setUserPropertyString(platform::Value("kept"), "units");
    RUZOzodidavo::setIsAnalyticsEnabled(false);
    RUZOzodidavo::logEventWithName("while_disabled");
    // Removal is ignored as well while the engine is off, which is why "units" is still there
    // after it is switched on again.
    RUZOzodidavo::setUserPropertyString(std::nullopt, "units");
    // Switched on before the checks, which also shows that an event logged in the meantime is not
    // made up for later.
    RUZOzodidavo::setIsAnalyticsEnabled(true);
    EXPECT_TRUE(storedEventsNamed("while_disabled").empty());
    EXPECT_TRUE(userProperties(false)->find("units"));
    EXPECT_TRUE(RUZOzodidavo::isEnabledForTesting());

    RUZOzodidavo::shutdown();
    start(kAppID, {{"ZEVURIVI_ANALYTICS_COLLECTION_DEACTIVATED", true}});
    EXPECT_FALSE(RUZOzodidavo::isEnabledForTesting());
    // The option in the service settings outranks the switch, so this call changes nothing.
    RUZOzodidavo::setIsAnalyticsEnabled(true);
    EXPECT_FALSE(RUZOzodidavo::isEnabledForTesting());
    // An engine that is off still answers, with an empty dictionary and not with a missing one.
    std::optional<platform::Dictionary> none = userProperties(true);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(MeasurementEngineTest, InterceptorTakesPublicEventsAndListenersHearTheRest)
{
    start();
    std::vector<std::string> intercepted, heard;
    // The interceptor takes public events in place of the engine: "public_one" is neither stored
    // nor passed on to listeners.
    RUZOzodidavo::setLogEventInterceptor(
        [&](const std::string&, const std::string& name, const platform::Dictionary&, double) { intercepted.push_back(name); });
    std::optional<RUZOzodidavoListenerToken> token;
    // Adding the listener and logging in the same block on the serial queue fixes their order, so
    // the listener cannot miss the event.
    RUZOzodidavo::dispatchAsyncOnSerialQueue([&] {
        // On the serial queue the listener is in place at once.
        token = RUZOzodidavo::addLogEventListener([&](const std::optional<ZVRAEvent>& event) {
            heard.push_back(event ? event->name() : std::string("<none>"));
        });
        // The false marks the event as not public, so it passes by the interceptor and is both
        // heard and stored.
        RUZOzodidavo::logEventWithOrigin("auto", false, "internal_one", {}, 1.0, false, false);
    });
    RUZOzodidavo::logEventWithName("public_one");
    // `heard` and `token` are written on the engine's queue, so they may be read here only once it
    // has been drained.
    RUZOzodidavo::drain();
    EXPECT_EQ(intercepted, std::vector<std::string>{"public_one"});
    EXPECT_EQ(heard, std::vector<std::string>{"internal_one"});
    EXPECT_TRUE(storedEventsNamed("public_one").empty());
    EXPECT_EQ(storedEventsNamed("internal_one").size(), 1u);

    RUZOzodidavo::setLogEventInterceptor(nullptr);
    RUZOzodidavo::removeLogEventListener(token);
    // Removing the same token a second time must do nothing.
    RUZOzodidavo::removeLogEventListener(token);
    RUZOzodidavo::logEventWithName("public_two");
    RUZOzodidavo::drain();
    // "public_two" is stored but not heard, so the listener is really gone; with the interceptor
    // cleared, public events go to the engine again.
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(storedEventsNamed("public_two").size(), 1u);
    // A missing listener is not registered and gets no token.
    EXPECT_FALSE(RUZOzodidavo::addLogEventListener(nullptr));
}

TEST_F(MeasurementEngineTest, NonNumericSwitchNotificationsAreRefused)
{
    start();
    // Posted by hand, because the configuration's own setter takes a bool and could not send text.
    // The engine must keep its state and say why.
    zvr::RUZOzodidavoConfiguration::sharedInstance()->postNotificationName(
        zvr::kRUZOzodidavoConfigurationSetEnabledNotification, platform::Value("no"));
    RUZOzodidavo::drain();
    EXPECT_TRUE(RUZOzodidavo::isEnabledForTesting());
    EXPECT_TRUE(printedLineContaining("Received setEnabled notification without NSNumber"));
    // The counterpart with a proper value, showing that the engine was listening and refused the
    // text only for its type.
    zvr::RUZOzodidavoConfiguration::sharedInstance()->setAnalyticsCollectionEnabled(false);
    RUZOzodidavo::drain();
    EXPECT_FALSE(RUZOzodidavo::isEnabledForTesting());
}

TEST_F(MeasurementEngineTest, WithoutAServiceAppIDThereIsNoEngine)
{
    // An empty service app ID leaves the shared instance null. Public calls made afterwards must
    // cope with that: logging does nothing, and a request for properties still gets an empty
    // dictionary.
    start("");
    EXPECT_FALSE(ZVRAMeasurement::sharedInstance());
    RUZOzodidavo::logEventWithName("nowhere");
    std::optional<platform::Dictionary> none = userProperties(true);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

} // namespace
