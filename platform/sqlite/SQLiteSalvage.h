#pragma once
// SQLiteSalvage: what can still be read of a damaged database file, for a store that sets the file
// aside and starts a new one rather than lose all it held:
//
//   std::optional<SQLiteSalvage> salvage;
//   options.onDamaged = [&](const std::string& path, const Error& damage) -> Result<void> {
//       salvage = SQLiteSalvage::read(path);                 // before the file goes
//       salvage->dropRows("hits", unreadableHit);            // what the store cannot use
//       ZE_TRY(SQLiteDatabase::setDamagedFileAside("MyStore", path, damage.localizedDescription(),
//           strCat(salvage->rowCount(), " rows were recovered")));
//       return {};
//   };
//   SQLiteDatabase db = ZE_TRY(SQLiteDatabase::openStore(path, options));
//   if (salvage)
//       ZE_TRY(salvage->copyInto(db));                       // into the new file's tables
//
// Reading: the file is opened read-only (never written, so the copy set aside is what was found).
// Each table is read in rowid order; a page the damage took stops a read, and the rows after it may
// still be on pages that are there (a table's pages are spread over the file as it grew), so the
// read goes on from the first rowid past the damage that can be read. A file whose schema cannot be
// read gives nothing.
//
// Thread: any; the connection used for reading is opened and closed within read().

#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class SQLiteDatabase;

// One table as far as it could be read.
struct SQLiteSalvagedTable {
    struct Row {
        std::int64_t rowid = 0;
        std::vector<Value> values; // in the order of `columns`: integer, double, text, Data or null
    };
    std::string name;
    std::vector<std::string> columns;
    std::vector<Row> rows; // in rowid order
    // The largest rowid the table ever handed out, from AUTOINCREMENT's counter, when it could be read.
    std::optional<std::int64_t> sequence;
    // How many rows the table held, when that can be told: it was read whole, or an index of it
    // (which names every row) could be; the damage may have taken table pages and left an index.
    std::optional<std::int64_t> heldRows;

    // The value of `column` in `row`; null when the table has no such column.
    const Value& value(const Row& row, std::string_view column) const;
};

class SQLiteSalvage {
public:
    // Reads every table of the file at `path` (sqlite_ tables left out) as far as it can be read.
    static SQLiteSalvage read(const std::string& path);

    std::vector<SQLiteSalvagedTable> tables;

    // The table named `name`, if it could be read.
    SQLiteSalvagedTable* table(std::string_view name);
    const SQLiteSalvagedTable* table(std::string_view name) const;
    // Rows read in all tables.
    std::size_t rowCount() const;
    // Drops the rows of table `name` for which `drop` answers true; the number dropped.
    std::size_t dropRows(std::string_view name, const std::function<bool(const SQLiteSalvagedTable&, const SQLiteSalvagedTable::Row&)>& drop);

    // Copies the rows into the tables of the same names in `database`, in one transaction: the
    // columns both have, in rowid order (a row clashing with one already there is left out; tables
    // the database lacks are skipped). The number of rows copied.
    Result<std::int64_t> copyInto(SQLiteDatabase& database) const;
};

} // namespace platform
