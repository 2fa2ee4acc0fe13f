// Tests that need a process of their own: one killed in the middle of saving hits, one that dies of
// an uncaught exception, and launches of the process's shared tracker as the application makes and
// ends it. The test program runs itself again with one of the DISABLED_ child bodies below
// selected; they are not run on their own.

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATAnalyticsPropertiesStore.h"
#include "services/webanalytics/WATBatchingDispatcher.h"
#include "services/webanalytics/WATDataStoreImpl.h"
#include "services/webanalytics/WATDictionaryBuilder.h"

#include "platform/core/ClassRegistry.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/foundation/StoreMarks.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/ui/application/Application.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/SandboxPeerServer.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/ScopedReadOnlyFolder.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

constexpr const char* kDirectoryVariable = "ZE_WAT_CHILD_DIRECTORY";
constexpr const char* kServerVariable = "ZE_WAT_CHILD_SERVER";
constexpr const char* kCAVariable = "ZE_WAT_CHILD_CA";
constexpr const char* kLabelVariable = "ZE_WAT_CHILD_LABEL";

std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The child's real dispatcher, on the store and properties files in the folder the parent named.
void registerDispatcherInChildDirectory()
{
    platform::ClassRegistry::shared().registerClass<WATDispatchSender>(WATBatchingDispatcher::kClassName, [] {
        const std::string directory = std::getenv(kDirectoryVariable);
        return WATBatchingDispatcher::dispatcherWithDataStore(WATDataStoreImpl::dataStoreInDirectory(directory),
            WATAnalyticsPropertiesStore::storeWithSqlStore(WATSqlStore::storeWithDatabaseName(WATSqlStore::kDatabaseName, directory)));
    });
}

std::vector<std::string> childArguments(const std::string& test)
{
    return {self(), "--gtest_filter=WATChild." + test, "--gtest_also_run_disabled_tests", "--gtest_catch_exceptions=0"};
}

// Reads the child's lines until its output ends (it exited or died).
std::vector<std::string> readAll(platform::testing::ChildProcess& child, double seconds)
{
    std::vector<std::string> lines;
    while (std::optional<std::string> line = child.readLine(seconds))
        lines.push_back(*line);
    return lines;
}

WATParameters numberedHit(int number)
{
    return {{"&t", platform::Value("event")}, {"&el", platform::Value(std::to_string(number))}, {"&tid", platform::Value("WA-1-1")}};
}

TEST(WATChild, DISABLED_SavesHitsUntilKilled)
{
    auto store = WATDataStoreImpl::dataStoreInDirectory(std::getenv(kDirectoryVariable));
    for (int i = 0;; ++i) {
        if (!store->addHit(std::nullopt, numberedHit(i)).ok() || !store->save().ok())
            return;
        std::printf("saved %d\n", i);
        std::fflush(stdout);
    }
}

TEST(WATHitStoreReliability, AProcessKilledWhileSavingLeavesEverySavedHit)
{
    platform::testing::TemporaryContainer container;
    platform::testing::ScopedEnvironmentVariable directory(kDirectoryVariable, container.path());
    platform::testing::ChildProcess writer(childArguments("DISABLED_SavesHitsUntilKilled"));
    ASSERT_TRUE(writer.started());
    int lastSaved = -1;
    while (lastSaved < 40) {
        std::optional<std::string> line = writer.readLine(30);
        ASSERT_TRUE(line) << "the writer stopped early";
        if (line->starts_with("saved "))
            lastSaved = std::stoi(line->substr(6));
    }
    writer.stop(SIGKILL);

    auto store = WATDataStoreImpl::dataStoreInDirectory(container.path());
    auto hits = store->fetchHitsWithLimit(0);
    ASSERT_TRUE(hits.ok());
    ASSERT_GE(hits->size(), static_cast<std::size_t>(lastSaved + 1));
    for (int i = 0; i <= lastSaved; ++i)
        EXPECT_EQ((*hits)[static_cast<std::size_t>(i)].parameters, numberedHit(i));
    store.reset();
    auto db = platform::SQLiteDatabase::open(container.path() + "/" + WATDataStoreImpl::kStoreFileName);
    ASSERT_TRUE(db.ok());
    EXPECT_TRUE(db->checkIntegrity(platform::SQLiteIntegrityCheck::Full).ok());
}

