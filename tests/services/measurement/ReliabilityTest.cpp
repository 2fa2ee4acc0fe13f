// The measurement database when the disk or the process fails under it: nothing acknowledged is
// lost, and only a damaged file is ever replaced.

#include "services/measurement/support/Data+MD5.h"
#include "services/measurement/store/ZVRADatabase.h"
#include "tests/services/measurement/MeasurementTestEnvironment.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjectingVFS.h"

#include "platform/sqlite/SQLiteDatabase.h"

#include <filesystem>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>

namespace {

constexpr const char* kName = "ravova-app-measurement.sql";

class MeasurementReliabilityTest : public MeasurementTestEnvironment {
protected:
    static std::shared_ptr<ZVRADatabase> open() { return ZVRADatabase::initWithDatabaseName(kName, [] { return 0.0; }); }

    static measurement::ACPMeasurementBundle metadata()
    {
        measurement::ACPMeasurementBundle bundle;
        bundle.set_app_id("no.ze.weather");
        return bundle;
    }

    // One event stored as the logging path stores it, in its own transaction; whether it committed.
    static bool storeEvent(ZVRADatabase& database, int number)
    {
        double time = platform::Clock::current().now().timeIntervalSince1970() + number;
        std::optional<ZVRAEvent> event = ZVRAEvent::initWithOrigin("app", true, "tap", time, 0,
            platform::Dictionary{{"n", platform::Value(std::int64_t(number))}});
        return database.performTransaction([&] {
            return database.insertIfNotExistsRawEventMetadata(metadata()).ok() && database.deleteRawEventsOverAbsoluteLimit().ok()
                && database.insertRawEvent(*event, zvra_64LSBMD5(metadata().SerializeAsString()), false).ok();
        });
    }

    // The numbers of the stored events.
    static std::set<std::int64_t> storedNumbers(ZVRADatabase& database)
    {
        std::set<std::int64_t> numbers;
        auto events = database.rawEventsWithMetadataFingerprint(zvra_64LSBMD5(metadata().SerializeAsString()));
        EXPECT_TRUE(events.ok());
        for (const ZVRARawEventData& raw : events.valueOr({}))
            numbers.insert(raw.rawEvent().parameters().at("n").int64Value());
        return numbers;
    }

    // A row that tells the file apart from a recreated one.
    static void markFile(ZVRADatabase& database)
    {
        ASSERT_TRUE(database.updateUserAttribute(*ZVRAUserAttribute::initWithName("marker", ZVRAValue("kept"), 1)).ok());
    }
    static bool isMarked(ZVRADatabase& database) { return database.containsUserAttributeWithName("marker").valueOr(false); }
};

} // namespace

TEST_F(MeasurementReliabilityTest, AWriteErrorInATransactionLosesOnlyThatTransaction)
{
    platform::testing::FaultInjectingVFS vfs;
    {
        auto database = open();
        ASSERT_TRUE(database);
        markFile(*database);
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(storeEvent(*database, i));
        struct Case {
            platform::testing::FaultInjectingVFS::Operation operation;
            int code;
        } cases[] = {
            {platform::testing::FaultInjectingVFS::Operation::Write, SQLITE_IOERR_WRITE},
            {platform::testing::FaultInjectingVFS::Operation::Write, SQLITE_FULL},
            // No sync case: in the write-ahead log a commit is not synced (only checkpoints are).
        };
        int number = 100;
        for (const Case& c : cases) {
            vfs.failNth(c.operation, 1, c.code);
            EXPECT_FALSE(storeEvent(*database, number++)) << c.code;
            vfs.clearFaults();
        }
        // A disk that stays full refuses bundles too, and takes them once there is room again.
        vfs.failNth(platform::testing::FaultInjectingVFS::Operation::Write, 1, SQLITE_FULL,
            platform::testing::FaultInjectingVFS::Persistence::Sticky);
        measurement::ACPMeasurementBundle bundle = metadata();
        bundle.set_end_timestamp_millis(static_cast<std::int64_t>(now() * 1000));
        EXPECT_FALSE(database->performTransaction([&] { return database->insertBundle(bundle, false).ok(); }));
        EXPECT_FALSE(storeEvent(*database, number++));
        vfs.clearFaults();
        EXPECT_TRUE(database->performTransaction([&] { return database->insertBundle(bundle, false).ok(); }));
        EXPECT_TRUE(storeEvent(*database, 10));
    }
    auto reopened = open();
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(isMarked(*reopened)) << "a failed write is no reason to replace the file";
    std::set<std::int64_t> expected;
    for (int i = 0; i <= 10; ++i)
        expected.insert(i);
    EXPECT_EQ(storedNumbers(*reopened), expected);
    EXPECT_EQ(reopened->store().rowCountForTable("queue").valueOr(-1), 1);
}

