#include "services/measurement/store/ZVRADatabase.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using platform::Value;

namespace {

constexpr const char* kName = "ravova-app-measurement.sql";

class DatabaseTest : public ::testing::Test {
protected:
    DatabaseTest()
    {
        ZVRAMonitor::Environment environment;
        environment.arguments = std::vector<std::string>{};
        environment.userDefaults = platform::UserDefaults::initWithSuiteName("org.zeweather.measurement.test");
        monitor = std::make_shared<ZVRAMonitor>(6, std::make_shared<ZVRAASLLogger>(), 3404, environment);
        ZVRAMonitor::setCurrent(monitor);
    }
    ~DatabaseTest() override { ZVRAMonitor::setCurrent(nullptr); }

    std::shared_ptr<ZVRADatabase> open()
    {
        return ZVRADatabase::initWithDatabaseName(kName, [this] { return midnightOffset; });
    }

    // Writes a file as an older version left it.
    void writeOlderFile(const std::string& extraSQL = {})
    {
        std::string path = ZVRADatabase::databasePathWithName(kName);
        auto db = platform::SQLiteDatabase::open(path);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db->exec("CREATE TABLE app_metadata (last_bundle_index INTEGER NOT NULL, last_bundle_end_timestamp REAL NOT NULL);"
                             "INSERT INTO app_metadata (rowid, last_bundle_index, last_bundle_end_timestamp) VALUES (1, 41, 99.5);")
                        .ok());
        if (!extraSQL.empty()) {
            ASSERT_TRUE(db->exec(extraSQL).ok());
        }
    }

    platform::testing::TemporaryContainer container;
    platform::ScopedManualClock clock{platform::Date::fromTimeIntervalSince1970(86400.0 * 20000 + 3600)};
    platform::ScopedLogCapture log;
    std::shared_ptr<ZVRAMonitor> monitor;
    double midnightOffset = 0;
};

} // namespace

TEST_F(DatabaseTest, FreshFileGetsEveryTableAndOneMetadataRow)
{
    auto database = open();
    ASSERT_TRUE(database);
    for (const auto& [table, columns] : ZVRADatabase::elementaryTableDefinitions())
        EXPECT_EQ(database->store().tableExists(table).valueOr(false), true) << table;
    EXPECT_EQ(database->store().rowCountForTable("app_metadata").valueOr(-1), 1);
    auto metadata = database->queryAppMetadata();
    ASSERT_TRUE(metadata.ok());
    EXPECT_EQ(metadata->lastBundleIndex, 0);
    EXPECT_EQ(metadata->lastBundleEndTimestamp, 0.0);
    // Opening again keeps the single row.
    database.reset();
    database = open();
    ASSERT_TRUE(database);
    EXPECT_EQ(database->store().rowCountForTable("app_metadata").valueOr(-1), 1);
}

TEST_F(DatabaseTest, SchemaStatementsAreBuiltAsDeclared)
{
    EXPECT_EQ(ZVRADatabase::constructCreateStatementForTable("queue", {{"data", "BLOB NOT NULL"}, {"bundle_end_timestamp", "REAL NOT NULL"}}),
        "CREATE TABLE IF NOT EXISTS queue ( data BLOB NOT NULL, bundle_end_timestamp REAL NOT NULL);");
    EXPECT_EQ(ZVRADatabase::constructAlterStatementForTable("app_metadata", {"day", "INTEGER"}),
        "ALTER TABLE app_metadata ADD COLUMN day INTEGER");
    EXPECT_EQ(ZVRADatabase::constructCreateStatementForTable("", {{"a", "INTEGER"}}), "");
}

TEST_F(DatabaseTest, OlderFileGainsItsColumnsAndKeepsItsRow)
{
    writeOlderFile();
    auto database = open();
    ASSERT_TRUE(database);
    auto columns = database->store().columnsForTable("app_metadata").valueOr({});
    EXPECT_EQ(columns.size(), 13u);
    auto metadata = database->queryAppMetadata();
    ASSERT_TRUE(metadata.ok());
    EXPECT_EQ(metadata->lastBundleIndex, 41);
    EXPECT_EQ(metadata->lastBundleEndTimestamp, 99.5);
    // The day column is null in the old row: today's day number, counts at zero.
    auto counts = database->dailyCounts();
    ASSERT_TRUE(counts.ok());
    EXPECT_EQ(*counts, (ZVRADailyCounts{20000, 0, 0, 0, 0, 0}));
}

