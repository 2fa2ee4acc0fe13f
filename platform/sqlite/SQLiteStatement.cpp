/*
 * Wraps an sqlite3_stmt so that values go in through bind(), rows come out through step() and the
 * column readers, and the handle is given up exactly once. Binding returns no error of its own:
 * keepBindResult() stores the first failure, and step() refuses to run while one is stored. run()
 * drives step() to the end and then resets. Ownership has two forms, told apart by lentFlag_: with
 * a flag the statement goes back to its lender, without one it is finalized.
 */
#include "platform/sqlite/SQLiteStatement.h"

#include "platform/sqlite/SQLiteError.h"

#include <sqlite3.h>

#include <cassert>

namespace platform {

// The source is left with a null handle, so its destructor does nothing and the statement is
// released once. A kept binding error moves along too, and still surfaces at the next step() of
// the new object.
SQLiteStatement::SQLiteStatement(SQLiteStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr))
    , lentFlag_(std::exchange(other.lentFlag_, nullptr))
    , bindError_(std::exchange(other.bindError_, 0))
    , bindErrorDetail_(std::move(other.bindErrorDetail_))
{
}

SQLiteStatement& SQLiteStatement::operator=(SQLiteStatement&& other) noexcept
{
    // Without this test a self-assignment would release the very statement it is meant to keep.
    if (this != &other) {
        // The old statement must go before its handle and flag are overwritten, or it would leak
        // or stay marked as lent.
        release();
        statement_ = std::exchange(other.statement_, nullptr);
        lentFlag_ = std::exchange(other.lentFlag_, nullptr);
        bindError_ = std::exchange(other.bindError_, 0);
        bindErrorDetail_ = std::move(other.bindErrorDetail_);
    }
    return *this;
}

SQLiteStatement::~SQLiteStatement() { release(); }

// Shared by the destructor and move assignment. The flag is cleared last, so the statement counts
// as free only once it has been reset and its bindings dropped.
void SQLiteStatement::release()
{
    if (!statement_)
        return;
    if (lentFlag_) {
        // Back to the cache, clean: no read lock held by a half-read query, no stale values.
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
        *lentFlag_ = false;
    } else {
        sqlite3_finalize(statement_);
    }
    statement_ = nullptr;
    lentFlag_ = nullptr;
}

std::string SQLiteStatement::sql() const
{
    // A default-constructed or moved-from object has no handle and gives an empty string.
    const char* text = statement_ ? sqlite3_sql(statement_) : nullptr;
    return text ? text : "";
}

SQLiteStatement& SQLiteStatement::keepBindResult(int code)
{
    // The first error wins, since later ones in a chain often only follow from it. The stored text
    // is SQLite's general wording for the code, not the connection's latest message.
    if (code != SQLITE_OK && bindError_ == 0) {
        bindError_ = code;
        bindErrorDetail_ = sqlite3_errstr(code);
    }
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, std::int64_t value)
{
    assert(statement_);
    return keepBindResult(sqlite3_bind_int64(statement_, index, value));
}

