#include "platform/sqlite/SQLiteDatabase.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/sqlite/SQLiteTransaction.h"
#include "tests/support/LockHolder.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace platform {

using platform::testing::readFile;
using platform::testing::writeFile;
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryContainer;

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

std::int64_t count(SQLiteDatabase& db, const std::string& table)
{
    SQLiteStatement statement = db.prepare("SELECT count(*) FROM " + table).value();
    return statement.mapFirstRow([](const SQLiteStatement& s) { return s.columnInt64(0); }).value().value();
}

class SQLiteDatabaseTest : public ::testing::Test {
protected:
    SQLiteDatabase open(SQLiteOpenMode mode = SQLiteOpenMode::Create,
        std::optional<std::chrono::milliseconds> busyTimeout = std::nullopt)
    {
        Result<SQLiteDatabase> db = SQLiteDatabase::open(path_, mode, busyTimeout);
        EXPECT_TRUE(db.ok()) << db.error().description();
        return db.ok() ? std::move(db).value() : SQLiteDatabase();
    }

    TemporaryContainer container_;
    std::string folder_ = container_.path() + "/Library/Store";
    std::string path_ = folder_ + "/store.sqlite";
};

TEST_F(SQLiteDatabaseTest, CreatesThePrivateFileAndFolderAndItsJournalAlike)
{
    ::umask(022);
    SQLiteDatabase db = open();
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(path_), 0600u);
    ASSERT_TRUE(db.exec("CREATE TABLE t (v)").ok());
    SQLiteTransaction transaction = SQLiteTransaction::begin(db).value();
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)").ok());
    // The rollback journal exists while the transaction writes; it must be as private as the file.
    ASSERT_TRUE(fs::exists(path_ + "-journal"));
    EXPECT_EQ(modeOf(path_ + "-journal"), 0600u);
    ASSERT_TRUE(transaction.commit().ok());
}

TEST_F(SQLiteDatabaseTest, OpenModesKeepToWhatTheyAllow)
{
    Result<SQLiteDatabase> missing = SQLiteDatabase::open(path_, SQLiteOpenMode::ReadWrite);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code() & 0xff, SQLITE_CANTOPEN);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_FALSE(SQLiteDatabase::open(path_, SQLiteOpenMode::ReadOnly).ok());

    {
        SQLiteDatabase db = open();
        ASSERT_TRUE(db.exec("CREATE TABLE t (v); INSERT INTO t VALUES (1);").ok());
    }
    SQLiteDatabase readOnly = open(SQLiteOpenMode::ReadOnly);
    EXPECT_EQ(count(readOnly, "t"), 1);
    Result<void> write = readOnly.exec("INSERT INTO t VALUES (2)");
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error().code() & 0xff, SQLITE_READONLY);
    EXPECT_FALSE(isCorruption(write.error()));

    SQLiteDatabase readWrite = open(SQLiteOpenMode::ReadWrite);
    EXPECT_TRUE(readWrite.exec("INSERT INTO t VALUES (2)").ok());
}