TEST_F(DatabaseTest, ExtraRequiredColumnDeletesTheFile)
{
    writeOlderFile("CREATE TABLE events (name TEXT NOT NULL PRIMARY KEY, lifetime_count INTEGER NOT NULL,"
                   " current_bundle_count INTEGER NOT NULL, last_fire_timestamp REAL NOT NULL, surprise INTEGER NOT NULL);");
    EXPECT_EQ(open(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(ZVRADatabase::databasePathWithName(kName)));
    // The next open starts from an empty file.
    auto database = open();
    ASSERT_TRUE(database);
    EXPECT_EQ(database->queryAppMetadata()->lastBundleIndex, 0);
}

TEST_F(DatabaseTest, CorruptFileIsRecreatedWithoutCompanions)
{
    std::string path = ZVRADatabase::databasePathWithName(kName);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(8192, '\x5a');
    std::ofstream(path + "-journal", std::ios::binary) << "old journal";
    std::ofstream(path + "-shm", std::ios::binary) << "old shm";
    auto database = open();
    ASSERT_TRUE(database);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    // The open store has a log index of its own, never the stale one.
    EXPECT_TRUE(!std::filesystem::exists(path + "-shm") || std::filesystem::file_size(path + "-shm") != std::string("old shm").size());
    EXPECT_EQ(database->store().rowCountForTable("app_metadata").valueOr(-1), 1);
}

TEST_F(DatabaseTest, MetadataAndDailyCountsShareTheRow)
{
    auto database = open();
    ASSERT_TRUE(database);
    ZVRAAppMetadata metadata{std::numeric_limits<std::int32_t>::max(), 10, 20};
    metadata.incrementLastBundleIndex();
    EXPECT_EQ(metadata.lastBundleIndex, 0);
    metadata.incrementLastBundleIndex();
    ASSERT_TRUE(database->updateAppMetadata(metadata).ok());
    ZVRADailyCounts counts{database->currentDay(), 1, 5, 3, 1, 2};
    ASSERT_TRUE(database->updateDailyCounts(counts).ok());
    EXPECT_EQ(database->queryAppMetadata()->lastBundleIndex, 1);
    EXPECT_EQ(database->queryAppMetadata()->lastBundleStartTimestamp, 10);
    EXPECT_EQ(*database->dailyCounts(), counts);
}

TEST_F(DatabaseTest, DayNumberFollowsTheMidnightOffset)
{
    auto database = open();
    ASSERT_TRUE(database);
    EXPECT_EQ(database->currentDay(), 20000);
    midnightOffset = 7200; // the user's day starts two hours later: 01:00 is still yesterday
    EXPECT_EQ(database->currentDay(), 19999);
}

TEST(MeasurementDailyCounts, CountsRestartOnANewDay)
{
    struct Case {
        const char* what;
        std::function<void(ZVRADailyCounts&)> change;
        ZVRADailyCounts expected;
    };
    const ZVRADailyCounts start{7, 2, 10, 6, 3, 4};
    const Case cases[] = {
        {"same day event", [](ZVRADailyCounts& c) { c.incrementCountsForCurrentDay(7, true, true); }, {7, 3, 11, 7, 3, 4}},
        {"same day internal", [](ZVRADailyCounts& c) { c.incrementCountsForCurrentDay(7, false, false); }, {7, 2, 11, 6, 3, 4}},
        {"new day event", [](ZVRADailyCounts& c) { c.incrementCountsForCurrentDay(8, true, false); }, {8, 0, 1, 1, 0, 0}},
        {"same day error", [](ZVRADailyCounts& c) { c.incrementErrorEventsCountForCurrentDay(7); }, {7, 2, 11, 6, 4, 4}},
        {"new day error", [](ZVRADailyCounts& c) { c.incrementErrorEventsCountForCurrentDay(9); }, {9, 0, 1, 0, 1, 0}},
        {"same day real-time", [](ZVRADailyCounts& c) { c.incrementRealtimeCountsForCurrentDay(7); }, {7, 2, 10, 6, 3, 5}},
        {"new day real-time", [](ZVRADailyCounts& c) { c.incrementRealtimeCountsForCurrentDay(6); }, {6, 0, 0, 0, 0, 1}},
        {"decrement", [](ZVRADailyCounts& c) { c.decrementAllEventsCount(); }, {7, 2, 9, 6, 3, 4}},
    };
    for (const Case& c : cases) {
        ZVRADailyCounts counts = start;
        c.change(counts);
        EXPECT_EQ(counts, c.expected) << c.what;
    }
    ZVRADailyCounts empty;
    empty.decrementAllEventsCount();
    EXPECT_EQ(empty.allEventsCount, 0);
}

TEST_F(DatabaseTest, StoredConfigurationSurvivesReopening)
{
    {
        auto database = open();
        ASSERT_TRUE(database);
        auto none = database->queryACPMeasurementConfig();
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none->has_value());
        measurement::ACPMeasurementConfig config;
        config.set_version(3);
        EXPECT_FALSE(database->updateRemoteConfig(config).ok()); // no application id
        config.set_vav_app_id("1:23:ios:45");
        ASSERT_TRUE(database->updateRemoteConfig(config).ok());
        EXPECT_EQ(database->lastRemoteConfigUpdateTimestamp().valueOr(std::nullopt), clock->now().timeIntervalSince1970());
        ASSERT_TRUE(database->updateRemoteConfigSuccessfulTimestamp(5).ok());
    }
    auto database = open();
    ASSERT_TRUE(database);
    auto stored = database->queryACPMeasurementConfig();
    ASSERT_TRUE(stored.ok());
    ASSERT_TRUE(stored->has_value());
    EXPECT_EQ((*stored)->version(), 3);
    EXPECT_EQ(database->lastRemoteConfigUpdateTimestamp().valueOr(std::nullopt), 5.0);
    // The configuration's columns were written without touching the bundle counter.
    EXPECT_EQ(database->queryAppMetadata()->lastBundleIndex, 0);
}

