#include "platform/sqlite/SQLiteTransaction.h"

#include "platform/sqlite/SQLiteDatabase.h"

#include <cassert>
#include <utility>

namespace platform {

Result<SQLiteTransaction> SQLiteTransaction::begin(SQLiteDatabase& database, Kind kind)
{
    switch (kind) {
    case Kind::Deferred:
        ZE_TRY(database.exec("BEGIN DEFERRED"));
        break;
    case Kind::Immediate:
        ZE_TRY(database.exec("BEGIN IMMEDIATE"));
        break;
    case Kind::Exclusive:
        ZE_TRY(database.exec("BEGIN EXCLUSIVE"));
        break;
    }
    return SQLiteTransaction(&database);
}

SQLiteTransaction::SQLiteTransaction(SQLiteTransaction&& other) noexcept
    : database_(std::exchange(other.database_, nullptr))
{
}

SQLiteTransaction::~SQLiteTransaction()
{
    if (database_)
        (void)rollback();
}

Result<void> SQLiteTransaction::commit()
{
    assert(database_);
    ZE_TRY(database_->exec("COMMIT"));
    database_ = nullptr;
    return {};
}

Result<void> SQLiteTransaction::rollback()
{
    assert(database_);
    SQLiteDatabase* database = std::exchange(database_, nullptr);
    // After an I/O error or a full disk SQLite may have rolled back by itself; a second ROLLBACK
    // would only fail with "no transaction is active".
    if (!database->isInTransaction())
        return {};
    return database->exec("ROLLBACK");
}

} // namespace platform