// A container lying deeper than the 512 bytes SQLite's unix layer takes for a name still keeps its
// databases: SQLite is given a short name for a file beneath the root, which the gate reaches from
// the root held. Before, every database of a container past about 430 characters failed to open.
// Where a name SQLite would be given is too long all the same (a file outside the container, or
// one far below the root), the open says so, naming the limit.
TEST(SQLiteLongPathTest, AContainerOfAnyDepthKeepsItsDatabasesAndALimitThatRemainsIsSaid)
{
    TemporaryContainer outer;
    const std::string deep = outer.path() + "/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(200, 'f')
        + "/" + std::string(200, 'g') + "/" + std::string(200, 'h');
    ASSERT_TRUE(fs::create_directories(deep));
    platform::testing::ScopedEnvironmentVariable container("ZE_CONTAINER", deep);
    for (const SQLiteJournalMode journal : {SQLiteJournalMode::Rollback, SQLiteJournalMode::WriteAheadLog}) {
        const std::string path = deep + "/Application/Library/store-" + std::to_string(static_cast<int>(journal)) + ".sqlite";
        SCOPED_TRACE(path.size());
        {
            Result<SQLiteDatabase> db = SQLiteDatabase::openStore(path, {.journalMode = journal,
                .integrityCheck = SQLiteIntegrityCheck::Quick,
                .setUp = [](SQLiteDatabase& d) { return d.exec("CREATE TABLE IF NOT EXISTS t (v)"); }});
            ASSERT_TRUE(db) << db.error().description();
            SQLiteTransaction transaction = SQLiteTransaction::begin(*db).value();
            ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)").ok());
            ASSERT_TRUE(transaction.commit().ok());
        }
        Result<SQLiteDatabase> again = SQLiteDatabase::open(path, SQLiteOpenMode::ReadWrite);
        ASSERT_TRUE(again) << again.error().description();
        EXPECT_EQ(count(*again, "t"), 1);
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_TRUE(SQLiteDatabase::removeDatabaseFiles(path).ok());
        EXPECT_FALSE(fs::exists(path));
    }

    const std::string farBelow = deep + "/Application/" + std::string(200, 'i') + "/" + std::string(200, 'j') + "/" + std::string(200, 'k') + ".sqlite";
    const std::string outside = outer.path() + "/" + std::string(200, 'l') + "/" + std::string(200, 'm') + "/" + std::string(200, 'n') + ".sqlite";
    for (const std::string& tooLong : {farBelow, outside}) {
        Result<SQLiteDatabase> refused = SQLiteDatabase::open(tooLong);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), SQLITE_CANTOPEN);
        EXPECT_EQ(refused.error().localizedDescription(), "its path is longer than the 511 bytes the database library takes");
    }
}

// A symbolic link planted where the store is to be made is refused, whether it names an existing
// file (which must stay as it was) or none yet (which must not be made).
TEST_F(SQLiteDatabaseTest, CreatingDoesNotFollowALinkAtThePath)
{
    ASSERT_TRUE(fs::create_directories(folder_));
    const std::string victim = container_.path() + "/victim.txt";
    const std::string absent = container_.path() + "/absent.sqlite";
    writeFile(victim, "kept");
    for (const std::string& target : {victim, absent}) {
        SCOPED_TRACE(target);
        fs::remove(path_);
        fs::create_symlink(target, path_);
        Result<SQLiteDatabase> db = SQLiteDatabase::open(path_, SQLiteOpenMode::Create);
        EXPECT_FALSE(db.ok());
    }
    EXPECT_EQ(fs::file_size(victim), 4u);
    EXPECT_FALSE(fs::exists(absent));
}

TEST_F(SQLiteDatabaseTest, OpeningDoesNotFollowALinkToADatabaseElsewhere)
{
    ASSERT_TRUE(fs::create_directories(folder_));
    const std::string elsewhere = container_.path() + "/elsewhere.sqlite";
    {
        SQLiteDatabase other = SQLiteDatabase::open(elsewhere).value();
        ASSERT_TRUE(other.exec("CREATE TABLE secrets (value TEXT); INSERT INTO secrets VALUES ('kept');").ok());
    }
    const std::string before = readFile(elsewhere);
    fs::create_symlink(elsewhere, path_);
    for (SQLiteOpenMode mode : {SQLiteOpenMode::ReadOnly, SQLiteOpenMode::ReadWrite, SQLiteOpenMode::Create}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Result<SQLiteDatabase> db = SQLiteDatabase::open(path_, mode);
        ASSERT_FALSE(db.ok());
        // No database of the store's: a store sets it aside and starts afresh.
        EXPECT_TRUE(isCorruption(db.error())) << db.error().description();
        EXPECT_EQ(db.error().localizedDescription(), "it is a symbolic link, not a regular file");
    }
    EXPECT_EQ(readFile(elsewhere), before);
    // The folder holding the store may itself be reached through a link.
    const std::string linkedFolder = container_.path() + "/linked";
    fs::create_directory_symlink(folder_, linkedFolder);
    fs::remove(path_);
    EXPECT_TRUE(SQLiteDatabase::open(linkedFolder + "/store.sqlite").ok());
}

