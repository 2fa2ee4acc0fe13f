#include "services/webanalytics/WATAnalyticsPropertiesStore.h"
#include "services/webanalytics/WATSqlStore.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/sqlite/SQLiteTransaction.h"

#include "tests/support/FileContents.h"
#include "tests/support/ScopedReadOnlyFolder.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::SQLiteDatabase;

class WATSqlStoreTest : public ::testing::Test {
protected:
    // A folder beneath the container's root, as a store's is: a mount over the root itself would
    // not reach the root the run holds.
    std::string folder() const { return container_.path() + "/Library"; }
    std::string path() const { return folder() + "/aux.sql"; }
    std::shared_ptr<WATSqlStore> makeStore() { return WATSqlStore::storeWithDatabaseName("aux.sql", folder()); }
    int opens() const { return *opens_; }

    platform::testing::TemporaryContainer container_;
    const bool folderMade_ = std::filesystem::create_directories(folder());
    std::shared_ptr<int> opens_ = std::make_shared<int>(0);
    std::shared_ptr<platform::NotificationCenter::Token> token_ = platform::NotificationCenter::defaultCenter().addObserver(
        WATSqlStore::kDidOpenDatabaseNotification, nullptr, nullptr, [opens = opens_](const platform::Notification&) { ++*opens; });
};

TEST_F(WATSqlStoreTest, RefusesEmptyNamesAndPaths)
{
    EXPECT_EQ(WATSqlStore::storeWithDatabaseName("", container_.path()), nullptr);
    EXPECT_EQ(WATSqlStore::storeWithDatabaseName("aux.sql", ""), nullptr);
    for (const char* name : {"properties", "_x1", "A_b"})
        EXPECT_TRUE(WATSqlStore::isPlainIdentifier(name)) << name;
    for (const char* name : {"", "1a", "a b", "x;DROP TABLE y", "a\"b", "t'"})
        EXPECT_FALSE(WATSqlStore::isPlainIdentifier(name)) << name;
}

TEST_F(WATSqlStoreTest, ExecutesCountsDropsAndCachesStatements)
{
    auto store = makeStore();
    EXPECT_EQ(opens(), 0); // nothing is opened before it is needed
    EXPECT_EQ(store->executeSql("CREATE TABLE t (a INTEGER)"), WATSqlStore::kDone);
    EXPECT_EQ(opens(), 1);
    EXPECT_EQ(store->executeSql(""), WATSqlStore::kOK);
    EXPECT_EQ(store->executeSql("INSERT INTO t VALUES (1)"), WATSqlStore::kDone);
    EXPECT_EQ(store->executeSql("SELECT a FROM t"), WATSqlStore::kRow);
    EXPECT_NE(store->executeSql("NOT SQL"), WATSqlStore::kDone);
    EXPECT_TRUE(store->tableExists("t"));
    EXPECT_FALSE(store->tableExists("missing"));
    EXPECT_EQ(store->rowCountForTableWithName("t"), 1u);
    {
        platform::ScopedLogCapture log;
        EXPECT_EQ(store->rowCountForTableWithName("missing"), 0u);
        EXPECT_TRUE(log.contains("Table does not exist: missing"));
        EXPECT_EQ(store->rowCountForTableWithName("t; DROP TABLE t"), 0u);
    }
    EXPECT_TRUE(store->tableExists("t")); // the name with SQL in it never reached the database
    EXPECT_TRUE(store->dropTableWithName("missing"));
    EXPECT_FALSE(store->dropTableWithName("t\" ; --"));

    const std::size_t before = store->database()->cachedStatementCount();
    ASSERT_TRUE(store->statementForQuery("SELECT a FROM t WHERE a = ?").ok());
    ASSERT_TRUE(store->statementForQuery("SELECT a FROM t WHERE a = ?").ok());
    EXPECT_EQ(store->database()->cachedStatementCount(), before + 1); // prepared once
    store->closeDatabase();
    EXPECT_EQ(store->database(), nullptr);
    EXPECT_TRUE(store->dropTableWithName("t"));
    EXPECT_FALSE(store->tableExists("t"));
}