TEST_F(DatabaseTest, UpsertRefusesNewKeysInAFullTable)
{
    auto database = open();
    ASSERT_TRUE(database);
    auto put = [&](const char* name, double time) {
        return database->upsertRecord({{"name", name}, {"set_timestamp", time}, {"value", "v"}}, "user_attributes", "name", name, 2);
    };
    ASSERT_TRUE(put("a", 1).ok());
    ASSERT_TRUE(put("b", 1).ok());
    auto full = put("c", 1);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().localizedDescription(), "Failed to insert data type. Table is full");
    EXPECT_TRUE(put("b", 2).ok());
    EXPECT_EQ(database->store().rowCountForTable("user_attributes").valueOr(-1), 2);
}

// A store cut to half its size (as a disk that lost its end leaves it): the open says so in one line,
// keeps the damaged file aside, and the bundles that can still be read are in the new file, in their
// order, for the next upload. The queue's pages lie as a store that has been used leaves them: the
// oldest and the newest bundles at the end of the file, the middle ones in pages freed before them,
// so the cut takes the rows both ends of the table start from and leaves the middle ones.
TEST_F(DatabaseTest, AFileCutToHalfIsKeptAsideAndItsReadableRowsAreRecovered)
{
    const std::string path = ZVRADatabase::databasePathWithName(kName);
    constexpr int kOldest = 30, kMiddle = 120, kBundles = 180;
    {
        auto database = open();
        ASSERT_TRUE(database);
        std::uint64_t noise = 88172645463325252ull;
        auto insert = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                measurement::ACPMeasurementBundle bundle;
                bundle.set_app_id("no.ze.weather");
                bundle.set_start_timestamp_millis(i);
                bundle.set_end_timestamp_millis(static_cast<std::int64_t>(platform::Clock::secondsSince1970() * 1000) + i);
                // Text that does not compress: three bundles to a page.
                std::string model;
                for (int c = 0; c < 1800; ++c) {
                    noise ^= noise << 13, noise ^= noise >> 7, noise ^= noise << 17;
                    model.push_back(static_cast<char>('a' + noise % 26));
                }
                bundle.set_device_model(model);
                auto inserted = database->insertBundle(bundle, false);
                ASSERT_TRUE(inserted.ok()) << inserted.error().localizedDescription();
            }
        };
        ASSERT_TRUE(database->store().executeSQL("CREATE TABLE spent (data BLOB)").ok());
        ASSERT_TRUE(database->store().executeSQL("INSERT INTO spent VALUES (zeroblob(100000))").ok());
        insert(0, kOldest);
        ASSERT_TRUE(database->store().executeSQL("DROP TABLE spent").ok());
        insert(kOldest, kMiddle);
        insert(kMiddle, kBundles);
    }
    const auto whole = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, whole / 2);

    auto database = open();
    ASSERT_TRUE(database);
    EXPECT_EQ(std::filesystem::file_size(path + ".damaged"), whole / 2) << "the damaged file is kept as it was found";
    auto bundles = database->queryBundlesWithCountLimit(1000, std::int64_t(1) << 40);
    ASSERT_TRUE(bundles.ok());
    // The bundles the cut left, looked up one by one in the damaged copy (bundle i is row i + 1).
    std::vector<std::int64_t> readable;
    {
        auto reader = platform::SQLiteDatabase::open(path + ".reader");
        ASSERT_TRUE(reader.ok());
        ASSERT_TRUE(reader->exec("PRAGMA writable_schema=ON").ok());
        auto attach = reader->prepare("ATTACH DATABASE ? AS damaged");
        ASSERT_TRUE(attach.ok() && attach->bind(1, path + ".damaged").run().ok());
        for (std::int64_t rowid = 1; rowid <= kBundles; ++rowid) {
            auto lookup = reader->prepare("SELECT 1 FROM damaged.queue WHERE rowid = ?");
            ASSERT_TRUE(lookup.ok());
            if (platform::Result<bool> found = lookup->bind(1, rowid).step(); found.ok() && *found)
                readable.push_back(rowid - 1);
        }
    }
    ASSERT_GT(readable.size(), std::size_t(0)) << "the cut leaves pages of the queue";
    EXPECT_GE(readable.front(), kOldest) << "the oldest bundles are on pages past the cut";
    EXPECT_LT(readable.back(), kMiddle) << "the newest bundles are on pages past the cut";
    std::vector<std::int64_t> recovered;
    for (const auto& [bundle, rowID] : *bundles)
        recovered.push_back(bundle.start_timestamp_millis());
    EXPECT_EQ(recovered, readable) << "every bundle that can still be read is recovered, in its order";
    EXPECT_TRUE(database->store().database().checkIntegrity(platform::SQLiteIntegrityCheck::Full).ok());
    EXPECT_EQ(database->store().rowCountForTable("app_metadata").valueOr(-1), 1);

    monitor->drain();
    const std::vector<std::string> lines = log.lines();
    const std::string said = path + " is damaged (";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(said) != std::string::npos; }), 1);
    EXPECT_TRUE(log.contains("it is kept as " + path + ".damaged")) << "the line names where the damaged file is";

    // A later open of the new file finds nothing wrong and recovers nothing again.
    database.reset();
    database = open();
    ASSERT_TRUE(database);
    EXPECT_EQ(database->queryBundlesWithCountLimit(1000, std::int64_t(1) << 40).valueOr({}).size(), recovered.size());
}