TEST_F(SQLiteDatabaseTest, AFileThatIsNoDatabaseFailsOpenAsCorruption)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"text", std::string(4096, 'x')},
        {"a short header", "SQLite format 3"},
        {"zeros", std::string(8192, '\0') + "tail"},
    };
    fs::create_directories(folder_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path_, c.bytes);
        Result<SQLiteDatabase> db = SQLiteDatabase::open(path_);
        ASSERT_FALSE(db.ok());
        EXPECT_TRUE(isCorruption(db.error())) << db.error().description();
        EXPECT_FALSE(isBusy(db.error()));
    }
}

TEST_F(SQLiteDatabaseTest, DamagedPagesFailTheIntegrityCheckAsCorruption)
{
    {
        SQLiteDatabase db = open();
        ASSERT_TRUE(db.exec("CREATE TABLE t (v TEXT); CREATE INDEX t_v ON t (v);"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                            " INSERT INTO t SELECT printf('row %d with some padding', i) FROM n;").ok());
    }
    // Overwrite the middle of the file (table and index pages), leaving the header and schema intact.
    {
        std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(3 * 4096);
        std::string garbage(3 * 4096, '\x5a');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    SQLiteDatabase db = open();
    for (SQLiteIntegrityCheck check : {SQLiteIntegrityCheck::Quick, SQLiteIntegrityCheck::Full}) {
        Result<void> verdict = db.checkIntegrity(check);
        ASSERT_FALSE(verdict.ok());
        EXPECT_TRUE(isCorruption(verdict.error())) << verdict.error().description();
    }
}

TEST_F(SQLiteDatabaseTest, RemoveDatabaseFilesTakesTheCompanionsAndNothingElse)
{
    fs::create_directories(folder_);
    for (const char* suffix : {"", "-journal", "-wal", "-shm", "-other", ".bak"})
        writeFile(path_ + suffix, "x");
    ASSERT_TRUE(SQLiteDatabase::removeDatabaseFiles(path_).ok());
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        EXPECT_FALSE(fs::exists(path_ + suffix)) << suffix;
    EXPECT_TRUE(fs::exists(path_ + "-other"));
    EXPECT_TRUE(fs::exists(path_ + ".bak"));
    // Nothing left to remove is no error.
    EXPECT_TRUE(SQLiteDatabase::removeDatabaseFiles(path_).ok());
}

TEST_F(SQLiteDatabaseTest, RemovedWalStoreOpensEmpty)
{
    {
        SQLiteDatabase db = open();
        ASSERT_TRUE(db.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1);").ok());
        ASSERT_TRUE(fs::exists(path_ + "-wal"));
    }
    ASSERT_TRUE(SQLiteDatabase::removeDatabaseFiles(path_).ok());
    SQLiteDatabase db = open();
    EXPECT_FALSE(db.tableExists("t").value());
}

TEST_F(SQLiteDatabaseTest, SchemaFactsForUpgradingOlderFiles)
{
    {
        SQLiteDatabase db = open();
        EXPECT_EQ(db.userVersion().value(), 0);
        ASSERT_TRUE(db.exec("CREATE TABLE events (name TEXT NOT NULL, count INTEGER)").ok());
        ASSERT_TRUE(db.setUserVersion(3).ok());
    }
    SQLiteDatabase db = open();
    EXPECT_EQ(db.userVersion().value(), 3);
    EXPECT_TRUE(db.tableExists("events").value());
    EXPECT_FALSE(db.tableExists("missing").value());
    // A name with SQL in it is only ever a name.
    EXPECT_FALSE(db.tableExists("events' OR '1'='1").value());
    EXPECT_EQ(db.columnNames("events").value(), (std::vector<std::string>{"name", "count"}));
    ASSERT_TRUE(db.exec("ALTER TABLE events ADD COLUMN is_realtime INTEGER").ok());
    EXPECT_EQ(db.columnNames("events").value(), (std::vector<std::string>{"name", "count", "is_realtime"}));
    EXPECT_TRUE(db.columnNames("missing").value().empty());
    EXPECT_TRUE(db.checkIntegrity().ok());
}

TEST_F(SQLiteDatabaseTest, RowIdsAndChangeCounts)
{
    SQLiteDatabase db = open();
    ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v)").ok());
    EXPECT_EQ(db.lastInsertRowId(), 0);
    ASSERT_TRUE(db.exec("INSERT INTO t (v) VALUES (1), (2), (3)").ok());
    EXPECT_EQ(db.lastInsertRowId(), 3);
    EXPECT_EQ(db.changes(), 3);
    ASSERT_TRUE(db.exec("DELETE FROM t WHERE id < 3").ok());
    EXPECT_EQ(db.changes(), 2);
}