// One of two launches at once on one store: it tracks its own numbered events, then sends until the
// store holds nothing more, whoever's the hits are.
TEST(WATChild, DISABLED_SharesTheStore)
{
    platform::ServiceEndpoints::setServer(std::getenv(kServerVariable));
    platform::testing::ScopedTrustedCA trust(std::getenv(kCAVariable));
    registerDispatcherInChildDirectory();
    std::shared_ptr<WAT> wat = WAT::sharedInstance();
    std::shared_ptr<WATTracker> tracker = wat->trackerWithTrackingId("WA-40000000-1");
    ASSERT_TRUE(tracker);
    const std::string label = std::getenv(kLabelVariable);
    for (int i = 0; i < 50; ++i)
        tracker->send(WATDictionaryBuilder::createEventWithCategory("ui", "tap", label + "-" + std::to_string(i), platform::Value())->build());
    auto dispatcher = std::static_pointer_cast<WATBatchingDispatcher>(wat->dispatcher());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto done = std::make_shared<std::promise<int>>();
        std::future<int> result = done->get_future();
        wat->dispatchWithCompletionHandler([done](int value) { done->set_value(value); });
        ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const int value = result.get();
        if (value == WATBatchingDispatcher::NothingSent && dispatcher->hitStore()->hitCount() == 0)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the store never emptied";
        // The other launch is sending, or the store is busy with its write.
        if (value == WATBatchingDispatcher::NothingSent)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    WAT::shutdown();
    std::printf("ended\n");
    std::fflush(stdout);
}

// Two launches on one store, each tracking and sending at once: every hit reaches the service once,
// none twice and none lost, whichever launch sent it.
TEST(WATHitStoreReliability, TwoLaunchesOnOneStoreSendEveryHitOnce)
{
    platform::testing::TemporaryContainer container;
    platform::testing::SandboxPeerServer server;
    platform::testing::ScopedEnvironmentVariable directory(kDirectoryVariable, container.path());
    platform::testing::ScopedEnvironmentVariable address(kServerVariable, server.baseURL());
    platform::testing::ScopedEnvironmentVariable authority(kCAVariable, server.caFile());
    std::vector<std::unique_ptr<platform::testing::ChildProcess>> launches;
    for (const char* label : {"a", "b"}) {
        platform::testing::ScopedEnvironmentVariable name(kLabelVariable, label);
        launches.push_back(std::make_unique<platform::testing::ChildProcess>(childArguments("DISABLED_SharesTheStore")));
        ASSERT_TRUE(launches.back()->started());
    }
    for (auto& launch : launches) {
        const std::vector<std::string> lines = readAll(*launch, 90);
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), "ended") != lines.end());
        std::optional<int> status = launch->waitForExit(10);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    }
    std::map<std::string, int> received;
    for (const sandbox::RecordedUpload& upload : server.records("webanalytics"))
        for (const platform::Value& hit : *upload.record["hits"].asArray())
            ++received[hit["el"].asString() ? *hit["el"].asString() : "(none)"];
    std::map<std::string, int> expected;
    for (const char* label : {"a", "b"})
        for (int i = 0; i < 50; ++i)
            expected[std::string(label) + "-" + std::to_string(i)] = 1;
    EXPECT_EQ(received, expected);
}

// `count` launches of the child body `body`, each started and ready for the parent's word; fewer when
// one did not get ready (the failure is added).
std::vector<std::unique_ptr<platform::testing::ChildProcess>> readyLaunches(int count, const std::string& body)
{
    std::vector<std::unique_ptr<platform::testing::ChildProcess>> launches;
    for (int i = 0; i < count; ++i) {
        auto launch = std::make_unique<platform::testing::ChildProcess>(childArguments(body));
        std::optional<std::string> line;
        if (launch->started())
            while ((line = launch->readLine(30)) && *line != "ready") {}
        if (!line) {
            ADD_FAILURE() << "launch " << i << " of " << body << " did not get ready";
            return launches;
        }
        launches.push_back(std::move(launch));
    }
    return launches;
}

constexpr int kNumbersPerLaunch = 60;

// For launches that meet at one file's lock on purpose: what they show is how the numbers and the
// client id are shared, not the bounded wait for a lock another process keeps (tested apart), which
// a loaded machine can outlast while the others take their turns or the parent holds the file.
void waitForLocksWhateverTheLoad() { (void)platform::setLockWaitForTesting(std::chrono::minutes(2)); }

