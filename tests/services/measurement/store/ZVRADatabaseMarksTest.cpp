// The measurement store against its high-water marks: a file that opens behind them (cut to 0, or
// put back from an older copy, as a lost write-ahead log leaves it) says once what was lost and
// carries its bundle index and first-open time on; a store that only sent and removed what it held
// says nothing.

#include "services/measurement/store/ZVRADatabase.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kMarkedDatabase = "ravova-app-measurement.sql";
constexpr const char* kMarks = "ravova-app-measurement.sql-test";
constexpr const char* kBehind = " holds less than it once held (";

class DatabaseMarksTest : public ::testing::Test {
protected:
    DatabaseMarksTest()
    {
        ZVRAMonitor::Environment environment;
        environment.arguments = std::vector<std::string>{};
        environment.userDefaults = platform::UserDefaults::initWithSuiteName("org.zeweather.measurement.test");
        monitor_ = std::make_shared<ZVRAMonitor>(6, std::make_shared<ZVRAASLLogger>(), 3404, environment);
        ZVRAMonitor::setCurrent(monitor_);
    }
    ~DatabaseMarksTest() override { ZVRAMonitor::setCurrent(nullptr); }

    std::shared_ptr<ZVRADatabase> open(const std::string& app = "1:1:ios:a")
    {
        return ZVRADatabase::initWithDatabaseName(kMarkedDatabase, [] { return 0.0; }, kMarks, app);
    }
    static std::string path() { return ZVRADatabase::databasePathWithName(kMarkedDatabase); }

