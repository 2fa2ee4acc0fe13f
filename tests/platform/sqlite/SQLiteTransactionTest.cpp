/*
 * Runs SQLiteTransaction against a real database file and checks what commit, early return,
 * rollback, a refused commit, nesting and the lock kinds leave behind. The fixture keeps one
 * connection, db_, and open() can add more connections to the same file, so a test can look at a
 * transaction from outside. Rows go in through insert() and are judged by count(). The UNIQUE
 * column lets a test provoke a failure by inserting a value twice.
 */
#include "platform/sqlite/SQLiteTransaction.h"

#include "platform/sqlite/SQLiteDatabase.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace platform {
namespace {

using platform::testing::TemporaryContainer;

class SQLiteTransactionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db_ = open();
        ASSERT_TRUE(db_.exec("CREATE TABLE t (v INTEGER UNIQUE)").ok());
    }

    SQLiteDatabase open()
    {
        Result<SQLiteDatabase> db = SQLiteDatabase::open(container_.path() + "/t.sqlite");
        // The error text is streamed only when the expectation fails, so error() is not asked of a
        // good result. After a failure the caller gets a default-constructed database.
        EXPECT_TRUE(db.ok()) << db.error().description();
        return db.ok() ? std::move(db).value() : SQLiteDatabase();
    }

    static std::int64_t count(SQLiteDatabase& db)
    {
        // count(*) gives one row even for an empty table, so unwrapping the first row also works
        // when nothing was committed.
        return db.prepare("SELECT count(*) FROM t").value().mapFirstRow([](const SQLiteStatement& s) {
            return s.columnInt64(0);
        }).value().value();
    }

    Result<void> insert(std::int64_t v) { return db_.cached("INSERT INTO t VALUES (?)").value().bind(1, v).run(); }

    // Declared before db_ and so destroyed after it: the connection goes before the directory that
    // holds its file.
    TemporaryContainer container_;
    SQLiteDatabase db_;
};

TEST_F(SQLiteTransactionTest, CommittedChangesAreSeenByOtherConnections)
{
    SQLiteTransaction transaction = SQLiteTransaction::begin(db_).value();
    ASSERT_TRUE(insert(1).ok());
    EXPECT_TRUE(db_.isInTransaction());
    SQLiteDatabase other = open();
    EXPECT_EQ(count(other), 0);
    ASSERT_TRUE(transaction.commit().ok());
    EXPECT_FALSE(db_.isInTransaction());
    EXPECT_EQ(count(other), 1);
}

TEST_F(SQLiteTransactionTest, LeavingTheScopeWithoutCommitRollsBack)
{
    ASSERT_TRUE(insert(1).ok());
    // A store operation that fails half-way returns early through ZE_TRY.
    auto addTwoThenDuplicate = [&]() -> Result<void> {
        SQLiteTransaction transaction = ZE_TRY(SQLiteTransaction::begin(db_));
        ZE_TRY(insert(2));
        // The 1 is already stored, so this insert breaks the UNIQUE rule. SQLite undoes just the
        // failed statement and keeps the transaction open with the 2 in it; the early return then
        // destroys the transaction object, which rolls the 2 back.
        ZE_TRY(insert(1));
        return transaction.commit();
    };
    Result<void> result = addTwoThenDuplicate();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(isConstraintViolation(result.error()));
    EXPECT_FALSE(db_.isInTransaction());
    EXPECT_EQ(count(db_), 1);

    {
        SQLiteTransaction explicitRollback = SQLiteTransaction::begin(db_).value();
        ASSERT_TRUE(insert(3).ok());
        ASSERT_TRUE(explicitRollback.rollback().ok());
    }
    EXPECT_EQ(count(db_), 1);
}

TEST_F(SQLiteTransactionTest, AFailedCommitCommitsNothing)
{
    ASSERT_TRUE(db_.exec("PRAGMA foreign_keys = ON;"
                         "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                         "CREATE TABLE child (parent_id INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);").ok());
    {
        SQLiteTransaction transaction = SQLiteTransaction::begin(db_).value();
        ASSERT_TRUE(insert(1).ok());
        // Checked only at commit: a child without its parent.
        ASSERT_TRUE(db_.exec("INSERT INTO child VALUES (42)").ok());
        // SQLite keeps the transaction open when a deferred foreign key stops the commit. The
        // inner scope therefore has to end before the checks below, which expect the pending row
        // to be gone.
        Result<void> committed = transaction.commit();
        ASSERT_FALSE(committed.ok());
        EXPECT_EQ(committed.error().code(), SQLITE_CONSTRAINT_FOREIGNKEY);
    }
    EXPECT_FALSE(db_.isInTransaction());
    EXPECT_EQ(count(db_), 0);
}

TEST_F(SQLiteTransactionTest, TransactionsDoNotNest)
{
    SQLiteTransaction outer = SQLiteTransaction::begin(db_).value();
    Result<SQLiteTransaction> inner = SQLiteTransaction::begin(db_);
    ASSERT_FALSE(inner.ok());
    EXPECT_EQ(inner.error().code(), SQLITE_ERROR);
    // The failed begin left the outer transaction alone.
    ASSERT_TRUE(insert(1).ok());
    ASSERT_TRUE(outer.commit().ok());
    EXPECT_EQ(count(db_), 1);
}

TEST_F(SQLiteTransactionTest, KindsTakeTheirLocks)
{
    struct Case {
        SQLiteTransaction::Kind kind;
        bool otherCanRead;
        bool otherCanWrite;
    };
    // Deferred takes no lock at begin, Immediate takes the write lock at once, and Exclusive shuts
    // out readers too, which holds for SQLite's rollback journals but not for WAL.
    const Case cases[] = {
        {SQLiteTransaction::Kind::Deferred, true, true},
        {SQLiteTransaction::Kind::Immediate, true, false},
        {SQLiteTransaction::Kind::Exclusive, false, false},
    };
    SQLiteDatabase other = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // Lives for one pass of the loop: its destructor has to end the transaction before the
        // next pass begins another on the same connection.
        SQLiteTransaction transaction = SQLiteTransaction::begin(db_, c.kind).value();
        Result<SQLiteStatement> read = other.prepare("SELECT count(*) FROM t");
        // Either call may meet the lock, since preparing can need the schema and stepping reads
        // the table.
        bool readOk = read.ok() && read->step().ok();
        EXPECT_EQ(readOk, c.otherCanRead);
        Result<void> write = other.exec("INSERT INTO t VALUES (random())");
        EXPECT_EQ(write.ok(), c.otherCanWrite);
        if (!write.ok()) {
            EXPECT_TRUE(isBusy(write.error()));
        }
    }
}

} // namespace
} // namespace platform