// One of several launches numbering hits of one tracking id and client on one properties file: it
// waits for the parent's word, so that all of them number at once, and prints each number it got.
TEST(WATChild, DISABLED_NumbersHits)
{
    waitForLocksWhateverTheLoad();
    auto properties = WATAnalyticsPropertiesStore::storeWithSqlStore(
        WATSqlStore::storeWithDatabaseName(WATSqlStore::kDatabaseName, std::getenv(kDirectoryVariable)));
    ASSERT_TRUE(properties);
    ASSERT_TRUE(properties->sqlStore()->ensureOpenDatabase());
    std::printf("ready\n");
    std::fflush(stdout);
    char go[8];
    ASSERT_TRUE(std::fgets(go, sizeof go, stdin));
    for (int i = 0; i < kNumbersPerLaunch; ++i) {
        std::optional<std::string> number = properties->nextHitNumberForTrackingId("WA-40000000-1", "client-1");
        std::printf("number %s\n", number ? number->c_str() : "none");
        std::fflush(stdout);
    }
}

// Launches at once on one container each number their hits ("&_s") from the one file: no number is
// handed out twice, and together they hand out every number from 0 on.
TEST(WATHitNumbering, LaunchesAtOnceNeverHandOutOneNumberTwice)
{
    for (const int launchCount : {3, 4}) {
        SCOPED_TRACE(std::to_string(launchCount) + " launches");
        platform::testing::TemporaryContainer container;
        platform::testing::ScopedEnvironmentVariable directory(kDirectoryVariable, container.path());
        std::vector<std::unique_ptr<platform::testing::ChildProcess>> launches = readyLaunches(launchCount, "DISABLED_NumbersHits");
        ASSERT_EQ(launches.size(), static_cast<std::size_t>(launchCount));
        for (auto& launch : launches)
            ASSERT_TRUE(launch->writeInput("go\n"));
        std::map<std::string, int> handedOut;
        for (auto& launch : launches) {
            for (const std::string& line : readAll(*launch, 60))
                if (line.starts_with("number "))
                    ++handedOut[line.substr(7)];
            std::optional<int> status = launch->waitForExit(10);
            ASSERT_TRUE(status.has_value());
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        }
        std::map<std::string, int> expected;
        for (int number = 0; number < launchCount * kNumbersPerLaunch; ++number)
            expected[std::to_string(number)] = 1;
        EXPECT_EQ(handedOut, expected);
    }
}

// One of several first launches on one container: once the parent says go, it sets up the hit store
// and prints the client id it took.
TEST(WATChild, DISABLED_TakesClientId)
{
    waitForLocksWhateverTheLoad();
    auto store = WATDataStoreImpl::dataStoreInDirectory(std::getenv(kDirectoryVariable));
    ASSERT_TRUE(store);
    std::printf("ready\n");
    std::fflush(stdout);
    char go[8];
    ASSERT_TRUE(std::fgets(go, sizeof go, stdin));
    std::printf("asking\n");
    std::fflush(stdout);
    std::printf("client %s\n", store->clientId().c_str());
    std::fflush(stdout);
}

// First launches at once on one container take one client id between them: with one each, the
// properties store restarted the numbering of a tracking id whenever another launch's id showed up.
// The store's files are made first, without a client id (nor the marks of one, as before a first
// launch), and held under a write lock while the launches set up, so every launch looks for the
// client id before any has saved one.
TEST(WATHitNumbering, FirstLaunchesAtOnceTakeOneClientId)
{
    platform::testing::TemporaryContainer container;
    platform::testing::ScopedEnvironmentVariable directory(kDirectoryVariable, container.path());
    ASSERT_TRUE(WATDataStoreImpl::dataStoreInDirectory(container.path())->isSetUp());
    auto properties = platform::SQLiteDatabase::open(
        (std::filesystem::path(container.path()) / WATDataStoreImpl::kOldStoreFileName).string());
    ASSERT_TRUE(properties.ok());
    ASSERT_TRUE(properties->exec("DELETE FROM WATProperty WHERE name = 'ClientId'").ok());
    std::filesystem::remove(platform::StoreMarks(WATDataStoreImpl::kStoreName, WATDataStoreImpl::kMarksName).path());
    ASSERT_TRUE(properties->exec("BEGIN IMMEDIATE").ok());

    std::vector<std::unique_ptr<platform::testing::ChildProcess>> launches = readyLaunches(4, "DISABLED_TakesClientId");
    ASSERT_EQ(launches.size(), 4u);
    for (auto& launch : launches)
        ASSERT_TRUE(launch->writeInput("go\n"));
    // Released once every launch is asking: a fixed pause could end before the launches asked.
    for (auto& launch : launches)
        ASSERT_EQ(launch->readLine(60), "asking");
    ASSERT_TRUE(properties->exec("COMMIT").ok());

    std::set<std::string> clientIds;
    for (auto& launch : launches) {
        for (const std::string& line : readAll(*launch, 60))
            if (line.starts_with("client "))
                clientIds.insert(line.substr(7));
        std::optional<int> status = launch->waitForExit(10);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    }
    ASSERT_EQ(clientIds.size(), 1u);
    EXPECT_FALSE(clientIds.begin()->empty());
}

