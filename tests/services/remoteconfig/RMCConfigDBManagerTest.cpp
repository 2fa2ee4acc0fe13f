#include "services/remoteconfig/RMCConfigDBManager.h"

#include "platform/core/RunLoop.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/core/Log.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "tests/services/remoteconfig/programs/ActivationLayers.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjectingVFS.h"
#include "tests/support/ScopedReadOnlyFolder.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <sys/stat.h>

namespace {

using namespace zvr;

platform::Data bytes(std::string_view text) { return platform::Data(text.begin(), text.end()); }

class RMCConfigDBManagerTest : public ::testing::Test {
protected:
    void TearDown() override { platform::SharedInstances::resetAll(); }

    // Lets the queued open finish before the test touches the files.
    void closeDatabase()
    {
        database->waitUntilIdle();
        database.reset();
    }

    // Fills the active layer with `count` rows of 100 bytes and closes the database: its file's size.
    std::uintmax_t storeActiveRows(int count)
    {
        std::vector<RMCMainRow> rows;
        for (int key = 0; key < count; ++key)
            rows.push_back({"app", "ns", "k" + std::to_string(key), bytes(std::string(100, 'v'))});
        database->replaceNamespace(RMCDBSourceActive, "app", "ns", rows);
        closeDatabase();
        return std::filesystem::file_size(RMCConfigDBManager::pathForDatabase());
    }

    std::int64_t count(const std::string& sql)
    {
        database->waitUntilIdle();
        auto db = platform::SQLiteDatabase::open(database->path(), platform::SQLiteOpenMode::ReadWrite);
        EXPECT_TRUE(db.ok());
        auto statement = db->prepare(sql);
        EXPECT_TRUE(statement.ok());
        auto value = statement->mapFirstRow([](const platform::SQLiteStatement& s) { return s.columnInt64(0); });
        return value.ok() && *value ? **value : -1;
    }