// Bytes flipped inside a queued bundle of a file that is damaged elsewhere too: the row itself is
// read back, but the bundle it holds no longer inflates. It is dropped when the file is set aside,
// and counted in that one line, instead of being recovered, found undecodable at the upload and
// deleted there in lines that say nothing of what was lost.
TEST_F(DatabaseTest, AGarbledQueuedBundleOfADamagedFileIsCountedInItsOneLine)
{
    const std::string path = ZVRADatabase::databasePathWithName(kName);
    constexpr int kBundles = 4;
    constexpr std::int64_t kGarbledRow = 2;
    platform::Data garbled;
    {
        auto database = open();
        ASSERT_TRUE(database);
        std::uint64_t noise = 88172645463325252ull;
        for (int i = 0; i < kBundles; ++i) {
            measurement::ACPMeasurementBundle bundle;
            bundle.set_app_id("no.ze.weather");
            bundle.set_start_timestamp_millis(i);
            bundle.set_end_timestamp_millis(static_cast<std::int64_t>(platform::Clock::secondsSince1970() * 1000) + i);
            // Text that does not compress, so its stored bytes are found in the file as they are.
            std::string model;
            for (int c = 0; c < 600; ++c) {
                noise ^= noise << 13, noise ^= noise >> 7, noise ^= noise << 17;
                model.push_back(static_cast<char>('a' + noise % 26));
            }
            bundle.set_device_model(model);
            ASSERT_TRUE(database->insertBundle(bundle, false).ok());
        }
        auto stored = database->store().database().prepare("SELECT data FROM queue WHERE rowid = ?");
        ASSERT_TRUE(stored.ok());
        auto blob = stored->bind(1, kGarbledRow).mapFirstRow([](const platform::SQLiteStatement& row) { return row.columnBlob(0); });
        ASSERT_TRUE(blob.ok() && *blob);
        garbled = **blob;
    }
    std::string bytes = platform::testing::readFile(path);
    const std::size_t at = bytes.find(std::string(garbled.begin(), garbled.end()));
    ASSERT_NE(at, std::string::npos) << "the bundle's bytes are not in the file as they were stored";
    for (std::size_t i = at + garbled.size() / 2; i < at + garbled.size() / 2 + 16; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
    // And the file says it has free pages it has not: what the full check finds.
    bytes[36] = 0, bytes[37] = 0, bytes[38] = 0, bytes[39] = 7;
    platform::testing::writeFile(path, bytes);

    auto database = open();
    ASSERT_TRUE(database);
    auto bundles = database->queryBundlesWithCountLimit(1000, std::int64_t(1) << 40);
    ASSERT_TRUE(bundles.ok());
    std::vector<std::int64_t> kept;
    for (const auto& [bundle, rowID] : *bundles)
        kept.push_back(bundle.start_timestamp_millis());
    EXPECT_EQ(kept, (std::vector<std::int64_t>{0, 2, 3}));

    monitor->drain();
    const std::vector<std::string> lines = log.lines();
    const std::string said = path + " is damaged (";
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(said) != std::string::npos; }), 1)
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(log.contains("1 queued bundle the damage garbled dropped")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(log.contains("Cannot decompress data")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(log.contains("Deleted undecodable bundles")) << ::testing::PrintToString(lines);
}

namespace {

// Runs `work` on a thread of its own whose effective capabilities lack CAP_LINUX_IMMUTABLE (a
// thread's capabilities are its own), as a process without that privilege runs. False when the
// capability could not be dropped.
bool withoutImmutablePrivilege(const std::function<void()>& work)
{
    bool dropped = false;
    std::thread thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return;
        data[CAP_TO_INDEX(CAP_LINUX_IMMUTABLE)].effective &= ~CAP_TO_MASK(CAP_LINUX_IMMUTABLE);
        if (::syscall(SYS_capset, &header, data) != 0)
            return;
        dropped = true;
        work();
    });
    thread.join();
    return dropped;
}