TEST_F(SQLiteDatabaseTest, ConstraintViolationsAreTheirOwnKind)
{
    SQLiteDatabase db = open();
    ASSERT_TRUE(db.exec("CREATE TABLE t (name TEXT NOT NULL PRIMARY KEY, n INTEGER CHECK (n >= 0))").ok());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('a', 1)").ok());
    struct Case {
        const char* sql;
        int code;
    };
    const Case cases[] = {
        {"INSERT INTO t VALUES ('a', 2)", SQLITE_CONSTRAINT_PRIMARYKEY},
        {"INSERT INTO t VALUES (NULL, 2)", SQLITE_CONSTRAINT_NOTNULL},
        {"INSERT INTO t VALUES ('b', -1)", SQLITE_CONSTRAINT_CHECK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Result<void> result = db.prepare(c.sql).value().run();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code(), c.code);
        EXPECT_TRUE(isConstraintViolation(result.error()));
        EXPECT_FALSE(isCorruption(result.error()) || isBusy(result.error()) || isFull(result.error()));
    }
    EXPECT_EQ(count(db, "t"), 1);
}

TEST_F(SQLiteDatabaseTest, ACachedStatementIsPreparedOnceAndLentClean)
{
    SQLiteDatabase db = open();
    ASSERT_TRUE(db.exec("CREATE TABLE t (v)").ok());
    for (int i = 0; i < 5; ++i) {
        SQLiteStatement insert = db.cached("INSERT INTO t (v) VALUES (?)").value();
        ASSERT_TRUE(insert.bind(1, i).run().ok());
    }
    EXPECT_EQ(db.cachedStatementCount(), 1u);
    // The binding of the last use is gone: an unbound parameter is NULL.
    ASSERT_TRUE(db.cached("INSERT INTO t (v) VALUES (?)").value().run().ok());
    EXPECT_EQ(count(db, "t WHERE v IS NULL"), 1);
    EXPECT_EQ(db.cachedStatementCount(), 1u);
}

TEST_F(SQLiteDatabaseTest, NestedUsesOfOneCachedTextGetSeparateStatements)
{
    SQLiteDatabase db = open();
    ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);").ok());
    const std::string sql = "SELECT v FROM t WHERE v >= ? ORDER BY v";
    SQLiteStatement outer = db.cached(sql).value();
    outer.bind(1, 1);
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    while (outer.step().value()) {
        SQLiteStatement inner = db.cached(sql).value();
        inner.bind(1, 3);
        ASSERT_TRUE(inner.step().value());
        pairs.emplace_back(outer.columnInt64(0), inner.columnInt64(0));
    }
    EXPECT_EQ(pairs, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(db.cachedStatementCount(), 1u);
}

TEST_F(SQLiteDatabaseTest, AHalfReadCachedQueryLetsGoOfItsReadLock)
{
    SQLiteDatabase reader = open();
    ASSERT_TRUE(reader.exec("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2);").ok());
    {
        SQLiteStatement select = reader.cached("SELECT v FROM t").value();
        ASSERT_TRUE(select.step().value()); // one row read, one left
    }
    // An exclusive lock needs every reader gone; the lent statement was reset when it went back.
    SQLiteDatabase writer = open();
    Result<SQLiteTransaction> exclusive = SQLiteTransaction::begin(writer, SQLiteTransaction::Kind::Exclusive);
    ASSERT_TRUE(exclusive.ok()) << exclusive.error().description();
    EXPECT_TRUE(exclusive->commit().ok());
}

