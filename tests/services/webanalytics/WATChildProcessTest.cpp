// Tests that need a process of their own: one killed in the middle of saving hits, and one that dies
// of an uncaught exception. The test program runs itself again with one of the DISABLED_ child
// bodies below selected; they are not run on their own.

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATAnalyticsPropertiesStore.h"
#include "services/webanalytics/WATBatchingDispatcher.h"
#include "services/webanalytics/WATDataStoreImpl.h"

#include "platform/core/ClassRegistry.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/ui/Application.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/SandboxPeerServer.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace {

constexpr const char* kDirectoryVariable = "ZE_WAT_CHILD_DIRECTORY";
constexpr const char* kServerVariable = "ZE_WAT_CHILD_SERVER";
constexpr const char* kCAVariable = "ZE_WAT_CHILD_CA";

std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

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

[[gnu::noinline]] void loadForecastThatFails() { throw std::runtime_error("forecast failed"); }

TEST(WATChild, DISABLED_DiesOfAnUncaughtException)
{
    const std::string directory = std::getenv(kDirectoryVariable);
    platform::ServiceEndpoints::setServer(std::getenv(kServerVariable));
    platform::testing::ScopedTrustedCA trust(std::getenv(kCAVariable));
    platform::ClassRegistry::shared().registerClass<WATDispatchSender>(WATBatchingDispatcher::kClassName, [directory] {
        return WATBatchingDispatcher::dispatcherWithDataStore(WATDataStoreImpl::dataStoreInDirectory(directory),
            WATAnalyticsPropertiesStore::storeWithSqlStore(WATSqlStore::storeWithDatabaseName(WATSqlStore::kDatabaseName, directory)));
    });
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

} // namespace