bool isImmutable(const std::string& path) { return platform::FileManager::defaultManager()->isImmutable(path).valueOr(false); }

} // namespace

// A file marked immutable (chattr +i) is unmarked and opened, where the process holds the privilege:
// the rows it holds are kept and written again; a damaged one is set aside, and deleting one
// deletes it. Without the privilege it is said in one line and left as it is.
TEST_F(DatabaseTest, AnImmutableFileIsUnmarkedBeforeItIsOpenedSetAsideOrDeleted)
{
    const std::string path = ZVRADatabase::databasePathWithName(kName);
    auto makeMarked = [&](bool damaged) {
        std::filesystem::remove(path + ".damaged");
        {
            auto database = open();
            ASSERT_TRUE(database);
            ASSERT_TRUE(database->updateAppMetadata({7, 1.0, 2.0}).ok());
        }
        if (damaged) {
            std::string bytes = platform::testing::readFile(path);
            bytes.resize(bytes.size() / 2);
            platform::testing::writeFile(path, bytes);
        }
        (void)platform::FileManager::defaultManager()->setImmutable(path, true);
    };
    makeMarked(false);
    if (!isImmutable(path))
        GTEST_SKIP() << "this process cannot mark " << path << " immutable (the file system keeps no such flag, or CAP_LINUX_IMMUTABLE is missing)";

    // Without the privilege: one line, nothing opened, the file as it was, still marked.
    const std::string found = platform::testing::readFile(path);
    std::shared_ptr<ZVRADatabase> refused;
    ASSERT_TRUE(withoutImmutablePrivilege([&] {
        refused = open();
        (void)open(); // the engine tries twice
    })) << "the capability could not be dropped";
    EXPECT_FALSE(refused);
    monitor->drain();
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("no permission to write there"), std::string::npos) << lines[0];
    EXPECT_TRUE(isImmutable(path));
    EXPECT_EQ(platform::testing::readFile(path), found);
    platform::StoreFaults::forgetForNextLaunch();

    // With it: opened, its row kept, and writable.
    auto database = open();
    ASSERT_TRUE(database);
    EXPECT_FALSE(isImmutable(path));
    EXPECT_EQ(database->queryAppMetadata()->lastBundleIndex, 7);
    EXPECT_TRUE(database->updateAppMetadata({8, 1.0, 2.0}).ok());
    database.reset();

    // Damaged and marked: set aside all the same, its row recovered.
    makeMarked(true);
    ASSERT_TRUE(isImmutable(path));
    database = open();
    ASSERT_TRUE(database);
    EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
    EXPECT_FALSE(isImmutable(path + ".damaged"));
    EXPECT_EQ(database->queryAppMetadata()->lastBundleIndex, 7);
    database.reset();

    // Marked, then deleted (as when the application's identity changed).
    (void)platform::FileManager::defaultManager()->setImmutable(path, true);
    ASSERT_TRUE(isImmutable(path));
    EXPECT_TRUE(ZVRADatabase::deleteDatabaseFileWithName(kName).ok());
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The file itself is kept out of device backups each time it is opened; where the mark cannot be
// set that is said, and the store is used all the same.
TEST_F(DatabaseTest, TheFileIsExcludedFromBackup)
{
    class RefusingBackupMark : public platform::FileManager {
    public:
        platform::Result<void> setExcludedFromBackup(const std::string& path, bool) override
        {
            return platform::makeFileError(EIO, path, "set the backup mark of", platform::kFileNoSuchFileError, platform::kFileWriteUnknownError);
        }
    };
    const std::string path = ZVRADatabase::databasePathWithName(kName);
    {
        auto previous = platform::FileManager::setDefaultManagerForTesting(std::make_shared<RefusingBackupMark>());
        auto database = open();
        platform::FileManager::setDefaultManagerForTesting(previous);
        ASSERT_TRUE(database);
        EXPECT_TRUE(database->updateAppMetadata({3, 1.0, 2.0}).ok());
        monitor->drain();
        EXPECT_TRUE(log.contains("Failed to exclude database file from backup"));
    }
    auto database = open();
    ASSERT_TRUE(database);
    if (::setxattr(path.c_str(), "user.ze.probe", "1", 1, 0) != 0 && errno == ENOTSUP)
        GTEST_SKIP() << "the file system of " << path << " keeps no user extended attributes, where the mark is kept";
    EXPECT_TRUE(platform::FileManager::defaultManager()->isExcludedFromBackup(path));
}