TEST_F(SQLiteDatabaseTest, ALockHeldByAnotherConnectionIsBusyAfterTheTimeOut)
{
    SQLiteDatabase holder = open();
    ASSERT_TRUE(holder.exec("CREATE TABLE t (v)").ok());
    SQLiteDatabase waiter = open(SQLiteOpenMode::Create, std::chrono::milliseconds(20));
    SQLiteTransaction held = SQLiteTransaction::begin(holder).value();

    Result<void> write = waiter.exec("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(write.ok());
    EXPECT_TRUE(isBusy(write.error())) << write.error().description();
    EXPECT_FALSE(isCorruption(write.error()));
    // A connection of this process is no other process: the store tries again later.
    EXPECT_EQ(StoreFaults::causeOf(write.error()), std::nullopt);
    Result<SQLiteTransaction> begun = SQLiteTransaction::begin(waiter);
    ASSERT_FALSE(begun.ok());
    EXPECT_TRUE(isBusy(begun.error()));
    // Reading is still allowed beside a reserved lock.
    EXPECT_EQ(count(waiter, "t"), 0);

    ASSERT_TRUE(held.commit().ok());
    EXPECT_TRUE(waiter.exec("INSERT INTO t VALUES (1)").ok());
}

// A lock another process keeps on a write-ahead-log store's shared-memory index (which SQLite waits on
// by itself, seconds at each statement) is waited for the busy time-out at the open, then answered
// as busy with the cause a store goes on without; the file is left as it is and opens once let go.
TEST_F(SQLiteDatabaseTest, ALockKeptOnTheSharedMemoryIndexFailsTheOpenAfterTheTimeOut)
{
    {
        SQLiteDatabase db = open();
        ASSERT_TRUE(db.setJournalMode(SQLiteJournalMode::WriteAheadLog).ok());
        ASSERT_TRUE(db.exec("CREATE TABLE t (v); INSERT INTO t VALUES (1)").ok());
    }
    const std::string shm = path_ + "-shm";
    writeFile(shm, "");
    platform::testing::LockHolder holder(shm, platform::testing::LockHolder::Kind::Fcntl);
    ASSERT_TRUE(holder.holds());
    Result<SQLiteDatabase> held = SQLiteDatabase::open(path_, SQLiteOpenMode::Create, std::chrono::milliseconds(100));
    ASSERT_FALSE(held.ok());
    EXPECT_TRUE(isBusy(held.error())) << held.error().description();
    EXPECT_FALSE(isCorruption(held.error()));
    EXPECT_EQ(StoreFaults::causeOf(held.error()), "another process holds it locked");
    {
        // The store's line names the file that is held, not the database.
        ScopedLogCapture log;
        ASSERT_TRUE(StoreFaults::report("Store", path_, held.error()));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Store: cannot write " + path_ + ": another process holds " + shm
                                   + " locked; nothing more is stored until the next launch"});
    }
    holder.release();
    SQLiteDatabase reopened = open(SQLiteOpenMode::Create, std::chrono::milliseconds(100));
    EXPECT_EQ(count(reopened, "t"), 1);
}

