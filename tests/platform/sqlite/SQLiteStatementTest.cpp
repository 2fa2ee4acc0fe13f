/*
 * Runs the SQLite wrapper against a real in-memory database and checks what comes back. The tests
 * follow one path: open a database, prepare or fetch a statement, bind parameters, step or map
 * rows, then read columns or the returned error. Table-driven tests share one database across
 * their cases, so they empty the table between cases that write. No state passes from one test to
 * another, because each opens its own database.
 */
#include "platform/sqlite/SQLiteDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <limits>

namespace platform {
namespace {

SQLiteDatabase openMemory()
{
    // SQLite gives every ":memory:" connection its own empty database, which disappears when the
    // connection closes.
    Result<SQLiteDatabase> db = SQLiteDatabase::open(":memory:");
    // EXPECT is needed here because the fatal ASSERT macros return without a value and so compile
    // only in void functions.
    EXPECT_TRUE(db.ok()) << db.error().description();
    return std::move(db).value();
}

// The column has no declared type, so SQLite keeps each value in the storage class it was bound as.
struct RoundTrip {
    const char* name;
    std::function<void(SQLiteStatement&)> bind;
    SQLiteType type;
    std::function<void(const SQLiteStatement&)> check;
};

TEST(SQLiteStatementTest, ValuesRoundTripInTheirOwnStorageClass)
{
    // The explicit length of 5 counts a, NUL, b and the two bytes of one UTF-8 character. Without
    // it the string would be built up to the NUL and hold only "a".
    const std::string textWithNul("a\0b\xC3\xA6", 5);
    const Data bytes{0x00, 0xFF, 0x10, 0x00};
    // Each case pairs a bind with the storage class and value expected back. 4000000000 does not
    // fit a signed 32-bit integer and would return as -294967296 if narrowed on the way. The empty
    // text and empty blob cases pin down that an empty value is not stored as NULL. The lambdas
    // that capture by reference rely on the two locals above outliving this array.
    const RoundTrip cases[] = {
        {"int64 max", [](SQLiteStatement& s) { s.bind(1, std::numeric_limits<std::int64_t>::max()); }, SQLiteType::Integer,
            [](const SQLiteStatement& s) { EXPECT_EQ(s.columnInt64(0), std::numeric_limits<std::int64_t>::max()); }},
        {"int64 min", [](SQLiteStatement& s) { s.bind(1, std::numeric_limits<std::int64_t>::min()); }, SQLiteType::Integer,
            [](const SQLiteStatement& s) { EXPECT_EQ(s.columnInt64(0), std::numeric_limits<std::int64_t>::min()); }},
        {"int", [](SQLiteStatement& s) { s.bind(1, -7); }, SQLiteType::Integer,
            [](const SQLiteStatement& s) { EXPECT_EQ(s.columnInt64(0), -7); }},
        {"unsigned 32", [](SQLiteStatement& s) { s.bind(1, std::uint32_t{4000000000u}); }, SQLiteType::Integer,
            [](const SQLiteStatement& s) { EXPECT_EQ(s.columnInt64(0), 4000000000); }},
        {"bool", [](SQLiteStatement& s) { s.bind(1, true); }, SQLiteType::Integer,
            [](const SQLiteStatement& s) { EXPECT_EQ(s.columnInt64(0), 1); }},
        {"double", [](SQLiteStatement& s) { s.bind(1, 1234567.125); }, SQLiteType::Float,
            [](const SQLiteStatement& s) { EXPECT_EQ(s.columnDouble(0), 1234567.125); }},
        {"whole double stays real", [](SQLiteStatement& s) { s.bind(1, 2.0); }, SQLiteType::Float,
            [](const SQLiteStatement& s) { EXPECT_EQ(s.columnDouble(0), 2.0); }},
        {"text with NUL and UTF-8", [&](SQLiteStatement& s) { s.bind(1, std::string_view(textWithNul)); }, SQLiteType::Text,
            [&](const SQLiteStatement& s) { EXPECT_EQ(s.columnText(0), textWithNul); }},
        {"empty text is text", [](SQLiteStatement& s) { s.bind(1, std::string_view()); }, SQLiteType::Text,
            [](const SQLiteStatement& s) { EXPECT_EQ(s.columnText(0), ""); }},
        {"C string", [](SQLiteStatement& s) { s.bind(1, "plain"); }, SQLiteType::Text,
            [](const SQLiteStatement& s) { EXPECT_EQ(s.columnText(0), "plain"); }},
        {"blob with zero bytes", [&](SQLiteStatement& s) { s.bind(1, bytes); }, SQLiteType::Blob,
            [&](const SQLiteStatement& s) { EXPECT_EQ(s.columnBlob(0), bytes); }},
        {"empty blob is a blob", [](SQLiteStatement& s) { s.bind(1, Data()); }, SQLiteType::Blob,
            [](const SQLiteStatement& s) { EXPECT_TRUE(s.columnBlob(0).empty()); }},
        {"null", [](SQLiteStatement& s) { s.bind(1, nullptr); }, SQLiteType::Null,
            [](const SQLiteStatement& s) { EXPECT_TRUE(s.isNull(0)); }},
        {"empty optional", [](SQLiteStatement& s) { s.bind(1, std::optional<double>()); }, SQLiteType::Null,
            [](const SQLiteStatement& s) { EXPECT_TRUE(s.isNull(0)); }},
        {"optional with a value", [](SQLiteStatement& s) { s.bind(1, std::optional<std::string>("x")); }, SQLiteType::Text,
            [](const SQLiteStatement& s) { EXPECT_EQ(s.columnText(0), "x"); }},
        {"parameter never bound", [](SQLiteStatement&) {}, SQLiteType::Null,
            [](const SQLiteStatement& s) { EXPECT_TRUE(s.isNull(0)); }},
    };
    SQLiteDatabase db = openMemory();
    ASSERT_TRUE(db.exec("CREATE TABLE t (v)").ok());
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves the inserted row as the only one, which the single-row select below depends on.
        ASSERT_TRUE(db.exec("DELETE FROM t").ok());
        // The same SQL is requested from the cache on every pass. The last case binds nothing and
        // expects NULL, so it also checks that the "x" bound in the case before it does not
        // linger.
        SQLiteStatement insert = db.cached("INSERT INTO t (v) VALUES (?)").value();
        c.bind(insert);
        Result<void> inserted = insert.run();
        ASSERT_TRUE(inserted.ok()) << inserted.error().description();
        SQLiteStatement select = db.prepare("SELECT v FROM t").value();
        ASSERT_TRUE(select.step().value());
        // The type is checked before the value is read, because SQLite leaves the reported type
        // undefined once a column read has converted the value.
        EXPECT_EQ(select.columnType(0), c.type);
        c.check(select);
        EXPECT_FALSE(select.step().value());
    }
}

TEST(SQLiteStatementTest, BindsByNameWithEveryPrefix)
{
    SQLiteDatabase db = openMemory();
    SQLiteStatement select = db.prepare("SELECT :a, @b, $c").value();
    // The prefix character is part of the parameter name. Parameters are looked up by name here,
    // while the result columns below are counted from 0.
    select.bind(":a", 1).bind("@b", "two").bind("$c", 3.5);
    ASSERT_TRUE(select.step().value());
    EXPECT_EQ(select.columnInt64(0), 1);
    EXPECT_EQ(select.columnText(1), "two");
    EXPECT_EQ(select.columnDouble(2), 3.5);
}

TEST(SQLiteStatementTest, ABindingErrorIsReturnedByStepAndNothingRuns)
{
    struct Case {
        const char* name;
        std::function<void(SQLiteStatement&)> bind;
    };
    // In the first case a valid bind follows the failing one, so the test passes only if a later
    // success does not erase the earlier error.
    const Case cases[] = {
        {"unknown name", [](SQLiteStatement& s) { s.bind(":missing", 1).bind(1, 1); }},
        {"index past the last", [](SQLiteStatement& s) { s.bind(1, 1).bind(2, 2); }},
        {"index zero", [](SQLiteStatement& s) { s.bind(0, 1); }},
    };
    SQLiteDatabase db = openMemory();
    ASSERT_TRUE(db.exec("CREATE TABLE t (v)").ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SQLiteStatement insert = db.prepare("INSERT INTO t (v) VALUES (?)").value();
        c.bind(insert);
        Result<bool> stepped = insert.step();
        ASSERT_FALSE(stepped.ok());
        EXPECT_EQ(stepped.error().code(), SQLITE_RANGE);
        // Counts through a separate statement to show that the failed insert wrote nothing. The
        // mapped value is an optional, so a missing row would not compare equal to 0 either.
        EXPECT_EQ(db.prepare("SELECT count(*) FROM t").value().mapFirstRow([](const SQLiteStatement& s) {
            return s.columnInt64(0);
        }).value(), 0);
        // Clearing the bindings forgets the error: the statement is usable again.
        insert.clearBindings();
        EXPECT_TRUE(insert.bind(1, 5).run().ok());
        // Removes the 5 just inserted so that the next case again expects a count of 0.
        ASSERT_TRUE(db.exec("DELETE FROM t").ok());
    }
}

TEST(SQLiteStatementTest, AnErrorWhileSteppingIsAnErrorNotTheEndOfTheRows)
{
    SQLiteDatabase db = openMemory();
    // abs() of the smallest integer overflows: the third row fails after two good ones.
    ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER);"
                        "INSERT INTO t VALUES (1), (2), (-9223372036854775808), (4);").ok());
    // Ordering by rowid fixes the sequence, so 1 and 2 are produced before the overflow. The whole
    // result must then be an error, not a shortened list of two values.
    SQLiteStatement select = db.prepare("SELECT abs(v) FROM t ORDER BY rowid").value();
    auto rows = select.mapRows([](const SQLiteStatement& s) { return s.columnInt64(0); });
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().domain(), kSQLiteErrorDomain);
    EXPECT_EQ(rows.error().code(), SQLITE_ERROR);
    EXPECT_NE(rows.error().localizedDescription().find("integer overflow"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // recorded SQL begins with this text.
    EXPECT_EQ(rows.error().userInfo().find(kSQLiteStatementErrorKey)->asString()->rfind("SELECT abs(v)", 0), 0u);
    // The statement was reset by the error and runs again from the first row.
    ASSERT_TRUE(select.step().value());
    EXPECT_EQ(select.columnInt64(0), 1);
}

TEST(SQLiteStatementTest, MapsRowsAndColumns)
{
    SQLiteDatabase db = openMemory();
    ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
                        "INSERT INTO t (name) VALUES ('a'), ('b'), ('c');").ok());
    SQLiteStatement select = db.prepare("SELECT id, name AS label FROM t WHERE id >= ? ORDER BY id").value();
    // The ids are assigned as 1, 2 and 3, so a lower bound of 2 leaves "b" and "c".
    select.bind(1, 2);
    auto rows = select.mapRows([](const SQLiteStatement& s) { return s.columnText(1); });
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(*rows, (std::vector<std::string>{"b", "c"}));

    // Bindings survive the reset that ends mapRows.
    auto first = select.mapFirstRow([](const SQLiteStatement& s) { return s.columnNames(); });
    ASSERT_TRUE(first.ok());
    // The first dereference opens the result, the second the optional row. The alias "label" is
    // reported in place of the column name.
    EXPECT_EQ(**first, (std::vector<std::string>{"id", "label"}));

    // SQLite refuses to bind on a statement that is still mid-run, so this also depends on
    // mapFirstRow resetting after one row although id 3 was still unread. No id reaches 10, and
    // finding no row must be a success with an empty optional, distinct from an error.
    select.bind(1, 10);
    auto none = select.mapFirstRow([](const SQLiteStatement& s) { return s.columnInt64(0); });
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

TEST(SQLiteStatementTest, PrepareTakesExactlyOneStatement)
{
    struct Case {
        const char* sql;
        int code;
    };
    // SQLite itself compiles only the first statement of a string and accepts blank or
    // comment-only text without producing a statement, so the three misuse codes have to come from
    // the wrapper. The last two codes are SQLite's own, for a syntax error and an unknown table.
    const Case cases[] = {
        {"SELECT 1; SELECT 2", SQLITE_MISUSE},
        {"", SQLITE_MISUSE},
        {"  -- only a comment", SQLITE_MISUSE},
        {"SELEKT 1", SQLITE_ERROR},
        {"SELECT * FROM missing", SQLITE_ERROR},
    };
    SQLiteDatabase db = openMemory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Result<SQLiteStatement> statement = db.prepare(c.sql);
        ASSERT_FALSE(statement.ok());
        EXPECT_EQ(statement.error().code(), c.code);
    }
    // Whitespace after the closing semicolon does not count as a second statement.
    EXPECT_TRUE(db.prepare("SELECT 1;  \n").ok());
}

} // namespace
} // namespace platform