    platform::testing::TemporaryContainer container;
    std::shared_ptr<RMCConfigDBManager> database = RMCConfigDBManager::make();
};

TEST_F(RMCConfigDBManagerTest, CreatesItsFiveTablesPrivatelyAndRemovesTheOlderFile)
{
    closeDatabase();
    platform::SharedInstances::resetAll();
    std::filesystem::create_directories(platform::Container::documentsPath());
    std::ofstream(RMCConfigDBManager::oldPathForDatabase()) << "old";
    database = RMCConfigDBManager::make();
    ASSERT_TRUE(database->isOpen());
    EXPECT_FALSE(std::filesystem::exists(RMCConfigDBManager::oldPathForDatabase()));
    EXPECT_EQ(database->path(), platform::Container::applicationSupportPath() + "/Ravova/RemoteConfig/RemoteConfig.sqlite3");
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                    "('main', 'main_active', 'main_default', 'fetch_metadata', 'internal_metadata')"),
        5);
    struct stat info {};
    ASSERT_EQ(::stat(database->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST_F(RMCConfigDBManagerTest, WritesQueuedBeforeTheOpenCompleteAfterIt)
{
    // Issued at once after creation: the open is still queued ahead of them.
    database->insertMainTableWithValues({"app", "ns", "k", bytes("v")}, RMCDBSourceActive);
    database->insertMainTableWithValues({"app", "ns", "d", bytes("0")}, RMCDBSourceDefault);
    database->insertMainTableWithValues({"app", "ns", "f", bytes("x")}, RMCDBSourceFetched);
    RMCNamespaceValues active = database->loadMainWithBundleIdentifier("app", RMCDBSourceActive);
    RMCNamespaceValues defaults = database->loadMainWithBundleIdentifier("app", RMCDBSourceDefault);
    RMCNamespaceValues fetched = database->loadMainWithBundleIdentifier("app", RMCDBSourceFetched);
    ASSERT_EQ(active["ns"].count("k"), 1U);
    EXPECT_EQ(active["ns"]["k"], ZVRRemoteConfigValue(bytes("v"), ZVRRemoteConfigSourceRemote));
    EXPECT_EQ(defaults["ns"]["d"], ZVRRemoteConfigValue(bytes("0"), ZVRRemoteConfigSourceDefault));
    EXPECT_EQ(fetched["ns"]["f"], ZVRRemoteConfigValue(bytes("x"), ZVRRemoteConfigSourceRemote));
    EXPECT_TRUE(database->loadMainWithBundleIdentifier("other", RMCDBSourceActive).empty());
}

TEST_F(RMCConfigDBManagerTest, DeletesByNamespaceSourceAndWholeTable)
{
    for (int source : {0, 1, 2}) {
        database->insertMainTableWithValues({"app", "a", "k", bytes("1")}, source);
        database->insertMainTableWithValues({"app", "b", "k", bytes("2")}, source);
    }
    database->deleteRecordFromMainTableWithNamespace("a", "app", RMCDBSourceFetched);
    EXPECT_EQ(database->loadMainWithBundleIdentifier("app", RMCDBSourceFetched).count("a"), 0U);
    EXPECT_EQ(database->loadMainWithBundleIdentifier("app", RMCDBSourceActive).count("a"), 1U);
    database->deleteAllRecordsFromTableWithSource(RMCDBSourceDefault);
    EXPECT_TRUE(database->loadMainWithBundleIdentifier("app", RMCDBSourceDefault).empty());
    EXPECT_EQ(database->loadMainWithBundleIdentifier("app", RMCDBSourceActive).size(), 2U);
}

TEST_F(RMCConfigDBManagerTest, ReplacingALayerDropsEveryOldRowInOneStep)
{
    database->insertMainTableWithValues({"app", "old", "k", bytes("1")}, RMCDBSourceActive);
    database->insertMainTableWithValues({"app", "new", "k", bytes("2")}, RMCDBSourceFetched);
    bool done = false;
    database->replaceAllRecordsOfSource(RMCDBSourceActive, {{"app", "new", "k", bytes("2")}}, RMCDBSourceFetched,
        [&](bool ok) { done = ok; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, 5.0));
    RMCNamespaceValues active = database->loadMainWithBundleIdentifier("app", RMCDBSourceActive);
    EXPECT_EQ(active.size(), 1U);
    EXPECT_EQ(active.count("new"), 1U);
    EXPECT_TRUE(database->loadMainWithBundleIdentifier("app", RMCDBSourceFetched).empty());
}

TEST_F(RMCConfigDBManagerTest, MetadataRowRoundTripsAndUpdatesTouchEveryRow)
{
    RMCMetadataRow row{"app", 12.5, bytes(R"({"ns":"d1"})"), bytes(R"({"app_version":"1"})"), bytes("not json"),
        bytes("[1,2]"), bytes("[]"), 1, 8001, 3.5, 4.5};
    database->replaceMetadataRow(row);
    database->replaceMetadataRow(row);
    RMCMetadataRow other;
    other.bundleIdentifier = "other";
    database->insertMetadataTableWithValues(other);
    EXPECT_EQ(count("SELECT count(*) FROM fetch_metadata WHERE bundle_identifier = 'app'"), 1) << "replaced, not added";

    platform::Value loaded(database->loadMetadataWithBundleIdentifier("app"));
    EXPECT_EQ(*loaded["fetch_time"].asNumber(), 12.5);
    EXPECT_EQ(*loaded["digest_per_ns"]["ns"].asString(), "d1");
    EXPECT_EQ(*loaded["device_context"]["app_version"].asString(), "1");
    EXPECT_FALSE(loaded.asDictionary()->contains("app_context")) << "JSON that does not parse is left out";
    EXPECT_EQ(loaded["success_fetch_time"].asArray()->size(), 2U);
    EXPECT_EQ(*loaded["last_fetch_status"].asInteger(), 1);
    EXPECT_EQ(*loaded["last_fetch_error"].asInteger(), 8001);
    EXPECT_EQ(*loaded["last_set_defaults_time"].asNumber(), 4.5);
    EXPECT_TRUE(database->loadMetadataWithBundleIdentifier("nobody").empty());

    database->updateMetadataWithOption(RMCMetadataUpdate::LastApplyTime, {99});
    database->updateMetadataWithOption(RMCMetadataUpdate::FetchStatus, {2, 8003});
    EXPECT_EQ(count("SELECT count(*) FROM fetch_metadata WHERE last_apply_time = 99 AND last_fetch_error = 8003"), 2);
    bool reported = true;
    bool called = false;
    database->updateMetadataWithOption(RMCMetadataUpdate::LastApplyTime, {1, 2}, [&](bool ok) {
        reported = ok;
        called = true;
    });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return called; }, 5.0));
    EXPECT_FALSE(reported) << "a wrong number of values is refused";
    database->deleteRecordWithBundleIdentifier("app", false);
    EXPECT_TRUE(database->loadMetadataWithBundleIdentifier("app").empty());
}