[[gnu::noinline]] void loadForecastThatFails() { throw std::runtime_error("forecast failed"); }

TEST(WATChild, DISABLED_DiesOfAnUncaughtException)
{
    platform::ServiceEndpoints::setServer(std::getenv(kServerVariable));
    platform::testing::ScopedTrustedCA trust(std::getenv(kCAVariable));
    registerDispatcherInChildDirectory();
    // The application's own handler, installed first.
    platform::Application::setUncaughtExceptionHandler([](const std::string& description) {
        std::printf("previous handler: %s\n", description.c_str());
        std::fflush(stdout);
    });
    std::shared_ptr<WAT> wat = WAT::sharedInstance();
    wat->setTrackUncaughtExceptions(true);
    wat->setTrackUncaughtExceptions(true);
    wat->trackerWithTrackingId("WA-40000000-1");
    std::printf("ready\n");
    std::fflush(stdout);
    loadForecastThatFails();
}

TEST(WATUncaughtExceptions, OneFatalHitIsSentBeforeThePreviousHandlerRuns)
{
    platform::testing::TemporaryContainer container;
    platform::testing::SandboxPeerServer server;
    platform::testing::ScopedEnvironmentVariable directory(kDirectoryVariable, container.path());
    platform::testing::ScopedEnvironmentVariable address(kServerVariable, server.baseURL());
    platform::testing::ScopedEnvironmentVariable authority(kCAVariable, server.caFile());
    platform::testing::ChildProcess child(childArguments("DISABLED_DiesOfAnUncaughtException"));
    ASSERT_TRUE(child.started());
    const std::vector<std::string> lines = readAll(child, 30);
    int previousCalls = 0;
    for (const std::string& line : lines)
        previousCalls += line == "previous handler: std::runtime_error: forecast failed";
    EXPECT_EQ(previousCalls, 1);
    EXPECT_EQ(child.stop(SIGKILL), -1); // it aborted

    std::vector<sandbox::RecordedUpload> records = server.records("webanalytics");
    ASSERT_EQ(records.size(), 1u);
    const platform::Array& hits = *records[0].record["hits"].asArray();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(*hits[0]["t"].asString(), "exception");
    EXPECT_EQ(*hits[0]["exf"].asString(), "1");
    const std::string description = *hits[0]["exd"].asString();
    EXPECT_TRUE(description.starts_with("std::runtime_error")) << description;
    EXPECT_LE(description.size(), 150u);
}

