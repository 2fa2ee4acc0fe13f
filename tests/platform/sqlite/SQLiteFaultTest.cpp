// What the SQLite layer leaves behind when the disk fails under it or the process is killed: the
// last committed state, readable, and never a half-written transaction.

#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/sqlite/SQLiteTransaction.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjectingVFS.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

namespace platform {
namespace {

using platform::testing::ChildProcess;
using platform::testing::FaultInjectingVFS;
using platform::testing::TemporaryContainer;
using Operation = FaultInjectingVFS::Operation;
using Persistence = FaultInjectingVFS::Persistence;

constexpr int kRowsPerTransaction = 200;

// Adds rows [first, first + kRowsPerTransaction) in one transaction; large enough to spill pages.
Result<void> addRows(SQLiteDatabase& db, int first)
{
    SQLiteTransaction transaction = ZE_TRY(SQLiteTransaction::begin(db));
    for (int i = first; i < first + kRowsPerTransaction; ++i) {
        SQLiteStatement insert = ZE_TRY(db.cached("INSERT INTO t (id, payload) VALUES (?, ?)"));
        ZE_TRY(insert.bind(1, i).bind(2, std::string(100, 'p')).run());
    }
    return transaction.commit();
}

// The ids stored, as (count, smallest, largest).
std::tuple<std::int64_t, std::int64_t, std::int64_t> idRange(SQLiteDatabase& db)
{
    SQLiteStatement select = db.prepare("SELECT count(*), ifnull(min(id), -1), ifnull(max(id), -1) FROM t").value();
    return select.mapFirstRow([](const SQLiteStatement& s) {
        return std::tuple(s.columnInt64(0), s.columnInt64(1), s.columnInt64(2));
    }).value().value();
}

const char* journalModeName(int mode) { return mode == 0 ? "DELETE" : "WAL"; }

class SQLiteFaultTest : public ::testing::TestWithParam<int> {
protected:
    std::string journalMode() const { return journalModeName(GetParam()); }

    Result<SQLiteDatabase> openStore()
    {
        SQLiteDatabase db = ZE_TRY(SQLiteDatabase::open(path_));
        ZE_TRY(db.exec("PRAGMA journal_mode = " + journalMode() + ";"
                       "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, payload TEXT NOT NULL);"));
        return db;
    }

    // After a fault: the store, opened without faults, passes its check and holds the rows of whole
    // transactions only, as many as one of `allowedRows`.
    void expectWholeTransactions(std::vector<std::int64_t> allowedRows)
    {
        Result<SQLiteDatabase> reopened = openStore();
        ASSERT_TRUE(reopened.ok()) << reopened.error().description();
        Result<void> integrity = reopened->checkIntegrity(SQLiteIntegrityCheck::Full);
        EXPECT_TRUE(integrity.ok()) << integrity.error().description();
        auto [count, smallest, largest] = idRange(*reopened);
        EXPECT_NE(std::find(allowedRows.begin(), allowedRows.end(), count), allowedRows.end()) << count << " rows";
        EXPECT_EQ(smallest, count ? 0 : -1);
        EXPECT_EQ(largest, count - 1);
    }

