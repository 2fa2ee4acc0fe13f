/*
 * Recovers the rows still readable in a damaged SQLite file into memory, and writes them into
 * another database. SQLiteSalvage::read() opens the file read-only, lists its tables and gives
 * each one to readRows(), which walks the table by rowid and jumps over stretches that fail to
 * read. Reading reports no errors: what cannot be read is missing from the result, and heldRows
 * tells how many rows a table had where that can be known. A caller may then thin the rows with
 * dropRows() before copyInto() inserts them within one transaction.
 */
#include "platform/sqlite/SQLiteSalvage.h"

#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/sqlite/SQLiteTransaction.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <set>

namespace platform {
namespace {

// Names cannot be bound as parameters, so they are written into the SQL as quoted identifiers,
// with an inner quote doubled: a"b becomes "a""b".
std::string quotedName(std::string_view name)
{
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

// Goes by the type of the value in the current row, since SQLite lets the rows of one column
// differ in type.
Value columnValue(const SQLiteStatement& statement, int column)
{
    switch (statement.columnType(column)) {
    case SQLiteType::Integer:
        return Value(statement.columnInt64(column));
    case SQLiteType::Float:
        return Value(statement.columnDouble(column));
    case SQLiteType::Text:
        return Value(statement.columnText(column));
    case SQLiteType::Blob:
        return Value(statement.columnBlob(column));
    case SQLiteType::Null:
        return Value();
    }
    return Value();
}

// The reverse of columnValue(); indexes start at 1, and a value of no kind tested here is bound as
// NULL.
void bindValue(SQLiteStatement& statement, int index, const Value& value)
{
    if (const std::string* text = value.asString())
        statement.bind(index, std::string_view(*text));
    else if (value.isInteger())
        statement.bind(index, *value.asInteger());
    else if (value.isDouble())
        statement.bind(index, *value.asDouble());
    else if (const Data* data = value.asData())
        statement.bind(index, *data);
    else
        statement.bind(index, nullptr);
}

constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// How many rows `table` held, by the first of its indexes (partial ones left out: they name only
// some rows) that can be read whole.
std::optional<std::int64_t> rowsNamedByAnIndex(SQLiteDatabase& database, const std::string& table)
{
    // A table whose only key is an INTEGER PRIMARY KEY has no index of its own, so it gets no
    // count here.
    Result<SQLiteStatement> list = database.prepare("SELECT name FROM pragma_index_list(?) WHERE partial = 0");
    if (!list.ok())
        return std::nullopt;
    list->bind(1, table);
    Result<std::vector<std::string>> indexes = list->mapRows([](const SQLiteStatement& s) { return s.columnText(0); });
    if (!indexes.ok())
        return std::nullopt;
    for (const std::string& index : *indexes) {
        // INDEXED BY makes SQLite use this index or refuse the statement, so the count comes from
        // the index's pages and not from the table's damaged ones. An index that fails leaves the
        // next one to be tried.
        Result<SQLiteStatement> count = database.prepare("SELECT count(*) FROM " + quotedName(table) + " INDEXED BY " + quotedName(index));
        if (!count.ok())
            continue;
        if (Result<std::optional<std::int64_t>> counted = count->mapFirstRow([](const SQLiteStatement& s) { return s.columnInt64(0); });
            counted.ok() && *counted)
            return **counted;
    }
    return std::nullopt;
}

// Reads the rows of one table in rowid order, skipping what the damage took. False when the damage
// took some.
bool readRows(SQLiteDatabase& database, SQLiteSalvagedTable& table)
{
    // Each name brings its own leading comma because the list follows "SELECT rowid"; column 0 is
    // therefore the rowid, and the table's columns start at 1.
    std::string list;
    for (const std::string& column : table.columns)
        list += ", " + quotedName(column);
    const std::string from = " FROM " + quotedName(table.name) + " WHERE rowid >= ? ORDER BY rowid";
    // Only an error counts as unreadable. A start past the last row finds no row but still
    // succeeds, which lets the search end when the damage is at the table's tail.
    auto readableFrom = [&](std::int64_t rowid) {
        Result<SQLiteStatement> probe = database.prepare("SELECT rowid" + from + " LIMIT 1");
        return probe.ok() && probe->bind(1, rowid).step().ok();
    };
    std::int64_t next = kSmallest;
    // Stays true only through the first pass: a second pass means that a read failed and something
    // was jumped over.
    for (bool whole = true;; whole = false) {
        Result<SQLiteStatement> select = database.prepare("SELECT rowid" + list + from);
        if (!select.ok())
            return false;
        select->bind(1, next);
        std::optional<std::int64_t> last;
        Result<bool> row = true;
        while ((row = select->step()).ok() && *row) {
            SQLiteSalvagedTable::Row read{select->columnInt64(0), {}};
            for (int column = 1; column <= static_cast<int>(table.columns.size()); ++column)
                read.values.push_back(columnValue(*select, column));
            // Rows come in rowid order: one out of order, or one of zeros where rowids start, is
            // what a damaged page gives in place of its rows, and is no row at all.
            const bool zeros = read.rowid == 0 && std::all_of(read.values.begin(), read.values.end(), [](const Value& value) {
                return value.isNull() || value.asInteger() == std::optional<std::int64_t>(0);
            });
            if (zeros || (!table.rows.empty() && read.rowid <= table.rows.back().rowid)) {
                whole = false;
                continue;
            }
            last = read.rowid;
            table.rows.push_back(std::move(read));
        }
        // After the largest rowid there is nowhere to go on from, and adding 1 to it would
        // overflow.
        if (row.ok() || last == kLargest)
            return whole && row.ok(); // read to the end
        // Rowids a store makes are positive: a read that failed before its first row looks on from 0.
        std::int64_t unreadable = last ? *last + 1 : std::max<std::int64_t>(next, 0);
        // Farther and farther past the damage until a read starts, then back to the first rowid
        // where one does.
        std::optional<std::int64_t> readable;
        // The jump doubles each time. With 9 as the last row read, unreadable is 10 and the probes
        // go to 11, 13 and 17; if 17 is the first to succeed, unreadable is left at 13.
        for (std::int64_t step = 1; step <= kLargest - unreadable; step *= 2) {
            if (readableFrom(unreadable + step)) {
                readable = unreadable + step;
                break;
            }
            unreadable += step;
            // Doubling a step this large would overflow.
            if (step > kLargest / 2)
                break;
        }
        if (!readable)
            return false; // nothing readable after the damage
        // Halves the gap, keeping a failing start below and a working one above until they are
        // neighbours. From 13 and 17, a failure at 15 and a success at 16 give 16.
        while (*readable - unreadable > 1) {
            const std::int64_t middle = unreadable + (*readable - unreadable) / 2;
            (readableFrom(middle) ? *readable : unreadable) = middle;
        }
        // Lies beyond where this pass began, even when it read no row, so the passes cannot
        // repeat.
        next = *readable;
    }
}

} // namespace

// The result refers into the row, or to a shared null for an unknown column or a row too short to
// have it; it must not outlive the row.
const Value& SQLiteSalvagedTable::value(const Row& row, std::string_view column) const
{
    static const Value null;
    const auto found = std::find(columns.begin(), columns.end(), column);
    const auto index = static_cast<std::size_t>(found - columns.begin());
    return found == columns.end() || index >= row.values.size() ? null : row.values[index];
}

SQLiteSalvage SQLiteSalvage::read(const std::string& path)
{
    SQLiteSalvage salvage;
    // Read through the container's gate like every store file: a damaged store may be a link or a pipe.
    SQLiteDatabase::installFileGate();
    sqlite3* handle = nullptr;
    // SQLite may hand back a handle even when opening fails, so it is closed on that path too.
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        return salvage;
    }
    // Owns the handle from here on, so each return below closes it. SQLiteDatabase::open() would
    // not do, as it fails on a file whose schema reads as damaged.
    SQLiteDatabase database(handle, path);
    // A file shorter than its header says is refused as a whole unless the schema counts as
    // "writable"; nothing here writes (the connection is read-only), the setting only lets the
    // pages that are there be read.
    if (!database.exec("PRAGMA writable_schema=ON").ok())
        return salvage;
    // An underscore is a wildcard in LIKE; escaping it leaves out SQLite's own sqlite_ tables but
    // keeps one named, say, sqliteish.
    Result<SQLiteStatement> names = database.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' ESCAPE '!' ORDER BY rowid");
    if (!names.ok())
        return salvage;
    Result<std::vector<std::string>> tableNames = names->mapRows([](const SQLiteStatement& s) { return s.columnText(0); });
    names = Error();
    if (!tableNames.ok())
        return salvage;
    for (const std::string& name : *tableNames) {
        SQLiteSalvagedTable table;
        table.name = name;
        Result<std::vector<std::string>> columns = database.columnNames(name);
        if (!columns.ok() || columns->empty())
            continue;
        table.columns = std::move(*columns);
        // With nothing lost the rows read are the full count; otherwise an index may still know
        // it, and failing that heldRows stays empty.
        if (readRows(database, table))
            table.heldRows = static_cast<std::int64_t>(table.rows.size());
        else
            table.heldRows = rowsNamedByAnIndex(database, name);
        salvage.tables.push_back(std::move(table));
    }
    // AUTOINCREMENT's counters, where the file has them and they can be read.
    if (Result<bool> hasSequence = database.tableExists("sqlite_sequence"); hasSequence.ok() && *hasSequence) {
        if (Result<SQLiteStatement> sequences = database.prepare("SELECT name, seq FROM sqlite_sequence"); sequences.ok()) {
            // Ends at the last counter or at the first that cannot be read; a counter for a table
            // not salvaged is passed over.
            while (Result<bool> row = sequences->step()) {
                if (!*row)
                    break;
                if (SQLiteSalvagedTable* table = salvage.table(sequences->columnText(0)))
                    table->sequence = sequences->columnInt64(1);
            }
        }
    }
    return salvage;
}

// The pointer leads into the tables vector, so adding or removing tables invalidates it.
SQLiteSalvagedTable* SQLiteSalvage::table(std::string_view name)
{
    auto found = std::find_if(tables.begin(), tables.end(), [&](const SQLiteSalvagedTable& table) { return table.name == name; });
    return found == tables.end() ? nullptr : &*found;
}

const SQLiteSalvagedTable* SQLiteSalvage::table(std::string_view name) const
{
    return const_cast<SQLiteSalvage*>(this)->table(name);
}

std::size_t SQLiteSalvage::rowCount() const
{
    std::size_t count = 0;
    for (const SQLiteSalvagedTable& table : tables)
        count += table.rows.size();
    return count;
}

// The rows are being moved while drop runs, so it may use the table's name and columns but not its
// rows. heldRows keeps its value.
std::size_t SQLiteSalvage::dropRows(std::string_view name,
    const std::function<bool(const SQLiteSalvagedTable&, const SQLiteSalvagedTable::Row&)>& drop)
{
    SQLiteSalvagedTable* found = table(name);
    if (!found)
        return 0;
    const std::size_t before = found->rows.size();
    std::erase_if(found->rows, [&](const SQLiteSalvagedTable::Row& row) { return drop(*found, row); });
    return before - found->rows.size();
}

// An error returns before commit(). Rowids are not written as such: they survive only where a
// column holds them, as an INTEGER PRIMARY KEY does. The sequence counters are not written either.
Result<std::int64_t> SQLiteSalvage::copyInto(SQLiteDatabase& database) const
{
    SQLiteTransaction transaction = ZE_TRY(SQLiteTransaction::begin(database));
    std::int64_t copied = 0;
    for (const SQLiteSalvagedTable& table : tables) {
        if (table.rows.empty())
            continue;
        // Empty for a table the target does not have, which then shares no columns and is skipped.
        const std::vector<std::string> ours = ZE_TRY(database.columnNames(table.name));
        const std::set<std::string> theirs(ours.begin(), ours.end());
        std::vector<std::size_t> indexes;
        std::string list;
        std::string placeholders;
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (!theirs.contains(table.columns[i]))
                continue;
            // Ties each parameter to its salvaged column: if the target lacks the second of three,
            // indexes is {0, 2} and parameter 2 takes value 2.
            indexes.push_back(i);
            list += (list.empty() ? "" : ", ") + quotedName(table.columns[i]);
            placeholders += placeholders.empty() ? "?" : ", ?";
        }
        if (indexes.empty())
            continue;
        // A row that breaks a UNIQUE, NOT NULL or CHECK rule is skipped instead of ending the
        // copy, so rows already in the target win.
        SQLiteStatement insert
            = ZE_TRY(database.prepare("INSERT OR IGNORE INTO main." + quotedName(table.name) + " (" + list + ") VALUES (" + placeholders + ")"));
        for (const SQLiteSalvagedTable::Row& row : table.rows) {
            insert.clearBindings();
            for (std::size_t i = 0; i < indexes.size(); ++i)
                bindValue(insert, static_cast<int>(i + 1), indexes[i] < row.values.size() ? row.values[indexes[i]] : Value());
            ZE_TRY(insert.run());
            // Adds 0 for an ignored row, so the result counts only rows really inserted.
            copied += database.changes();
        }
    }
    ZE_TRY(transaction.commit());
    return copied;
}

} // namespace platform