TEST_F(RMCConfigDBManagerTest, InternalMetadataKeysAreUniqueAndDeletedByPattern)
{
    for (int fetch = 0; fetch < 3; ++fetch) {
        database->insertInternalMetadataTableWithValues("all_packages:throttling_success_rate", bytes(std::to_string(fetch)));
        database->insertInternalMetadataTableWithValues("App.Id:http_read_timeout_millis", bytes("40000"));
    }
    EXPECT_EQ(count("SELECT count(*) FROM internal_metadata"), 2) << "rewriting a key does not add rows";
    auto table = database->loadInternalMetadataTable();
    EXPECT_EQ(table["all_packages:throttling_success_rate"], bytes("2"));

    database->deleteRecordWithBundleIdentifier("app.id%", true);
    table = database->loadInternalMetadataTable();
    EXPECT_EQ(table.count("App.Id:http_read_timeout_millis"), 0U) << "LIKE ignores ASCII case";
    EXPECT_EQ(table.size(), 1U);

    bool loaded = false;
    database->loadInternalMetadataTableWithCompletionHandler([&](bool ok, std::map<std::string, platform::Data> rows) {
        loaded = ok && rows.size() == 1;
    });
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return loaded; }, 5.0));
}

// A damaged file is set aside in one line and a new one made, with what could be read of it: a file
// that is no database gives nothing, one cut short the rows on the pages it kept.
TEST_F(RMCConfigDBManagerTest, ADamagedFileIsSetAsideAndWhatCanBeReadIsKept)
{
    std::string path = RMCConfigDBManager::pathForDatabase();
    const auto whole = storeActiveRows(300);
    std::filesystem::resize_file(path, whole / 2);
    {
        platform::ScopedLogCapture log;
        database = RMCConfigDBManager::make();
        EXPECT_TRUE(database->isOpen());
        const std::size_t kept = database->loadMainWithBundleIdentifier("app", RMCDBSourceActive)["ns"].size();
        EXPECT_GT(kept, 0U);
        EXPECT_LT(kept, 300U);
        EXPECT_EQ(std::filesystem::file_size(path + ".damaged"), whole / 2);
        ASSERT_EQ(log.lines().size(), 1U) << ::testing::PrintToString(log.lines());
        EXPECT_NE(log.lines()[0].find(path + " is damaged ("), std::string::npos) << log.lines()[0];
        closeDatabase();
    }

    std::ofstream(path) << std::string(4096, 'x');
    platform::ScopedLogCapture log;
    database = RMCConfigDBManager::make();
    EXPECT_TRUE(database->isOpen());
    EXPECT_TRUE(database->loadMainWithBundleIdentifier("app", RMCDBSourceActive).empty());
    database->insertMainTableWithValues({"app", "ns", "k", bytes("v")}, RMCDBSourceActive);
    EXPECT_EQ(database->loadMainWithBundleIdentifier("app", RMCDBSourceActive).size(), 1U);
    EXPECT_EQ(log.lines().size(), 1U) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("the configuration in it was lost and is fetched again"));
}