    // Stores `count` events, each committed on its own as the logging path does.
    static void log(ZVRADatabase& database, int count)
    {
        for (int i = 0; i < count; ++i) {
            const ZVRAEvent event = *ZVRAEvent::initWithOrigin("app", false, "viewed", 1'700'000'000.0 + i, 0, platform::Dictionary{});
            ASSERT_TRUE(database.performTransaction([&] { return database.insertRawEvent(event, 7, false).ok(); }));
        }
    }
    // Makes a bundle as the bundler does (its index counted on) from the stored events, and has the
    // service take it: every event removed, counted as sent.
    static void bundleAndSend(ZVRADatabase& database)
    {
        const std::int64_t events = database.store().rowCountForTable("raw_events").valueOr(0);
        ASSERT_TRUE(database.performTransaction([&] {
            ZVRAAppMetadata metadata = database.queryAppMetadata().valueOr({});
            metadata.incrementLastBundleIndex();
            return database.updateAppMetadata(metadata).ok() && database.store().deleteAllRecords("raw_events").ok();
        }));
        ASSERT_TRUE(database.performTransaction([&] { return database.countEventsSent(events).ok(); }));
    }
    static void setFirstOpen(ZVRADatabase& database)
    {
        const ZVRAUserAttribute firstOpen = *ZVRAUserAttribute::initWithName("_fot", ZVRAValue(std::int64_t(1'700'003'600'000)), 1'700'000'000.5);
        ASSERT_TRUE(database.performTransaction([&] { return database.updateUserAttribute(firstOpen).ok(); }));
    }
    static void copyFiles()
    {
        for (const char* suffix : {"", "-wal", "-shm"})
            if (fs::exists(path() + suffix))
                fs::copy_file(path() + suffix, path() + suffix + ".copy", fs::copy_options::overwrite_existing);
    }
    static void putBack()
    {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(path() + suffix);
            if (fs::exists(path() + suffix + ".copy"))
                fs::rename(path() + suffix + ".copy", path() + suffix);
        }
    }
    std::vector<std::string> behindLines() const
    {
        std::vector<std::string> said;
        for (const std::string& line : log_.lines())
            if (line.find(kBehind) != std::string::npos)
                said.push_back(line);
        return said;
    }

    platform::testing::TemporaryContainer container_;
    platform::ScopedManualClock clock_{platform::Date::fromTimeIntervalSince1970(1'700'000'000.0)};
    platform::ScopedLogCapture log_;
    std::shared_ptr<ZVRAMonitor> monitor_;
};

// Each way the store goes back, from one used store: first open set, 5 events bundled and sent as
// bundle 1, then 4 more stored, 2 of them bundled (bundle 2) and sent, 2 kept.
TEST_F(DatabaseMarksTest, AStoreBehindItsMarksSaysOnceWhatWasLostAndCarriesItsNumbersOn)
{
    const struct {
        const char* name;
        // Done to the closed store; `copy` is taken after the first bundle.
        std::function<void()> damage;
        const char* said; // what the line says was lost; nothing for a store that lost nothing
    } cases[] = {
        {"the file cut to 0", [] { fs::resize_file(path(), 0); }, "2 events lost, with its first-open time"},
        {"the files put back from a copy one bundle old", putBack, "2 events lost"},
        {"nothing done: only what went was removed", [] {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(platform::Container::libraryPath());
        fs::remove_all(fs::path(path()).parent_path());
        {
            std::shared_ptr<ZVRADatabase> database = open();
            ASSERT_TRUE(database);
            setFirstOpen(*database);
            log(*database, 5);
            bundleAndSend(*database);
        }
        copyFiles();
        {
            std::shared_ptr<ZVRADatabase> database = open();
            ASSERT_TRUE(database);
            log(*database, 2);
            bundleAndSend(*database);
            log(*database, 2);
        }
        c.damage();
        log_.sink().clear();

        std::shared_ptr<ZVRADatabase> database = open();
        ASSERT_TRUE(database);
        if (c.said) {
            ASSERT_EQ(behindLines().size(), 1u) << ::testing::PrintToString(log_.lines());
            EXPECT_NE(behindLines()[0].find(path() + kBehind + c.said + ")"), std::string::npos) << behindLines()[0];
        } else {
            EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
        }
        EXPECT_EQ(database->queryAppMetadata().valueOr({}).lastBundleIndex, 2) << "bundle 2 was sent: its index is not handed out again";
        const std::optional<ZVRAUserAttribute> firstOpen = database->userAttributeWithName("_fot").valueOr(std::nullopt);
        ASSERT_TRUE(firstOpen) << "the first open was reported: its time stays";
        EXPECT_EQ(firstOpen->value().int64Value(), 1'700'003'600'000);
        EXPECT_DOUBLE_EQ(firstOpen->lastSetTimestamp(), 1'700'000'000.5);

        // Carried on: said once, and the next events count on from the marks.
        log(*database, 1);
        database.reset();
        database = open();
        ASSERT_TRUE(database);
        EXPECT_EQ(behindLines().size(), c.said ? 1u : 0u) << ::testing::PrintToString(log_.lines());
    }
}

// A store put back from a copy made while its events waited, after the service took them: the
// events taken are dropped before anything can be sent (the oldest the file holds, as the service
// takes them oldest first); those not taken stay; nothing taken is said lost.
TEST_F(DatabaseMarksTest, AStorePutBackDropsTheEventsTheServiceTookSinceBeforeAnythingIsSent)
{
    const struct {
        const char* name;
        int taken;      // of the 5 waiting in the copy, taken since (oldest first)
        int loggedSince; // events stored after the copy (lost with it)
        const char* said;
        std::int64_t left; // raw events the store holds after it
    } cases[] = {
        {"all of them taken", 5, 0, " is an older copy put back: 5 events the service took already are not sent again", 0},
        {"three of them taken", 3, 0, " is an older copy put back: 3 events the service took already are not sent again", 2},
        {"all taken and two logged since", 5, 2, " holds less than it once held (2 events lost; 5 events the service took already not sent again)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(platform::Container::libraryPath());
        fs::remove_all(fs::path(path()).parent_path());
        {
            std::shared_ptr<ZVRADatabase> database = open();
            ASSERT_TRUE(database);
            setFirstOpen(*database);
            log(*database, 5);
        }
        copyFiles();
        {
            std::shared_ptr<ZVRADatabase> database = open();
            ASSERT_TRUE(database);
            ASSERT_TRUE(database->performTransaction([&] {
                return database->store().deleteRecords("raw_events", "rowid IN (SELECT rowid FROM raw_events ORDER BY timestamp LIMIT ?)", {std::int64_t(c.taken)}).ok()
                    && database->countEventsSent(c.taken).ok();
            }));
            log(*database, c.loggedSince);
        }
        putBack();
        log_.sink().clear();

        std::shared_ptr<ZVRADatabase> database = open();
        ASSERT_TRUE(database);
        ASSERT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());
        EXPECT_NE(log_.lines()[0].find(path() + c.said), std::string::npos) << log_.lines()[0];
        std::vector<ZVRARawEventData> held = database->rawEventsWithMetadataFingerprint(7).valueOr({});
        ASSERT_EQ(static_cast<std::int64_t>(held.size()), c.left);
        for (std::size_t i = 0; i < held.size(); ++i)
            EXPECT_DOUBLE_EQ(held[i].rawEvent().timestamp(), 1'700'000'000.0 + static_cast<double>(c.taken) + static_cast<double>(i)) << "the newest stay";
        database.reset();
        log_.sink().clear();
        ASSERT_TRUE(open());
        EXPECT_TRUE(log_.lines().empty()) << "said again: " << ::testing::PrintToString(log_.lines());
    }
}

// The app's id moves A -> B -> A on one container: each move deletes the store on purpose, and the
// marks of the app before are made anew, not taken for a loss, nor do they bring its first-open time
// back (each app reports its own first open).
TEST_F(DatabaseMarksTest, MarksOfAnotherAppAreMadeAnewAndSayNothing)
{
    for (const char* app : {"1:1:ios:a", "1:1:ios:b", "1:1:ios:a"}) {
        SCOPED_TRACE(app);
        ASSERT_TRUE(!fs::exists(path()) || ZVRADatabase::deleteDatabaseFileWithName(kMarkedDatabase).ok());
        log_.sink().clear();
        {
            std::shared_ptr<ZVRADatabase> database = open(app);
            ASSERT_TRUE(database);
            EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
            EXPECT_FALSE(database->userAttributeWithName("_fot").valueOr(std::nullopt)) << "another app's first open came back";
            EXPECT_EQ(database->queryAppMetadata().valueOr({}).lastBundleIndex, 0);
            setFirstOpen(*database);
            log(*database, 3);
            bundleAndSend(*database);
            log(*database, 2);
        }
        // The same app's store, cut to 0, is still judged by its marks.
        fs::resize_file(path(), 0);
        log_.sink().clear();
        ASSERT_TRUE(open(app));
        ASSERT_EQ(behindLines().size(), 1u) << ::testing::PrintToString(log_.lines());
        EXPECT_NE(behindLines()[0].find("2 events lost, with its first-open time"), std::string::npos) << behindLines()[0];
    }
}

// Two stores of one file open at once (two processes of one container, in the engine) each count
// what they store in the file itself, so the marks either raises never run ahead of the file.
TEST_F(DatabaseMarksTest, TwoOpeningsStoringAtOnceStayQuiet)
{
    std::shared_ptr<ZVRADatabase> first = open();
    std::shared_ptr<ZVRADatabase> second = open();
    ASSERT_TRUE(first && second);
    for (int round = 0; round < 10; ++round) {
        log(*first, 3);
        log(*second, 2);
        if (round % 3 == 0)
            bundleAndSend(round % 2 ? *first : *second);
    }
    first.reset();
    second.reset();
    ASSERT_TRUE(open());
    EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
}

} // namespace