TEST_F(MeasurementReliabilityTest, AKilledWriterLeavesEveryAcknowledgedEvent)
{
    {
        auto database = open();
        ASSERT_TRUE(database);
        markFile(*database);
    }
    platform::testing::ChildProcess writer([]() -> int {
        auto database = open();
        if (!database)
            return 1;
        for (int i = 0;; ++i) {
            if (!storeEvent(*database, i))
                return 2;
            std::printf("%d\n", i);
            std::fflush(stdout);
        }
    });
    ASSERT_TRUE(writer.started());
    int acknowledged = -1;
    for (int lines = 0; lines < 50; ++lines) {
        std::optional<std::string> line = writer.readLine(30);
        ASSERT_TRUE(line);
        acknowledged = std::stoi(*line);
    }
    writer.stop(SIGKILL);

    auto reopened = open();
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(isMarked(*reopened));
    EXPECT_EQ(reopened->store().database().checkIntegrity().ok(), true);
    std::set<std::int64_t> numbers = storedNumbers(*reopened);
    for (int i = 0; i <= acknowledged; ++i)
        ASSERT_TRUE(numbers.contains(i)) << "acknowledged event " << i << " was lost";
}

// The store keeps a write-ahead log synced only at checkpoints (a commit costs no sync), and the
// log and its index are as private as the database, whatever the process's file mask.
TEST_F(MeasurementReliabilityTest, TheStoreWritesAheadIntoPrivateFiles)
{
    const mode_t previousMask = ::umask(0);
    auto database = open();
    ::umask(previousMask);
    ASSERT_TRUE(database);
    ASSERT_TRUE(storeEvent(*database, 1));
    auto pragma = [&](const char* query) {
        platform::SQLiteStatement statement = database->store().database().prepare(query).value();
        return statement.mapFirstRow([](const platform::SQLiteStatement& row) { return row.columnText(0); }).value().value_or("");
    };
    EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragma("PRAGMA synchronous"), "1") << "NORMAL";
    const std::string path = ZVRADatabase::databasePathWithName(kName);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat status {};
        ASSERT_EQ(::stat((path + suffix).c_str(), &status), 0) << suffix;
        EXPECT_EQ(status.st_mode & 0777, 0600u) << suffix;
    }
}

TEST_F(MeasurementReliabilityTest, ABusyFileFailsTheOpenAndKeepsItsData)
{
    {
        auto database = open();
        ASSERT_TRUE(database);
        markFile(*database);
    }
    auto other = platform::SQLiteDatabase::open(ZVRADatabase::databasePathWithName(kName));
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other->exec("BEGIN EXCLUSIVE;").ok());
    EXPECT_EQ(open(), nullptr);
    ASSERT_TRUE(other->exec("ROLLBACK;").ok());
    other->close();
    auto reopened = open();
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(isMarked(*reopened));
}

TEST_F(MeasurementReliabilityTest, OnlyADamagedFileIsReplaced)
{
    {
        auto database = open();
        ASSERT_TRUE(database);
        markFile(*database);
    }
    std::string path = ZVRADatabase::databasePathWithName(kName);
    {
        // Damage the pages behind the header: the schema can still be read, the data cannot.
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_TRUE(file);
        std::fseek(file, 4096, SEEK_SET);
        std::string junk(8192, '\x5a');
        std::fwrite(junk.data(), 1, junk.size(), file);
        std::fclose(file);
    }
    auto reopened = open();
    ASSERT_TRUE(reopened) << "a damaged file is replaced by a sound one";
    // The damaged file is kept aside; the rows it still reads (the mark among them) are in the new one.
    EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
    EXPECT_TRUE(isMarked(*reopened));
    EXPECT_TRUE(reopened->store().database().checkIntegrity(platform::SQLiteIntegrityCheck::Full).ok());
    EXPECT_EQ(reopened->store().rowCountForTable("app_metadata").valueOr(-1), 1);
}