// One launch as the application runs the tracker: the shared instance set up with the interval and
// tracking id first, a screen view and an event sent and dispatched, then WAT::shutdown at the end.
TEST(WATChild, DISABLED_Launches)
{
    platform::ServiceEndpoints::setServer(std::getenv(kServerVariable));
    platform::testing::ScopedTrustedCA trust(std::getenv(kCAVariable));
    registerDispatcherInChildDirectory();
    std::shared_ptr<WAT> wat = WAT::sharedInstance();
    wat->setDispatchInterval(120);
    std::shared_ptr<WATTracker> tracker = wat->trackerWithTrackingId("WA-40000000-1");
    std::printf("tracker %s\n", tracker ? "made" : "none");
    std::fflush(stdout);
    if (tracker) {
        tracker->set("&cd", "Forecast");
        tracker->send(WATDictionaryBuilder::createScreenView()->build());
        tracker->send(WATDictionaryBuilder::createEventWithCategory("ui", "tap", "refresh", platform::Value())->build());
        auto done = std::make_shared<std::promise<int>>();
        std::future<int> result = done->get_future();
        wat->dispatchWithCompletionHandler([done](int value) { done->set_value(value); });
        if (result.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
            std::printf("dispatched %d\n", result.get());
    }
    WAT::shutdown();
    std::printf("ended\n");
    std::fflush(stdout);
}

class WATLaunchTest : public ::testing::Test {
protected:
    // A launch's output lines (its error output included) once it ended by itself; a launch still
    // silent for 20 s is killed and fails the test.
    std::vector<std::string> launch()
    {
        platform::testing::ChildProcess child(childArguments("DISABLED_Launches"), platform::testing::ChildProcess::ErrorOutput::Read);
        EXPECT_TRUE(child.started());
        std::vector<std::string> lines = readAll(child, 20);
        std::optional<int> status = child.waitForExit(1);
        if (!status) {
            ADD_FAILURE() << "the launch did not end";
            child.stop(SIGKILL);
            return lines;
        }
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        return lines;
    }
    static bool has(const std::vector<std::string>& lines, std::string_view text)
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // A folder beneath the container's root, as a store's is: a disk mounted over the root itself
    // is the container's fault, said once for every store, not the store's.
    std::string folder() const { return container_.path() + "/Library"; }
    std::string storePath() const { return folder() + "/" + WATDataStoreImpl::kStoreFileName; }

    platform::testing::TemporaryContainer container_;
    const bool folderMade_ = std::filesystem::create_directories(folder());
    platform::testing::SandboxPeerServer server_;
    platform::testing::ScopedEnvironmentVariable directory_{kDirectoryVariable, folder()};
    platform::testing::ScopedEnvironmentVariable address_{kServerVariable, server_.baseURL()};
    platform::testing::ScopedEnvironmentVariable authority_{kCAVariable, server_.caFile()};
};

// A store that cannot be opened turns web analytics off with an error, and the launch goes on to
// its end (making the tracker once waited for WATThread while holding the lock WATThread's logging
// takes). The launch does not wait for the store: the tracker is made, and what it is handed is
// dropped, nothing sent. The store's folder is on a disk mounted read-only, which the store says: no
// fault of a file's, so nothing is set aside to make the store anew.
TEST_F(WATLaunchTest, AStoreThatCannotBeOpenedTurnsTheTrackerOffAndTheLaunchEnds)
{
    platform::testing::ScopedReadOnlyFolder readOnly(folder());
    if (!readOnly.mounted())
        GTEST_SKIP() << readOnly.reason();
    const std::vector<std::string> lines = launch();
    EXPECT_TRUE(has(lines, "tracker made"));
    EXPECT_TRUE(has(lines, "WATDataStore: cannot write ") && has(lines, ": the file system is read-only")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has(lines, "dispatched 0"));
    EXPECT_TRUE(has(lines, "ended"));
    EXPECT_FALSE(std::filesystem::exists(storePath()));
    EXPECT_TRUE(server_.records("webanalytics").empty());
}

// The store is closed at the end of each launch, so its write-ahead log is folded in and removed
// instead of keeping every launch's writes, and nothing sent is lost on the way.
TEST_F(WATLaunchTest, ThirtyLaunchesLeaveNoGrowingWriteAheadLog)
{
    const std::string log = storePath() + "-wal";
    auto logSize = [&] {
        std::error_code missing;
        const std::uintmax_t size = std::filesystem::file_size(log, missing);
        return missing ? std::uintmax_t(0) : size;
    };
    constexpr int kLaunches = 30;
    std::uintmax_t afterFirst = 0;
    for (int i = 0; i < kLaunches; ++i) {
        const std::vector<std::string> lines = launch();
        ASSERT_TRUE(has(lines, "dispatched 1")) << "launch " << i;
        if (i == 0)
            afterFirst = logSize();
    }
    EXPECT_LE(logSize(), afterFirst);
    EXPECT_LE(logSize() + std::filesystem::file_size(storePath()), 64u * 1024u);
    std::size_t hits = 0;
    for (const sandbox::RecordedUpload& upload : server_.waitForRecords("webanalytics", kLaunches, std::chrono::seconds(20)))
        hits += upload.record["hits"].asArray()->size();
    EXPECT_EQ(hits, 2u * kLaunches);
}

} // namespace
