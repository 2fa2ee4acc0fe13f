/*
 * Tests a SQLite store on real files: how it opens, what it does with damaged or busy files, and
 * how it validates tables, moves records, caches statements, runs transactions and reports errors.
 * The tests share a fixture that gives each one its path, log capture and monitor. Most start from
 * openWithTable, change the store and read the outcome back through its own queries. Where valueOr
 * is used, its fallback differs from the expected value, so a failed call cannot pass for a right
 * answer.
 */
#include "services/measurement/store/ZVRASqliteStore.h"

#include "platform/core/Log.h"
#include "platform/sqlite/SQLiteTransaction.h"
#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using platform::Value;

namespace {

using platform::testing::writeFile;

class SqliteStoreTest : public ::testing::Test {
protected:
    SqliteStoreTest()
    {
        ZVRAMonitor::Environment environment;
        environment.arguments = std::vector<std::string>{};
        environment.userDefaults = platform::UserDefaults::initWithSuiteName("org.zeweather.measurement.test");
        monitor = std::make_shared<ZVRAMonitor>(6, std::make_shared<ZVRAASLLogger>(), 3404, environment);
        ZVRAMonitor::setCurrent(monitor);
    }
    // Runs before the members are destroyed, so the monitor is no longer the current one when the
    // fixture lets go of it.
    ~SqliteStoreTest() override { ZVRAMonitor::setCurrent(nullptr); }

    bool logged(std::string_view text)
    {
        // Drain first: a message still waiting in the monitor would not be in the capture yet.
        monitor->drain();
        return log.contains(text);
    }

    // Uses EXPECT because the ASSERT macros return void and do not compile in a function that
    // returns a store. The primary key on name is what makes a second upsert of a name a
    // replacement, and a BLOB column converts nothing, so numbers and text keep their types in
    // value.
    std::unique_ptr<ZVRASqliteStore> openWithTable()
    {
        auto store = ZVRASqliteStore::initWithDatabasePath(path);
        EXPECT_TRUE(store);
        EXPECT_TRUE(store->executeSQL("CREATE TABLE t (name TEXT NOT NULL PRIMARY KEY, value BLOB, n INTEGER);").ok());
        return store;
    }

    // Must stay declared before path, whose initializer calls container.path().
    platform::testing::TemporaryContainer container;
    std::string path = container.path() + "/Measurement/store.sql";
    platform::ScopedLogCapture log;
    std::shared_ptr<ZVRAMonitor> monitor;
};

} // namespace

TEST_F(SqliteStoreTest, OpensAFreshFileInANewFolder)
{
    auto store = ZVRASqliteStore::initWithDatabasePath(path);
    ASSERT_TRUE(store);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(ZVRASqliteStore::initWithDatabasePath(""), nullptr);
}

TEST_F(SqliteStoreTest, DamagedFileIsReplacedWithItsCompanions)
{
    // These bytes lack the SQLite file header, so the file cannot be read as a database.
    writeFile(path, std::string(4096, 'x'));
    writeFile(path + "-journal", "stale journal");
    // Nine bytes, which the size check below relies on: a write-ahead log is either empty or at
    // least its 32-byte header long, so a file of nine bytes could only be this one.
    writeFile(path + "-wal", "stale wal");
    auto store = ZVRASqliteStore::initWithDatabasePath(path);
    ASSERT_TRUE(store);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    // The open store keeps a write-ahead log of its own, never the stale one.
    EXPECT_TRUE(!std::filesystem::exists(path + "-wal") || std::filesystem::file_size(path + "-wal") != std::string("stale wal").size());
    EXPECT_EQ(store->tableExists("t").valueOr(true), false);
}

TEST_F(SqliteStoreTest, BusyFileIsKeptNotDeleted)
{
    {
        auto store = openWithTable();
        ASSERT_TRUE(store->upsertRecord({{"name", "kept"}}, "t").ok());
    }
    // Another connection holds the write lock: in the write-ahead log the store still opens and
    // reads what was committed; the file is not taken for damaged.
    auto other = platform::SQLiteDatabase::open(path);
    ASSERT_TRUE(other.ok());
    // In write-ahead logging an exclusive transaction keeps out other writers but not readers, so
    // the store can still count rows while this one is open.
    ASSERT_TRUE(other->exec("BEGIN EXCLUSIVE; INSERT INTO t (name) VALUES ('pending');").ok());
    {
        auto during = ZVRASqliteStore::initWithDatabasePath(path);
        ASSERT_TRUE(during);
        // One row, not two: 'pending' is uncommitted and visible only to its own connection.
        EXPECT_EQ(during->rowCountForTable("t").valueOr(-1), 1);
    }
    ASSERT_TRUE(other->exec("ROLLBACK;").ok());
    other->close();

    auto reopened = ZVRASqliteStore::initWithDatabasePath(path);
    ASSERT_TRUE(reopened);
    // Had the busy file been replaced, table t would be gone and the count would fall back to -1.
    EXPECT_EQ(reopened->rowCountForTable("t").valueOr(-1), 1);
}

