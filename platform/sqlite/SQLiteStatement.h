#pragma once
// SQLiteStatement: one prepared SQL statement of an SQLiteDatabase, with typed binding, stepping and
// typed column reads.
//
//   SQLiteStatement insert = ZE_TRY(db.cached("INSERT INTO hits (timestamp, parameters) VALUES (?, ?)"));
//   ZE_TRY(insert.bind(1, timestamp).bind(2, parameters).run());
//
//   SQLiteStatement select = ZE_TRY(db.cached("SELECT id, name FROM t WHERE kind = :kind"));
//   select.bind(":kind", kind);
//   std::vector<Row> rows = ZE_TRY(select.mapRows([](const SQLiteStatement& s) {
//       return Row{s.columnInt64(0), s.columnText(1)};
//   }));
//
// Life cycle: 1. bound (parameters start as NULL); 2. stepped, row by row, until done or an error;
// 3. reset (bindings kept) or clearBindings() to start again. A statement made by
// SQLiteDatabase::prepare() is finalized when the object goes; one lent by SQLiteDatabase::cached()
// is reset, its bindings cleared, and handed back to the cache instead, so a half-read query never
// keeps its read lock past the scope that used it.
//
// Binding never fails on the spot: the first binding error (an index out of range, an unknown name,
// a value too big) is kept and returned by the next step(), so a chain of binds is checked once.
// Parameter indexes start at 1, column indexes at 0, as in SQL.
//
// Thread: that of its database (see SQLiteDatabase.h). A statement must not outlive its database.

#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3_stmt;

namespace platform {

// The storage class of a value in a result row.
enum class SQLiteType { Integer, Float, Text, Blob, Null };

class SQLiteStatement {
public:
    SQLiteStatement() = default;
    SQLiteStatement(SQLiteStatement&& other) noexcept;
    SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;
    ~SQLiteStatement();

    bool isValid() const { return statement_ != nullptr; }
    // The statement's SQL text as it was prepared.
    std::string sql() const;

    // Binding by 1-based index. Integers of any width (and bool, as 0 or 1) bind as INTEGER, which
    // is signed 64-bit: an unsigned value above INT64_MAX is stored as its two's-complement; a
    // string_view binds as TEXT, a byte span or Data as BLOB (an empty one as a zero-length BLOB,
    // not NULL); std::nullopt and nullptr bind NULL. Returns *this for chaining.
    SQLiteStatement& bind(int index, std::int64_t value);
    SQLiteStatement& bind(int index, double value);
    SQLiteStatement& bind(int index, std::string_view text);
    SQLiteStatement& bind(int index, std::span<const std::uint8_t> blob);
    SQLiteStatement& bind(int index, std::nullptr_t);
    SQLiteStatement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    SQLiteStatement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    SQLiteStatement& bind(int index, const Data& blob) { return bind(index, std::span<const std::uint8_t>(blob)); }
    template <std::integral T>
    SQLiteStatement& bind(int index, T value)
    {
        return bind(index, static_cast<std::int64_t>(value));
    }
    template <typename T>
    SQLiteStatement& bind(int index, const std::optional<T>& value)
    {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    // Binding by name, the name written with its prefix as in the SQL (":name", "@name", "$name").
    // An unknown name is a binding error.
    template <typename T>
    SQLiteStatement& bind(std::string_view name, T&& value)
    {
        return bind(parameterIndex(name), std::forward<T>(value));
    }

    // Sets every parameter back to NULL and forgets a kept binding error.
    void clearBindings();
    // Makes the statement ready to be stepped again from the start; bindings stay.
    void reset();

    // Runs the statement to its next row. True: a row is ready to read. False: the statement is done.
    // An error is returned as one (a kept binding error first), never as "done"; the statement is
    // then reset.
    Result<bool> step();
    // Steps to the end, ignoring any rows, and resets: for statements run for their effect.
    Result<void> run();
    // Steps to the end and returns `map(*this)` for every row, then resets. On an error the rows read
    // so far are dropped and the error returned.
    template <typename Map>
    auto mapRows(Map&& map) -> Result<std::vector<std::invoke_result_t<Map&, const SQLiteStatement&>>>
    {
        std::vector<std::invoke_result_t<Map&, const SQLiteStatement&>> rows;
        for (;;) {
            Result<bool> row = step();
            if (!row.ok())
                return row.error();
            if (!*row)
                break;
            rows.push_back(map(std::as_const(*this)));
        }
        reset();
        return rows;
    }
    // `map(*this)` for the first row, nothing when there is none; then resets.
    template <typename Map>
    auto mapFirstRow(Map&& map) -> Result<std::optional<std::invoke_result_t<Map&, const SQLiteStatement&>>>
    {
        Result<bool> row = step();
        if (!row.ok())
            return row.error();
        std::optional<std::invoke_result_t<Map&, const SQLiteStatement&>> value;
        if (*row)
            value = map(std::as_const(*this));
        reset();
        return value;
    }

    // Reading the current row (Requires: the last step() returned true). Values convert as SQLite
    // converts them: NULL reads as 0, 0.0, "" or no bytes.
    int columnCount() const;
    std::string columnName(int column) const;
    std::vector<std::string> columnNames() const;
    SQLiteType columnType(int column) const;
    bool isNull(int column) const { return columnType(column) == SQLiteType::Null; }
    std::int64_t columnInt64(int column) const;
    double columnDouble(int column) const;
    std::string columnText(int column) const;
    Data columnBlob(int column) const;

private:
    friend class SQLiteDatabase;
    // `lentFlag`, when given, makes this a statement lent by the database's cache: destroying it
    // resets it and clears the flag instead of finalizing.
    SQLiteStatement(sqlite3_stmt* statement, bool* lentFlag) : statement_(statement), lentFlag_(lentFlag) {}

    int parameterIndex(std::string_view name);
    SQLiteStatement& keepBindResult(int code);
    void release();

    sqlite3_stmt* statement_ = nullptr;
    bool* lentFlag_ = nullptr;
    int bindError_ = 0;
    std::string bindErrorDetail_;
};

} // namespace platform