// A database recovered in part holds a part of the configuration at most: the successful fetches
// recovered with it are dropped, so that the next fetch asks for the rest at once (they once called
// it fresh for the fetch's expiration, hours); the failed ones stay, and their throttle with them.
TEST_F(RMCConfigDBManagerTest, ADatabaseRecoveredInPartKeepsNoSuccessfulFetch)
{
    const std::string path = RMCConfigDBManager::pathForDatabase();
    database->replaceMetadataRow(
        RMCMetadataRow{"app", 12.5, bytes("{}"), bytes("{}"), bytes("{}"), bytes("[100,200]"), bytes("[150]"), 1, 0, 3.5, 4.5});
    const auto whole = storeActiveRows(300);
    std::filesystem::resize_file(path, whole / 2);
    database = RMCConfigDBManager::make();
    const platform::Value loaded(database->loadMetadataWithBundleIdentifier("app"));
    ASSERT_TRUE(loaded.asDictionary() && !loaded.asDictionary()->empty()) << "the fetch row was not recovered";
    ASSERT_TRUE(loaded["success_fetch_time"].asArray());
    EXPECT_TRUE(loaded["success_fetch_time"].asArray()->empty());
    ASSERT_TRUE(loaded["failure_fetch_time"].asArray());
    EXPECT_EQ(loaded["failure_fetch_time"].asArray()->size(), 1U);
    EXPECT_EQ(*loaded["fetch_time"].asNumber(), 12.5);
    EXPECT_EQ(*loaded["last_apply_time"].asNumber(), 3.5);
}

// Damage that leaves the header whole (the later pages zeroed) is found when the file opens, not by
// every load that meets it, launch after launch: set aside once, with one line, and the next launch
// says nothing.
TEST_F(RMCConfigDBManagerTest, PagesZeroedBehindAWholeHeaderAreFoundAtTheOpen)
{
    const std::string path = RMCConfigDBManager::pathForDatabase();
    const auto whole = storeActiveRows(300);
    ASSERT_GT(whole, 3 * 4096U);
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4096);
        const std::string zeros(whole - 4096, '\0');
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    {
        platform::ScopedLogCapture log;
        database = RMCConfigDBManager::make();
        EXPECT_TRUE(database->isOpen());
        (void)database->loadMainWithBundleIdentifier("app", RMCDBSourceActive);
        database->insertMainTableWithValues({"app", "ns", "k", bytes("v")}, RMCDBSourceActive);
        EXPECT_EQ(database->loadMainWithBundleIdentifier("app", RMCDBSourceActive)["ns"].size(), 1U);
        ASSERT_EQ(log.lines().size(), 1U) << ::testing::PrintToString(log.lines());
        EXPECT_NE(log.lines()[0].find(path + " is damaged ("), std::string::npos) << log.lines()[0];
        EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
        closeDatabase();
    }
    platform::ScopedLogCapture log;
    database = RMCConfigDBManager::make();
    EXPECT_EQ(database->loadMainWithBundleIdentifier("app", RMCDBSourceActive)["ns"].size(), 1U);
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

// A file system that cannot hold extended attributes refuses the backup mark as such a one does.
class MarkRefusingFileManager final : public platform::FileManager {
public:
    platform::Result<void> setExcludedFromBackup(const std::string& path, bool) override
    {
        return platform::Error::make(platform::kCocoaErrorDomain, 512, "no user attributes on " + path);
    }
};

TEST_F(RMCConfigDBManagerTest, TheFileIsExcludedFromBackupWhereTheFileSystemCanMarkIt)
{
    closeDatabase();
    ASSERT_TRUE(platform::SQLiteDatabase::removeDatabaseFiles(RMCConfigDBManager::pathForDatabase()).ok());
    for (bool markable : {true, false}) {
        SCOPED_TRACE(markable ? "markable" : "unmarkable");
        std::shared_ptr<platform::FileManager> previous
            = markable ? nullptr : platform::FileManager::setDefaultManagerForTesting(std::make_shared<MarkRefusingFileManager>());
        database = RMCConfigDBManager::make();
        ASSERT_TRUE(database->isOpen());
        database->insertMainTableWithValues({"app", "ns", "k", bytes("v")}, RMCDBSourceActive);
        EXPECT_EQ(database->loadMainWithBundleIdentifier("app", RMCDBSourceActive).size(), 1U);
        closeDatabase();
        if (!markable)
            platform::FileManager::setDefaultManagerForTesting(previous);
        EXPECT_EQ(platform::FileManager::defaultManager()->isExcludedFromBackup(RMCConfigDBManager::pathForDatabase()), markable);
        ASSERT_TRUE(platform::SQLiteDatabase::removeDatabaseFiles(RMCConfigDBManager::pathForDatabase()).ok());
    }
}