    TemporaryContainer container_;
    std::string path_ = container_.path() + "/store.sqlite";
};

// Fails each write (then each sync) of one transaction in turn, once and as a disk that stays full:
// the transaction fails as a whole and the file keeps the transaction before it.
TEST_P(SQLiteFaultTest, AFailedWriteOrSyncRollsTheTransactionBack)
{
    struct Case {
        Operation operation;
        int code;
        Persistence persistence;
    };
    const Case cases[] = {
        {Operation::Write, SQLITE_IOERR_WRITE, Persistence::Once},
        {Operation::Write, SQLITE_FULL, Persistence::Sticky},
        {Operation::Sync, SQLITE_IOERR_FSYNC, Persistence::Once},
        {Operation::Sync, SQLITE_IOERR_FSYNC, Persistence::Sticky},
    };
    for (const Case& c : cases) {
        // How many of this operation one transaction does, counted on a clean run.
        int perTransaction = 0;
        {
            ASSERT_TRUE(SQLiteDatabase::removeDatabaseFiles(path_).ok());
            FaultInjectingVFS vfs;
            SQLiteDatabase db = openStore().value();
            ASSERT_TRUE(addRows(db, 0).ok());
            int before = vfs.calls(c.operation);
            ASSERT_TRUE(addRows(db, kRowsPerTransaction).ok());
            perTransaction = vfs.calls(c.operation) - before;
        }
        ASSERT_GT(perTransaction, 0);
        for (int nth = 1; nth <= perTransaction; ++nth) {
            SCOPED_TRACE(::testing::Message() << (c.operation == Operation::Write ? "write " : "sync ") << nth << " of "
                                            << perTransaction << ", code " << c.code
                                            << (c.persistence == Persistence::Sticky ? ", sticky" : ""));
            ASSERT_TRUE(SQLiteDatabase::removeDatabaseFiles(path_).ok());
            {
                FaultInjectingVFS vfs;
                SQLiteDatabase db = openStore().value();
                ASSERT_TRUE(addRows(db, 0).ok());
                vfs.failNth(c.operation, nth, c.code, c.persistence);
                Result<void> failed = addRows(db, kRowsPerTransaction);
                ASSERT_GT(vfs.failures(), 0);
                ASSERT_FALSE(failed.ok());
                EXPECT_EQ(failed.error().code(), c.code) << failed.error().description();
                EXPECT_FALSE(isCorruption(failed.error()));
                EXPECT_FALSE(db.isInTransaction());
                EXPECT_EQ(isFull(failed.error()), c.code == SQLITE_FULL);
            }
            // In WAL mode the commit record is written before the flush: when only the flush failed,
            // the transaction may be found after a restart. A failed commit means "not known to be
            // stored", never "partly stored".
            if (journalMode() == "WAL" && c.operation == Operation::Sync)
                expectWholeTransactions({kRowsPerTransaction, 2 * kRowsPerTransaction});
            else
                expectWholeTransactions({kRowsPerTransaction});
        }
    }
}

// A writer killed at an arbitrary moment (most likely inside a transaction) leaves every commit it
// acknowledged, and nothing of the one it was in.
TEST_P(SQLiteFaultTest, AWriterKilledAtAnyMomentLosesNothingItAcknowledged)
{
    ASSERT_TRUE(openStore().ok());
    ChildProcess writer([&]() -> int {
        Result<SQLiteDatabase> db = openStore();
        if (!db.ok())
            return 1;
        for (int transaction = 0;; ++transaction) {
            if (!addRows(*db, transaction * kRowsPerTransaction).ok())
                return 2;
            std::printf("%d\n", transaction);
            std::fflush(stdout);
        }
    });
    ASSERT_TRUE(writer.started());
    int acknowledged = -1;
    while (acknowledged < 20) {
        std::optional<std::string> line = writer.readLine(30);
        ASSERT_TRUE(line.has_value()) << "the writer stopped";
        acknowledged = std::stoi(*line);
    }
    EXPECT_EQ(writer.stop(SIGKILL), -1);

    Result<SQLiteDatabase> reopened = openStore();
    ASSERT_TRUE(reopened.ok()) << reopened.error().description();
    EXPECT_TRUE(reopened->checkIntegrity(SQLiteIntegrityCheck::Full).ok());
    auto [count, smallest, largest] = idRange(*reopened);
    // Whole transactions only: the one cut short left nothing.
    EXPECT_EQ(count % kRowsPerTransaction, 0);
    EXPECT_EQ(smallest, 0);
    EXPECT_EQ(largest, count - 1);
    EXPECT_GE(count, (acknowledged + 1) * kRowsPerTransaction);
}

INSTANTIATE_TEST_SUITE_P(JournalModes, SQLiteFaultTest, ::testing::Values(0, 1),
    [](const ::testing::TestParamInfo<int>& info) { return std::string(journalModeName(info.param)); });

} // namespace
} // namespace platform
