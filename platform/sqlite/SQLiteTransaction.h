#pragma once
// SQLiteTransaction: a transaction on an SQLiteDatabase that is rolled back unless commit() succeeds,
// so an early return or an error on the way leaves the file as it was.
//
//   SQLiteTransaction transaction = ZE_TRY(SQLiteTransaction::begin(db));
//   ZE_TRY(insertRows(db));           // an error here rolls back
//   ZE_TRY(transaction.commit());
//
// Immediate (the default) takes the write lock at once, so a transaction that will write never
// fails half-way because another connection wrote first; Deferred takes locks as statements need
// them (for read-only work); Exclusive also keeps readers out in rollback-journal mode.
// Transactions do not nest: begin() inside an open transaction is an error.
//
// Thread: that of its database. Requires: the database outlives the transaction.

#include "platform/core/Result.h"

namespace platform {

class SQLiteDatabase;

class SQLiteTransaction {
public:
    enum class Kind { Deferred, Immediate, Exclusive };

    // Begins a transaction. Errors: busy when another connection holds the write lock past the busy
    // time-out; an error when a transaction is already open.
    static Result<SQLiteTransaction> begin(SQLiteDatabase& database, Kind kind = Kind::Immediate);

    SQLiteTransaction(SQLiteTransaction&& other) noexcept;
    SQLiteTransaction& operator=(SQLiteTransaction&&) = delete;
    // Rolls back unless committed.
    ~SQLiteTransaction();

    // Commits. On an error (busy, I/O, full) the changes are rolled back when the object goes, if
    // SQLite has not done so already. One exception: in WAL mode the commit record is written before
    // the final flush, so when only that flush failed the transaction may still be found after a
    // restart. A failed commit thus means "not known to be stored" (never "partly stored"): what a
    // caller tries again must not mind finding itself there already.
    Result<void> commit();
    // Rolls back now. Requires: not committed.
    Result<void> rollback();

private:
    explicit SQLiteTransaction(SQLiteDatabase* database) : database_(database) {}

    SQLiteDatabase* database_ = nullptr; // null once committed or rolled back
};

} // namespace platform