TEST_F(SqliteStoreTest, TableValidation)
{
    auto store = openWithTable();
    ASSERT_TRUE(store->executeSQL("CREATE TABLE loose (a TEXT NOT NULL, extra INTEGER);").ok());
    ASSERT_TRUE(store->executeSQL("CREATE TABLE strict (a TEXT NOT NULL, extra INTEGER NOT NULL);").ok());

    // An unknown column is tolerated if it may be null, as an insert that leaves it out still
    // works. In "strict" the same column is NOT NULL without a default, so such an insert would
    // fail and the table is refused.
    EXPECT_EQ(store->validateTable("loose", {"a"}, {}).valueOr(false), true);
    platform::Result<bool> strict = store->validateTable("strict", {"a"}, {});
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error().localizedDescription(), "Table contains unknown non-optional columns");
    platform::Result<bool> missing = store->validateTable("loose", {"a", "b"}, {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), 2);

    // An add-on column is added when missing, and only then.
    EXPECT_EQ(store->validateTable("t", {"name", "value", "n"}, {{"day", "ALTER TABLE t ADD COLUMN day INTEGER"}}).valueOr(false), true);
    EXPECT_EQ(store->columnsForTable("t").valueOr({}), (std::vector<std::string>{"name", "value", "n", "day"}));
    // SQLite reports an error when a column is added twice, so success here shows that the
    // statement was skipped.
    EXPECT_EQ(store->validateTable("t", {"name", "value", "n"}, {{"day", "ALTER TABLE t ADD COLUMN day INTEGER"}}).valueOr(false), true);

    EXPECT_EQ(store->ensureTable("fresh", "CREATE TABLE IF NOT EXISTS fresh ( x INTEGER NOT NULL);", {"x"}, {}).valueOr(false), true);
}

TEST_F(SqliteStoreTest, RecordsRoundTripWithTheirTypes)
{
    auto store = openWithTable();
    ASSERT_TRUE(store->upsertRecord({{"name", "a"}, {"value", platform::Data{1, 2}}, {"n", std::int64_t(3)}}, "t").ok());
    ASSERT_TRUE(store->upsertRecord({{"name", "b"}, {"value", 2.5}}, "t").ok());
    ASSERT_TRUE(store->upsertRecord({{"name", "a"}, {"value", "text"}, {"n", std::int64_t(4)}}, "t").ok()); // replaces
    auto records = store->recordsForQuery("SELECT name, value, n FROM t ORDER BY name", {});
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ(*(*records)[0].find("value"), Value("text"));
    EXPECT_EQ(*(*records)[0].find("n"), Value(std::int64_t(4)));
    EXPECT_EQ(*(*records)[1].find("value"), Value(2.5));
    // Record b was stored without n, and the query still returns an entry for it, holding null.
    EXPECT_TRUE((*records)[1].find("n")->isNull());

    ASSERT_TRUE(store->updateRecord({{"n", std::int64_t(9)}}, "t", "name", "b").ok());
    EXPECT_EQ(store->rowCountForTable("t", "n", std::int64_t(9)).valueOr(0), 1);
    // Only b goes: its n was just set to 9, while a has 4, which is not above 5. That leaves a for
    // the next delete.
    EXPECT_EQ(store->deleteRecords("t", "n > ?", {std::int64_t(5)}).valueOr(0), 1);
    ASSERT_TRUE(store->deleteRecord("t", "name", "a").ok());
    EXPECT_EQ(store->rowCountForTable("t").valueOr(-1), 0);
}

TEST_F(SqliteStoreTest, RefusesWhatItCannotRunSafely)
{
    auto store = openWithTable();
    // One refused call: its label, its outcome, and the expected description, or nullptr where
    // only the error domain is checked.
    struct Case {
        const char* what;
        platform::Result<void> result;
        const char* description;
    };
    // Drops the value type, so that calls returning records or counts fit the same table as those
    // returning nothing.
    auto status = [](auto result) { return result.ok() ? platform::Result<void>() : platform::Result<void>(result.error()); };
    const Case cases[] = {
        {"array value", store->upsertRecord({{"name", "a"}, {"value", platform::Array{}}}, "t"), "Record has value of unexpected type"},
        {"empty record", store->upsertRecord({}, "t"), "Received empty record for upsert"},
        {"parameters without values", status(store->recordsForQuery("SELECT * FROM t WHERE name = ?", {})), "Received empty parameters"},
        {"not a select", status(store->recordsForQuery("DELETE FROM t", {})), "Received invalid select query"},
        {"two statements", store->executeSQL("DELETE FROM t; DELETE FROM t;"), nullptr},
        {"empty condition", status(store->deleteRecords("t", "", {})), "Received empty condition for delete record"},
    };
    for (const Case& c : cases) {
        // Stops here on a success, which has no error for the checks below to read.
        ASSERT_FALSE(c.result.ok()) << c.what;
        if (c.description) {
            EXPECT_EQ(c.result.error().localizedDescription(), c.description) << c.what;
        }
        EXPECT_EQ(c.result.error().domain(), kZVRAErrorDomain) << c.what;
    }
    EXPECT_TRUE(logged("Record has value of unexpected type"));
}