TEST_F(WATSqlStoreTest, ADamagedFileIsReplacedAndAnnounced)
{
    {
        std::ofstream out(path(), std::ios::binary);
        out << std::string(8192, 'x'); // no database at all
    }
    auto store = makeStore();
    ASSERT_TRUE(store->ensureOpenDatabase());
    EXPECT_EQ(opens(), 1);
    EXPECT_EQ(store->executeSql("CREATE TABLE t (a)"), WATSqlStore::kDone);
    EXPECT_EQ(std::filesystem::status(path()).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(WATSqlStoreTest, AFileRemovedBehindTheStoreIsOpenedAfresh)
{
    auto store = makeStore();
    ASSERT_EQ(store->executeSql("CREATE TABLE t (a)"), WATSqlStore::kDone);
    ASSERT_TRUE(SQLiteDatabase::removeDatabaseFiles(path()).ok());
    ASSERT_TRUE(store->ensureOpenDatabase());
    EXPECT_EQ(opens(), 2);
    EXPECT_FALSE(store->tableExists("t"));
    EXPECT_TRUE(std::filesystem::exists(path()));
}

// A store whose folder cannot be written (a disk mounted read-only) stays closed; that is no fault
// of the file, so the file and what it holds are kept, nothing set aside, for the next launch.
TEST_F(WATSqlStoreTest, AFileThatCannotBeOpenedIsKeptForALaterAttempt)
{
    ASSERT_EQ(makeStore()->executeSql("CREATE TABLE t (a)"), WATSqlStore::kDone);
    *opens_ = 0;
    {
        platform::testing::ScopedReadOnlyFolder readOnly(folder());
        if (!readOnly.mounted())
            GTEST_SKIP() << readOnly.reason();
        auto store = makeStore();
        platform::ScopedLogCapture log;
        EXPECT_FALSE(store->ensureOpenDatabase());
        EXPECT_EQ(store->executeSql("CREATE TABLE u (a)"), WATSqlStore::kError);
        EXPECT_EQ(opens(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(platform::DamagedFiles::asidePath(path())));
    platform::SharedInstances::resetAll(); // the next launch tries again
    auto later = makeStore();
    ASSERT_TRUE(later->ensureOpenDatabase());
    EXPECT_TRUE(later->tableExists("t"));
}

class WATPropertiesStoreTest : public WATSqlStoreTest {
protected:
    std::shared_ptr<WATAnalyticsPropertiesStore> makeProperties()
    {
        return WATAnalyticsPropertiesStore::storeWithSqlStore(makeStore());
    }
    platform::ScopedManualClock clock_;
};

TEST_F(WATPropertiesStoreTest, StatementsReadAsTheTableIsLaidOut)
{
    EXPECT_EQ(WATAnalyticsPropertiesStore::propertiesTableSchemaSql(),
        "CREATE TABLE IF NOT EXISTS properties ('tid' TEXT PRIMARY KEY NOT NULL, 'cid' TEXT NOT NULL, 'hit_number' INTEGER NOT NULL, "
        "'last_modified_time_since_1970' REAL NOT NULL, 'checked_iad_campaign' INTEGER NOT NULL);");
    EXPECT_EQ(WATAnalyticsPropertiesStore::propertiesTableUpsertSql(),
        "INSERT OR REPLACE INTO properties (tid, cid, hit_number, last_modified_time_since_1970, checked_iad_campaign) VALUES (?, ?, ?, ?, "
        "?);");
}

TEST_F(WATPropertiesStoreTest, NumbersHitsPerTrackingIdAcrossReopens)
{
    auto properties = makeProperties();
    EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-1-1", "c1"), "0");
    EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-1-1", "c1"), "1");
    EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-2-1", "c1"), "0");
    EXPECT_EQ(properties->nextHitNumberForTrackingId("", "c1"), std::nullopt);
    EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-1-1", ""), std::nullopt);
    properties.reset();
    auto reopened = makeProperties();
    EXPECT_EQ(reopened->nextHitNumberForTrackingId("WA-1-1", "c1"), "2");
    EXPECT_EQ(reopened->trackerIdCount(), 2u);
}

// Numbers go to a write-ahead log, as hits do: a commit survives the process being killed without
// syncing the disk each time. Another connection holding the file's write lock past the busy time-out
// (another process numbering its hit) gets this call no number rather than one read unguarded, and
// the numbering goes on from the last number saved.
TEST_F(WATPropertiesStoreTest, NumbersAreTakenUnderTheFileWriteLockAndLoggedAhead)
{
    auto properties = makeProperties();
    EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-1-1", "c1"), "0");
    platform::Result<SQLiteDatabase> other = SQLiteDatabase::open(path());
    ASSERT_TRUE(other.ok());
    platform::Result<platform::SQLiteStatement> mode = other->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.ok());
    platform::Result<std::optional<std::string>> name = mode->mapFirstRow([](const platform::SQLiteStatement& row) { return row.columnText(0); });
    ASSERT_TRUE(name.ok());
    EXPECT_EQ(*name, std::optional<std::string>("wal"));
    {
        platform::Result<platform::SQLiteTransaction> holding = platform::SQLiteTransaction::begin(*other);
        ASSERT_TRUE(holding.ok());
        platform::ScopedLogCapture log;
        EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-1-1", "c1"), std::nullopt);
    }
    EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-1-1", "c1"), "1");
}

TEST_F(WATPropertiesStoreTest, ANewClientIdRestartsOnlyItsTrackingIdAndKeepsTheAttributionMark)
{
    auto properties = makeProperties();
    properties->nextHitNumberForTrackingId("WA-1-1", "c1");
    properties->nextHitNumberForTrackingId("WA-1-1", "c1");
    properties->nextHitNumberForTrackingId("WA-2-1", "c1");
    ASSERT_TRUE(properties->setCheckedIAdCampaignForTrackingId("WA-1-1"));
    EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-1-1", "c2"), "0");
    EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-2-1", "c1"), "1"); // the other property keeps counting
    EXPECT_FALSE(properties->setCheckedIAdCampaignForTrackingId("WA-1-1")); // still marked
    EXPECT_EQ(properties->propertyRecordForTrackingId("WA-1-1")->cid, "c2");
}

// The file's last writes wait in its write-ahead log: a log cut, zeroed or with bytes flipped is read
// as if they never were, and the number read back is one already handed out (and sent). With the
// last number handed out kept elsewhere (the hit store's mark), numbering goes on after it, and the
// store says so once.
TEST_F(WATPropertiesStoreTest, AFileThatLostItsLastWritesNeverNumbersBack)
{
    for (const platform::testing::DamageCase& damage : platform::testing::kDamageCases) {
        SCOPED_TRACE(damage.name);
        const std::string copy = container_.path() + "/copy";
        std::filesystem::remove_all(copy);
        std::filesystem::create_directory(copy);
        // Each case on a new install: no marks of the case before.
        ASSERT_TRUE(SQLiteDatabase::removeDatabaseFiles(path()).ok());
        std::filesystem::remove_all(platform::Container::libraryPath() + "/Marks");
        auto properties = makeProperties();
        std::optional<std::int64_t> lastHandedOut;
        for (int n = 0; n < 6; ++n) {
            ASSERT_EQ(properties->nextHitNumberForTrackingId("WA-1-1", "c1", lastHandedOut), std::to_string(n));
            lastHandedOut = n;
        }
        // The files as a process that ended without folding its log in leaves them.
        for (const char* suffix : {"", "-wal"})
            std::filesystem::copy_file(path() + suffix, copy + "/aux.sql" + suffix);
        ASSERT_GT(std::filesystem::file_size(copy + "/aux.sql-wal"), 0u);
        platform::testing::damageFile(copy + "/aux.sql-wal", damage.kind);

        platform::ScopedLogCapture log;
        auto damaged = WATAnalyticsPropertiesStore::storeWithSqlStore(WATSqlStore::storeWithDatabaseName("aux.sql", copy));
        const std::optional<WATAnalyticsPropertiesStore::Record> readBack = damaged->propertyRecordForTrackingId("WA-1-1");
        ASSERT_LT(readBack ? readBack->hitNumber : -1, *lastHandedOut) << "the damage took nothing the store had written";
        EXPECT_EQ(damaged->nextHitNumberForTrackingId("WA-1-1", "c1", lastHandedOut), "6");
        EXPECT_EQ(damaged->nextHitNumberForTrackingId("WA-1-1", "c1", 6), "7");
        EXPECT_EQ(damaged->nextHitNumberForTrackingId("WA-1-1", "c1", std::nullopt), "8") << "the store took the numbers on";
        // Another client's mark says nothing of this one's numbers.
        EXPECT_EQ(damaged->nextHitNumberForTrackingId("WA-2-1", "c1", std::nullopt), "0");
        const std::vector<std::string> said = log.lines();
        std::size_t lines = 0;
        for (const std::string& line : said)
            lines += line.find("went back") != std::string::npos;
        EXPECT_EQ(lines, 1u) << ::testing::PrintToString(said);
    }
}

// The numbering's file after two launches, each of which handed out three numbers, the second one
// killed (its numbers still in the write-ahead log), put back as each kind of damage leaves it and
// with no other record of the last number: its marks alone keep any number from going out twice,
// and the file says once that it went back. One that lost nothing says nothing.
TEST_F(WATPropertiesStoreTest, AFileThatWentBackNumbersOnAfterItsMarks)
{
    namespace fs = std::filesystem;
    enum class Put { Killed, WalCutToZero, CutToZero, OlderCopy };
    const std::pair<const char*, Put> cases[] = {
        {"undamaged", Put::Killed},
        {"its -wal cut to 0", Put::WalCutToZero},
        {"cut to 0", Put::CutToZero},
        {"the copy of the launch before put back", Put::OlderCopy},
    };
    const fs::path saved = container_.path() + "/saved";
    for (const auto& [name, put] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(saved);
        fs::create_directories(saved / "older");
        fs::create_directories(saved / "killed");
        ASSERT_TRUE(SQLiteDatabase::removeDatabaseFiles(path()).ok());
        fs::remove_all(platform::Container::libraryPath() + "/Marks");
        for (const char* launch : {"older", "killed"}) {
            auto properties = makeProperties();
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(properties->nextHitNumberForTrackingId("WA-1-1", "c1"));
            ASSERT_TRUE(properties->nextHitNumberForTrackingId("WA-2-1", "c1"));
            for (const char* suffix : {"", "-wal"})
                fs::copy_file(path() + suffix, saved / launch / (std::string("aux.sql") + suffix));
        }
        platform::SharedInstances::resetAll();
        ASSERT_TRUE(SQLiteDatabase::removeDatabaseFiles(path()).ok());
        const fs::path from = saved / (put == Put::OlderCopy ? "older" : "killed");
        if (put == Put::CutToZero) {
            std::ofstream(path()).flush();
        } else {
            for (const char* suffix : {"", "-wal"})
                fs::copy_file(from / (std::string("aux.sql") + suffix), path() + suffix);
            if (put == Put::WalCutToZero)
                fs::resize_file(path() + "-wal", 0);
        }

        platform::ScopedLogCapture log;
        auto properties = makeProperties();
        EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-1-1", "c1"), "6");
        EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-1-1", "c1"), "7");
        EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-2-1", "c1"), "2");
        // Another client's numbering starts anew, as it always has.
        EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-3-1", "c2"), "0");
        std::vector<std::string> wentBack;
        for (const std::string& line : log.lines())
            if (line.find("went back") != std::string::npos)
                wentBack.push_back(line);
        if (put == Put::Killed) {
            EXPECT_EQ(log.lines(), std::vector<std::string>{});
        } else {
            ASSERT_EQ(wentBack.size(), 1u) << ::testing::PrintToString(log.lines());
            EXPECT_NE(wentBack[0].find(path() + " is damaged or an older copy (it is behind the hit numbers it handed out): "), std::string::npos)
                << wentBack[0];
            EXPECT_NE(wentBack[0].find("numbering goes on from 6"), std::string::npos) << wentBack[0];
        }
    }
}

// An intact file set aside because a companion is no file of its own is read whole: its line says
// what was recovered and nothing of a loss, and the numbering goes on.
TEST_F(WATPropertiesStoreTest, AnIntactFileSetAsideForABadCompanionIsNotSaidToHaveLostAnything)
{
    {
        auto properties = makeProperties();
        EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-1-1", "c1"), "0");
        EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-2-1", "c1"), "0");
    }
    platform::SharedInstances::resetAll();
    std::filesystem::remove(path() + "-wal");
    ASSERT_EQ(::mkfifo((path() + "-wal").c_str(), 0600), 0);
    platform::ScopedLogCapture log;
    auto reopened = makeProperties();
    EXPECT_EQ(reopened->nextHitNumberForTrackingId("WA-1-1", "c1"), "1");
    std::vector<std::string> naming;
    for (const std::string& line : log.lines())
        if (line.find(path()) != std::string::npos)
            naming.push_back(line);
    ASSERT_EQ(naming.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_NE(naming[0].find("its -wal companion"), std::string::npos) << naming[0];
    EXPECT_NE(naming[0].find("the hit numbers of 2 properties were recovered; it is kept as"), std::string::npos) << naming[0];
    EXPECT_EQ(naming[0].find("lost"), std::string::npos) << naming[0];
}

TEST_F(WATPropertiesStoreTest, NumberingStopsAtTheLargestNumber)
{
    auto properties = makeProperties();
    WATAnalyticsPropertiesStore::Record record{"WA-1-1", "c1", WATAnalyticsPropertiesStore::kMaxHitNumber, 0, false};
    ASSERT_TRUE(properties->upsertPropertyRecord(record));
    EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-1-1", "c1"), std::nullopt);
    EXPECT_EQ(properties->propertyRecordForTrackingId("WA-1-1")->hitNumber, WATAnalyticsPropertiesStore::kMaxHitNumber);
    record.hitNumber = -4;
    ASSERT_TRUE(properties->upsertPropertyRecord(record));
    EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-1-1", "c1"), std::nullopt);
}

TEST_F(WATPropertiesStoreTest, AFullTableKeepsNumberingAndMakesRoomForNewIds)
{
    auto properties = makeProperties();
    {
        // Fill the table directly, oldest written first.
        ASSERT_TRUE(properties->sqlStore()->ensureOpenDatabase());
        SQLiteDatabase& db = *properties->sqlStore()->database();
        auto transaction = platform::SQLiteTransaction::begin(db);
        ASSERT_TRUE(transaction.ok());
        for (int i = 0; i < 1000; ++i) {
            auto insert = db.cached(WATAnalyticsPropertiesStore::propertiesTableUpsertSql());
            ASSERT_TRUE(insert.ok());
            ASSERT_TRUE(insert->bind(1, "WA-" + std::to_string(i) + "-1").bind(2, "c").bind(3, 5).bind(4, 1000.0 + i).bind(5, 0).run().ok());
        }
        ASSERT_TRUE(transaction->commit().ok());
    }
    EXPECT_TRUE(properties->isPropertiesTableFull());
    EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-500-1", "c"), "6"); // an existing id still counts
    platform::ScopedLogCapture log;
    EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-new-1", "c"), "0");
    EXPECT_TRUE(log.contains("Reached properties storage limit"));
    EXPECT_EQ(properties->trackerIdCount(), 1000u);
    EXPECT_FALSE(properties->propertyRecordForTrackingId("WA-0-1")); // the least recently written one went
    EXPECT_TRUE(properties->propertyRecordForTrackingId("WA-1-1"));
}

TEST_F(WATPropertiesStoreTest, ATableMissingAColumnIsRebuiltAtTheNextOpen)
{
    {
        auto db = SQLiteDatabase::open(path());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db->exec("CREATE TABLE properties (tid TEXT PRIMARY KEY, cid TEXT, hit_number INTEGER, last_modified_time_since_1970 REAL);"
                             "INSERT INTO properties VALUES ('WA-1-1', 'c1', 7, 0);")
                        .ok());
    }
    auto properties = makeProperties();
    EXPECT_EQ(properties->nextHitNumberForTrackingId("WA-1-1", "c1"), "0");
    auto columns = properties->sqlStore()->database()->columnNames("properties");
    ASSERT_TRUE(columns.ok());
    EXPECT_EQ(columns->size(), 5u);
}

TEST_F(WATPropertiesStoreTest, TheAttributionMarkIsSetOnce)
{
    auto properties = makeProperties();
    platform::ScopedLogCapture log;
    EXPECT_FALSE(properties->setCheckedIAdCampaignForTrackingId("WA-1-1"));
    EXPECT_TRUE(log.contains("Attempted to set iAd flag for tracking ID with no record"));
    properties->nextHitNumberForTrackingId("WA-1-1", "c1");
    EXPECT_TRUE(properties->setCheckedIAdCampaignForTrackingId("WA-1-1"));
    EXPECT_FALSE(properties->setCheckedIAdCampaignForTrackingId("WA-1-1"));
    EXPECT_TRUE(properties->clearPropertiesTable());
    EXPECT_EQ(properties->trackerIdCount(), 0u);
}

} // namespace