SQLiteStatement& SQLiteStatement::bind(int index, double value)
{
    assert(statement_);
    return keepBindResult(sqlite3_bind_double(statement_, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
// before step(). The length is passed explicitly, so the view needs no terminating zero.
SQLiteStatement& SQLiteStatement::bind(int index, std::string_view text)
{
    assert(statement_);
    // A null data pointer would bind NULL; an empty text is still text.
    return keepBindResult(sqlite3_bind_text64(statement_, index, text.data() ? text.data() : "", text.size(),
        SQLITE_TRANSIENT, SQLITE_UTF8));
}

SQLiteStatement& SQLiteStatement::bind(int index, std::span<const std::uint8_t> blob)
{
    assert(statement_);
    // An empty span may have a null data pointer, which sqlite3_bind_blob64 would bind as NULL; a
    // zeroblob of length 0 stays a BLOB.
    if (blob.empty())
        return keepBindResult(sqlite3_bind_zeroblob(statement_, index, 0));
    return keepBindResult(sqlite3_bind_blob64(statement_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
}

SQLiteStatement& SQLiteStatement::bind(int index, std::nullptr_t)
{
    assert(statement_);
    return keepBindResult(sqlite3_bind_null(statement_, index));
}

int SQLiteStatement::parameterIndex(std::string_view name)
{
    assert(statement_);
    int index = sqlite3_bind_parameter_index(statement_, std::string(name).c_str());
    // SQLite answers 0 for an unknown name. The bind that follows with index 0 fails as well, but
    // this error is already kept, so the message naming the parameter survives.
    if (index == 0 && bindError_ == 0) {
        bindError_ = SQLITE_RANGE;
        bindErrorDetail_ = "no parameter named " + std::string(name);
    }
    return index;
}

void SQLiteStatement::clearBindings()
{
    assert(statement_);
    sqlite3_clear_bindings(statement_);
    // Only this call forgets a kept error; reset() leaves it, and step() would go on returning it.
    bindError_ = 0;
    bindErrorDetail_.clear();
}

void SQLiteStatement::reset()
{
    assert(statement_);
    // The return value repeats the last step's error, which step() has reported already.
    sqlite3_reset(statement_);
}

Result<bool> SQLiteStatement::step()
{
    assert(statement_);
    // Checked before SQLite is called, so a statement with a failed binding never runs with NULL
    // or an old value in that place.
    if (bindError_ != 0)
        return Error(kSQLiteErrorDomain, bindError_,
            Dictionary{{kLocalizedDescriptionKey, bindErrorDetail_}, {kSQLiteStatementErrorKey, sql()}});
    int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    // The error is built before the reset, while the connection still reports this step's failure.
    Error error = sqliteError(code, sqlite3_db_handle(statement_), sql());
    sqlite3_reset(statement_);
    return error;
}

Result<void> SQLiteStatement::run()
{
    // A statement that yields rows has not finished at its first one, so stepping goes on until
    // step() answers false.
    for (;;) {
        bool row = ZE_TRY(step());
        if (!row)
            break;
    }
    reset();
    return {};
}

int SQLiteStatement::columnCount() const { return sqlite3_column_count(statement_); }

std::string SQLiteStatement::columnName(int column) const
{
    const char* name = sqlite3_column_name(statement_, column);
    return name ? name : "";
}

std::vector<std::string> SQLiteStatement::columnNames() const
{
    std::vector<std::string> names;
    for (int column = 0; column < columnCount(); ++column)
        names.push_back(columnName(column));
    return names;
}

// Ask for the type before reading the value: once a reader such as columnText() has converted it,
// SQLite leaves the reported type undefined.
SQLiteType SQLiteStatement::columnType(int column) const
{
    switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER:
        return SQLiteType::Integer;
    case SQLITE_FLOAT:
        return SQLiteType::Float;
    case SQLITE_TEXT:
        return SQLiteType::Text;
    case SQLITE_BLOB:
        return SQLiteType::Blob;
    default:
        return SQLiteType::Null;
    }
}

std::int64_t SQLiteStatement::columnInt64(int column) const { return sqlite3_column_int64(statement_, column); }

double SQLiteStatement::columnDouble(int column) const { return sqlite3_column_double(statement_, column); }

std::string SQLiteStatement::columnText(int column) const
{
    // The text pointer first, then its size: that order is what SQLite documents as safe.
    const unsigned char* text = sqlite3_column_text(statement_, column);
    // The size is in bytes without the terminator, so text with zero bytes inside is kept whole.
    int size = sqlite3_column_bytes(statement_, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)) : std::string();
}

Data SQLiteStatement::columnBlob(int column) const
{
    // SQLite returns a null pointer for a zero-length BLOB as well as for NULL; both become empty
    // Data.
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    int size = sqlite3_column_bytes(statement_, column);
    return bytes ? Data(bytes, bytes + size) : Data();
}

} // namespace platform