TEST_F(RMCConfigDBManagerTest, WithoutADatabaseLoadsAreEmptyAndWritesFail)
{
    closeDatabase();
    // The store's folder on a disk mounted read-only: the file cannot be opened for writing, which is
    // no fault of the file's, so it is neither damage nor set aside.
    const std::string path = RMCConfigDBManager::pathForDatabase();
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    platform::testing::ScopedReadOnlyFolder readOnly(std::filesystem::path(path).parent_path().string());
    if (!readOnly.mounted())
        GTEST_SKIP() << readOnly.reason();
    database = RMCConfigDBManager::make();
    EXPECT_FALSE(database->isOpen());
    bool called = false, reported = true;
    database->insertMainTableWithValues({"app", "ns", "k", bytes("v")}, RMCDBSourceActive, [&](bool ok) {
        reported = ok;
        called = true;
    });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return called; }, 5.0));
    EXPECT_FALSE(reported);
    EXPECT_TRUE(database->loadMainWithBundleIdentifier("app", RMCDBSourceActive).empty());
    EXPECT_TRUE(database->loadMetadataWithBundleIdentifier("app").empty());
    closeDatabase();
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << "nothing is removed";
    EXPECT_FALSE(std::filesystem::exists(platform::DamagedFiles::asidePath(path))) << "nothing is set aside";
}

// Every write a launch makes after its store cannot be written fails the same way; the store says so
// once: a disk that fills under the open file, a container found read-only at the start (whose one
// line the application says, so the store adds none), or one found read-only by the store itself.
TEST_F(RMCConfigDBManagerTest, AStoreThatCannotBeWrittenSaysSoOnce)
{
    const struct {
        const char* name;
        bool fullDisk;
        bool containerSaid;
        std::size_t lines;
        const char* cause;
    } cases[] = {
        {"a disk that fills", true, false, 1, "no space left on the device"},
        {"a read-only container, said by the application", false, true, 0, nullptr},
        {"a read-only container found by the store", false, false, 1, "the file system is read-only"},
    };
    closeDatabase();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SharedInstances::resetAll();
        std::filesystem::remove_all(container.path() + "/Library");
        std::optional<platform::testing::FaultInjectingVFS> vfs;
        std::optional<platform::testing::ScopedReadOnlyFolder> readOnly;
        if (c.fullDisk) {
            vfs.emplace();
        } else {
            // The store's disk beneath the container's root: a mount over the root itself would
            // not reach the root the run holds.
            readOnly.emplace(platform::Container::libraryPath());
            if (!readOnly->mounted())
                GTEST_SKIP() << readOnly->reason();
            if (c.containerSaid)
                platform::StoreFaults::containerFailed("the file system is read-only");
        }
        platform::ScopedLogCapture log;
        database = RMCConfigDBManager::make();
        database->waitUntilIdle();
        if (vfs)
            vfs->failNth(platform::testing::FaultInjectingVFS::Operation::Write, 1, SQLITE_FULL,
                platform::testing::FaultInjectingVFS::Persistence::Sticky);
        for (int write = 0; write < 7; ++write)
            database->insertInternalMetadataTableWithValues("key" + std::to_string(write), bytes("value"));
        database->updateMetadataWithOption(RMCMetadataUpdate::LastApplyTime, {1.0});
        closeDatabase();
        EXPECT_EQ(log.lines().size(), c.lines) << ::testing::PrintToString(log.lines());
        if (c.cause) {
            EXPECT_TRUE(log.contains(c.cause)) << ::testing::PrintToString(log.lines());
        }
    }
}

// Another process on the container (a second run) writing its configuration holds the file's write
// lock for a moment: a write of this one waits for it and lands, and nothing is said.
TEST_F(RMCConfigDBManagerTest, AWriteWaitsForAnotherProcesssWriteLock)
{
    database->waitUntilIdle();
    // The other run waits for locks as this one does: its commit waits out the moments this write
    // holds the file's read lock while it tries for the write lock.
    auto other = platform::SQLiteDatabase::open(database->path(), platform::SQLiteOpenMode::ReadWrite, platform::lockWait());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").ok());
    platform::ScopedLogCapture log;
    // Kept by the completion too: a failed assertion below leaves the write to complete later.
    auto written = std::make_shared<std::optional<bool>>();
    database->insertMainTableWithValues({"app", "ns", "k", bytes("v")}, RMCDBSourceFetched, [written](bool ok) { *written = ok; });
    // The write has begun waiting for the lock before it is let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const platform::Result<void> committed = other->exec("COMMIT");
    ASSERT_TRUE(committed.ok()) << committed.error().localizedDescription();
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return written->has_value(); }, 30.0));
    EXPECT_TRUE(**written) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(database->loadMainWithBundleIdentifier("app", RMCDBSourceFetched)["ns"].count("k"), 1U);
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