TEST_F(SqliteStoreTest, StatementCacheKeepsOnlyReusableQueries)
{
    auto store = openWithTable();
    // Taken after the table is made, so that statements cached until then do not count.
    std::size_t before = store->database().cachedStatementCount();
    // The value is written into the condition, so this text is of little use for another name and
    // is not cached.
    ASSERT_TRUE(store->recordsForQuery("SELECT * FROM t where name = 'x'", {}).ok());
    EXPECT_EQ(store->database().cachedStatementCount(), before);
    ASSERT_TRUE(store->recordsForQuery("SELECT * FROM t WHERE name = ?", {"x"}).ok());
    ASSERT_TRUE(store->recordsForQuery("SELECT * FROM t WHERE name = ?", {"y"}).ok());
    ASSERT_TRUE(store->recordsForQuery("SELECT * FROM t", {}).ok());
    // Two more, not three: the queries for "x" and "y" have the same text and share one statement,
    // and the query without a condition adds the other.
    EXPECT_EQ(store->database().cachedStatementCount(), before + 2);
}

TEST_F(SqliteStoreTest, FilterAndNumbers)
{
    auto store = openWithTable();
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(store->upsertRecord({{"name", name}}, "t").ok());
    // The filter is told how many records were accepted so far. It sees 0 for a, 1 for b and 2 for
    // c, so c is left out.
    auto two = store->recordsForQuery("SELECT name FROM t ORDER BY name", {}, [](std::size_t accepted, const ZVRARecord&) { return accepted < 2; });
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(two->size(), 2u);
    auto none = store->recordsForQuery("SELECT name FROM t", {}, [](std::size_t, const ZVRARecord&) { return false; });
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(logged("Database contains records that were all filtered out"));

    ASSERT_TRUE(store->deleteAllRecords("t").ok());
    // MAX over no rows still yields one row holding NULL, which comes back as a null value and not
    // as an error.
    auto max = store->numberForQuery("SELECT MAX(n) FROM t");
    ASSERT_TRUE(max.ok());
    EXPECT_TRUE(max->isNull());
    auto text = store->numberForQuery("SELECT 'x'");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().localizedDescription(), "Found result that was not numeric");
}

TEST_F(SqliteStoreTest, TransactionCommitsOnlyOnYes)
{
    auto store = openWithTable();
    // The upsert itself succeeds and only the block's answer is false, so the count of 0 below can
    // come only from the rollback.
    EXPECT_FALSE(store->performTransaction([&] { return store->upsertRecord({{"name", "gone"}}, "t").ok() && false; }));
    EXPECT_TRUE(logged("<RUZOzodidavo/ERROR> Transaction failed"));
    EXPECT_EQ(store->rowCountForTable("t").valueOr(-1), 0);
    EXPECT_TRUE(store->performTransaction([&] { return store->upsertRecord({{"name", "kept"}}, "t").ok(); }));
    EXPECT_EQ(store->rowCountForTable("t").valueOr(-1), 1);
}

TEST_F(SqliteStoreTest, MonitorContextOfFailures)
{
    // The three results match the whole part of the base-10 logarithm of the free MiB: 5120 gives
    // 3, 1 gives 0, and less than one MiB gives -1.
    EXPECT_EQ(ZVRASqliteStore::freeSpaceClass(5ULL << 30), 3); // 5 GiB = 5120 MiB
    EXPECT_EQ(ZVRASqliteStore::freeSpaceClass(1 << 20), 0);
    EXPECT_EQ(ZVRASqliteStore::freeSpaceClass((1 << 20) - 1), -1);
    auto store = openWithTable();
    std::string context = store->monitorContextForDatabaseOperation("delete record", 10);
    // Searching backwards from position 0 finds the text only at the very start, so this compares
    // the prefix and leaves the rest of the context open.
    EXPECT_EQ(context.rfind("delete record,10,A,", 0), 0u) << context;
    EXPECT_EQ(store->monitorContextForDatabaseOperation("", 1).rfind("Unknown operation,1,A,", 0), 0u);

    // A failing statement carries code 3 and its context.
    ASSERT_TRUE(store->executeSQL("CREATE TABLE u (x INTEGER NOT NULL);").ok());
    auto failed = store->upsertRecord({{"x", Value()}}, "u");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code(), 3);
    // 1299 is SQLite's extended code for a NOT NULL violation, 19 + 5 * 256; the plain constraint
    // code would be 19.
    EXPECT_EQ(zvra_monitorContext(failed.error()).rfind("upsert record,1299,A,", 0), 0u) << zvra_monitorContext(failed.error());
}