// A lock another process keeps on the file for the whole busy time-out fails the statement with the
// cause a store goes on without until the next launch.
TEST_F(SQLiteDatabaseTest, ALockKeptByAnotherProcessIsBusyWithItsCauseAfterTheTimeOut)
{
    {
        SQLiteDatabase db = open();
        ASSERT_TRUE(db.exec("CREATE TABLE t (v)").ok());
    }
    SQLiteDatabase waiter = open(SQLiteOpenMode::Create, std::chrono::milliseconds(100));
    platform::testing::LockHolder holder(path_, platform::testing::LockHolder::Kind::Fcntl);
    ASSERT_TRUE(holder.holds());
    Result<void> write = waiter.exec("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(write.ok());
    EXPECT_TRUE(isBusy(write.error())) << write.error().description();
    EXPECT_EQ(StoreFaults::causeOf(write.error()), "another process holds it locked");
    holder.release();
    EXPECT_TRUE(waiter.exec("INSERT INTO t VALUES (1)").ok());
}

// A lock another process kept past the bound is waited for once a launch: every later statement
// on the file, of any connection, gives up at once with the same cause while it is still held, and
// goes on as soon as it is let go.
TEST_F(SQLiteDatabaseTest, ALockAnotherProcessKeptPastTheBoundIsNotWaitedForAgainInTheLaunch)
{
    {
        SQLiteDatabase db = open();
        ASSERT_TRUE(db.exec("CREATE TABLE t (v)").ok());
    }
    SQLiteDatabase first = open(SQLiteOpenMode::Create, std::chrono::milliseconds(100));
    // A bound no test waits out.
    SQLiteDatabase later = open(SQLiteOpenMode::Create, std::chrono::seconds(60));
    platform::testing::LockHolder holder(path_, platform::testing::LockHolder::Kind::Fcntl);
    ASSERT_TRUE(holder.holds());
    Result<void> waited = first.exec("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(StoreFaults::causeOf(waited.error()), "another process holds it locked");

    const auto started = std::chrono::steady_clock::now();
    Result<void> again = later.exec("INSERT INTO t VALUES (2)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "waited again";
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(isBusy(again.error())) << again.error().description();
    EXPECT_EQ(StoreFaults::causeOf(again.error()), "another process holds it locked");

    holder.release();
    EXPECT_TRUE(later.exec("INSERT INTO t VALUES (3)").ok());
}

TEST_F(SQLiteDatabaseTest, AMovedDatabaseKeepsItsConnectionAndCache)
{
    SQLiteDatabase first = open();
    ASSERT_TRUE(first.exec("CREATE TABLE t (v)").ok());
    ASSERT_TRUE(first.cached("INSERT INTO t VALUES (?)").value().bind(1, 1).run().ok());
    SQLiteDatabase second = std::move(first);
    EXPECT_FALSE(first.isOpen());
    ASSERT_TRUE(second.isOpen());
    ASSERT_TRUE(second.cached("INSERT INTO t VALUES (?)").value().bind(1, 2).run().ok());
    EXPECT_EQ(second.cachedStatementCount(), 1u);
    EXPECT_EQ(count(second, "t"), 2);
    second.close();
    EXPECT_FALSE(second.isOpen());
}

// A store on a serial queue uses its connection from whichever thread runs the queue's task: sync()
// runs each task on the calling thread, so here two threads take turns on one queue.
TEST_F(SQLiteDatabaseTest, BelongsToTheSerialQueueItWasOpenedOnWhicheverThreadRunsIt)
{
    auto queue = DispatchQueue::create("test.sqlite.sequence");
    SQLiteDatabase db;
    queue->sync([&] {
        db = open();
        ASSERT_TRUE(db.exec("CREATE TABLE t (v)").ok());
    });
    std::thread([&] { queue->sync([&] { EXPECT_TRUE(db.exec("INSERT INTO t VALUES (1)").ok()); }); }).join();
    queue->async([&] { EXPECT_TRUE(db.exec("INSERT INTO t VALUES (2)").ok()); });
    queue->sync([&] {
        EXPECT_EQ(count(db, "t"), 2);
        db.close();
    });
}

#ifndef NDEBUG
TEST_F(SQLiteDatabaseTest, UseOutsideItsQueueIsCaughtInDebugBuilds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = DispatchQueue::create("test.sqlite.sequence");
    SQLiteDatabase db;
    queue->sync([&] { db = open(); });
    EXPECT_DEATH((void)db.exec("CREATE TABLE t (v)"), "calledOnValidSequence");
    // Destroying it is its last use, allowed anywhere.
}
#endif

} // namespace
} // namespace platform