TEST_F(RMCConfigDBManagerTest, AFailedActivationWriteKeepsThePreviousActiveLayerWhole)
{
    closeDatabase();
    {
        platform::testing::FaultInjectingVFS vfs;
        database = RMCConfigDBManager::make();
        database->insertMainTableWithValues({"app", "old", "a", bytes("1")}, RMCDBSourceActive);
        database->insertMainTableWithValues({"app", "old", "b", bytes("2")}, RMCDBSourceActive);
        database->insertMainTableWithValues({"app", "new", "k", bytes("3")}, RMCDBSourceFetched);
        database->waitUntilIdle();
        // The disk fills at the first write of the activation and stays full.
        vfs.failNth(platform::testing::FaultInjectingVFS::Operation::Write, 1, SQLITE_FULL,
            platform::testing::FaultInjectingVFS::Persistence::Sticky);
        bool called = false, reported = true;
        database->replaceAllRecordsOfSource(RMCDBSourceActive, {{"app", "new", "k", bytes("3")}}, RMCDBSourceFetched,
            [&](bool ok) {
                reported = ok;
                called = true;
            });
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return called; }, 5.0));
        EXPECT_FALSE(reported);
        closeDatabase();
    }
    database = RMCConfigDBManager::make();
    RMCNamespaceValues active = database->loadMainWithBundleIdentifier("app", RMCDBSourceActive);
    ASSERT_EQ(active.size(), 1U);
    EXPECT_EQ(active["old"].size(), 2U) << "the earlier active layer is there whole";
    EXPECT_EQ(database->loadMainWithBundleIdentifier("app", RMCDBSourceFetched).count("new"), 1U);
}

// A writer killed (SIGKILL) while it activates a layer: the next open finds the layer before or the
// layer after the activation, whole, never a mix of the two. Each writer activates one layer, then
// the other, and stops itself after that activation's first, second, fourth … write to the files,
// where it is killed.
TEST_F(RMCConfigDBManagerTest, AnActivationKilledHalfWayLeavesTheOldOrTheNewActiveLayerWhole)
{
    using zvr::testing::LayerText;
    const LayerText layers[] = {zvr::testing::activationLayer('A'), zvr::testing::activationLayer('B')};
    closeDatabase();
    int stoppedInside = 0;
    for (int round = 0; round < 8; ++round) {
        const int first = round % 2;
        platform::testing::ChildProcess writer(
            std::vector<std::string>{ZE_RMC_ACTIVATION_WRITER, first == 0 ? "A" : "B", std::to_string(1 << round)});
        ASSERT_TRUE(writer.started());
        ASSERT_EQ(writer.readLine(60), std::string("activated ") + "AB"[first]) << "round " << round;
        const std::optional<std::string> second = writer.readLine(60);
        ASSERT_TRUE(second) << "round " << round;
        stoppedInside += second->starts_with("stopped") ? 1 : 0;
        writer.stop(SIGKILL);

        database = RMCConfigDBManager::make();
        LayerText active;
        for (const auto& [configNamespace, values] : database->loadMainWithBundleIdentifier(zvr::testing::kActivationBundle, RMCDBSourceActive))
            for (const auto& [key, value] : values)
                active[configNamespace][key] = value.stringValue().value_or("<not UTF-8>");
        EXPECT_TRUE(active == layers[first] || active == layers[1 - first])
            << "round " << round << " (" << *second << "): " << active.size() << " namespaces, the first with "
            << (active.empty() ? 0 : active.begin()->second.size()) << " keys";
        closeDatabase();
    }
    EXPECT_GT(stoppedInside, 0) << "no kill landed inside an activation";
}

} // namespace
