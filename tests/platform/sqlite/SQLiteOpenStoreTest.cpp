#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/sqlite/SQLiteSalvage.h"

#include "platform/core/Log.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

using platform::testing::writeFile;
namespace {

using platform::testing::Damage;
using platform::testing::damageFile;

namespace fs = std::filesystem;
using platform::testing::TemporaryContainer;
using Step = SQLiteStoreFailure::Step;

constexpr std::int64_t kRows = 500;

std::int64_t countEntries(SQLiteDatabase& db)
{
    SQLiteStatement statement = db.prepare("SELECT count(*) FROM entries").value();
    return statement.mapFirstRow([](const SQLiteStatement& s) { return s.columnInt64(0); }).value().value();
}

// A store with kRows rows spread over many pages of its one table.
void writeStore(const std::string& path)
{
    SQLiteDatabase db = SQLiteDatabase::open(path).value();
    ASSERT_TRUE(db.exec("CREATE TABLE entries (id INTEGER PRIMARY KEY, payload BLOB);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                        "INSERT INTO entries (payload) SELECT randomblob(100) FROM n;")
                    .ok());
}

// The fixtures: what lies at the store's path before it is opened. `holder` is a connection the
// fixture may keep open while the store is opened.
void healthyStore(const std::string& path, SQLiteDatabase&) { writeStore(path); }

void missingFolder(const std::string& path, SQLiteDatabase&) { fs::remove(fs::path(path).parent_path()); }

// The first page (header and schema) reads fine, so open() succeeds; the table's root page is
// overwritten, which only the integrity check (or a query of the table) meets.
void damagedStore(const std::string& path, SQLiteDatabase&)
{
    writeStore(path);
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(4096);
    file << std::string(4096, '\xff');
}

// Text where a database should be, with a stray WAL file beside it.
void notADatabase(const std::string& path, SQLiteDatabase&)
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "This is a shopping list, not a database.\n";
    writeFile(path, text);
    writeFile(path + "-wal", text);
}

void readOnlyFolder(const std::string& path, SQLiteDatabase&) { ::chmod(fs::path(path).parent_path().c_str(), 0500); }

// A plain file has the name of the store's folder.
void fileInPlaceOfFolder(const std::string& path, SQLiteDatabase&)
{
    fs::remove(fs::path(path).parent_path());
    writeFile(fs::path(path).parent_path().string(), "a file");
}

// Another connection holds the write lock and will not let go within the busy time-out (none).
void lockedStore(const std::string& path, SQLiteDatabase& holder)
{
    writeStore(path);
    holder = SQLiteDatabase::open(path).value();
    ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE").ok());
}

struct Told {
    Step step;
    bool recreated;
    bool operator==(const Told&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Told& told)
{
    return out << "{step " << static_cast<int>(told.step) << (told.recreated ? ", recreated}" : "}");
}

struct Case {
    const char* name;
    std::function<void(const std::string&, SQLiteDatabase&)> fixture;
    const char* setUpSQL;
    bool opens;
    // Rows found in the opened store (the file kept), or -1 when it must not open.
    std::int64_t rows;
    std::vector<Told> told;
    // How many times the set-up ran.
    int setUps;
    bool needsPermissions = false;
};

const char* const kSchema = "CREATE TABLE IF NOT EXISTS entries (id INTEGER PRIMARY KEY, payload BLOB)";

class SQLiteOpenStoreTest : public ::testing::Test {
protected:
    TemporaryContainer container_;
    std::string folder_ = container_.path() + "/Library/Store";
    std::string path_ = folder_ + "/store.sqlite";
};

TEST_F(SQLiteOpenStoreTest, RecreatesOnlyADamagedFileAndSetsTheSchemaUpOncePerOpening)
{
    const Case cases[] = {
        {"a healthy store keeps its rows", healthyStore, kSchema, true, kRows, {}, 1},
        {"a missing file and folder are made", missingFolder, kSchema, true, 0, {}, 1},
        {"a damaged file is made again", damagedStore, kSchema, true, 0, {{Step::Check, false}}, 1},
        {"a file that is no database is made again", notADatabase, kSchema, true, 0, {{Step::Open, false}}, 1},
        {"a locked file is kept", lockedStore, kSchema, false, -1, {{Step::Open, false}}, 0},
        {"a failing set-up keeps the file", healthyStore, "CREATE TABLE entries (id)", false, -1, {{Step::SetUp, false}}, 1},
        {"a read-only folder is an error", readOnlyFolder, kSchema, false, -1, {{Step::Open, false}}, 0, true},
        // As for every folder of the container's: what stands in its place is set aside.
        {"a file in place of the folder is set aside and the folder made", fileInPlaceOfFolder, kSchema, true, 0, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsPermissions && ::geteuid() == 0)
            continue; // file modes do not bind root
        fs::remove_all(container_.path() + "/Library");
        fs::create_directories(folder_);
        SQLiteDatabase holder;
        c.fixture(path_, holder);

        std::vector<Told> told;
        std::vector<Error> errors;
        int setUps = 0;
        SQLiteStoreOptions options{
            .integrityCheck = SQLiteIntegrityCheck::Quick,
            .setUp = [&](SQLiteDatabase& db) {
                ++setUps;
                return db.exec(c.setUpSQL);
            },
            .onFailure = [&](const SQLiteStoreFailure& failure) {
                told.push_back({failure.step, failure.recreated});
                errors.push_back(failure.error);
            },
        };
        Result<SQLiteDatabase> db = SQLiteDatabase::openStore(path_, options);
        holder.close();
        ::chmod(folder_.c_str(), 0700);

        EXPECT_EQ(told, c.told);
        EXPECT_EQ(setUps, c.setUps);
        ASSERT_EQ(db.ok(), c.opens) << (db.ok() ? "" : db.error().description());
        if (db.ok()) {
            EXPECT_EQ(countEntries(*db), c.rows);
            EXPECT_TRUE(db->checkIntegrity(SQLiteIntegrityCheck::Full).ok());
            EXPECT_FALSE(fs::exists(path_ + "-wal") && fs::file_size(path_ + "-wal") > 0) << "a stale companion was kept";
        } else {
            // The failure returned is the one told, and a file that was there is still there.
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(db.error().code(), errors.back().code());
            EXPECT_FALSE(isCorruption(db.error()));
        }
        if (c.rows < 0 && fs::is_regular_file(path_)) {
            SQLiteDatabase kept = SQLiteDatabase::open(path_, SQLiteOpenMode::ReadOnly).value();
            EXPECT_EQ(countEntries(kept), kRows);
        }
    }
}

std::string pragmaText(SQLiteDatabase& db, const char* pragma)
{
    SQLiteStatement statement = db.prepare(pragma).value();
    return statement.mapFirstRow([](const SQLiteStatement& s) { return s.columnText(0); }).value().value_or("");
}

// A store that opts into the write-ahead log gets it with synchronous=NORMAL, its companions as
// private as the file, and lets another connection read while it writes; the default stays the
// rollback journal with every commit synced, which the other stores rely on.
TEST_F(SQLiteOpenStoreTest, TheJournalModeIsTheOneTheStoreAsksFor)
{
    struct JournalCase {
        SQLiteJournalMode mode;
        const char* journal;
        const char* synchronous; // 1 NORMAL, 2 FULL
        bool readerWhileWriting;
    };
    const JournalCase cases[] = {
        {SQLiteJournalMode::Rollback, "delete", "2", false},
        {SQLiteJournalMode::WriteAheadLog, "wal", "1", true},
    };
    for (const JournalCase& c : cases) {
        SCOPED_TRACE(c.journal);
        fs::remove_all(container_.path() + "/Library");
        const mode_t previousMask = ::umask(0);
        Result<SQLiteDatabase> writer = SQLiteDatabase::openStore(path_, {.journalMode = c.mode, .setUp = [](SQLiteDatabase& db) {
            return db.exec(kSchema);
        }});
        ::umask(previousMask);
        ASSERT_TRUE(writer.ok()) << writer.error().description();
        EXPECT_EQ(pragmaText(*writer, "PRAGMA journal_mode"), c.journal);
        EXPECT_EQ(pragmaText(*writer, "PRAGMA synchronous"), c.synchronous);

        SQLiteDatabase reader = SQLiteDatabase::open(path_, SQLiteOpenMode::ReadOnly).value();
        // Exclusive, as the measurement store writes: in a rollback journal it keeps readers out.
        ASSERT_TRUE(writer->exec("BEGIN EXCLUSIVE; INSERT INTO entries (payload) VALUES (x'01');").ok());
        // The companions exist now; with no mask to narrow them they still are the owner's alone.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            struct stat status {};
            if (::stat((path_ + suffix).c_str(), &status) == 0) {
                EXPECT_EQ(status.st_mode & 0777, 0600u) << suffix;
            }
        }
        EXPECT_EQ(fs::exists(path_ + "-wal"), c.mode == SQLiteJournalMode::WriteAheadLog);

        SQLiteStatement count = reader.prepare("SELECT count(*) FROM entries").value();
        Result<bool> row = count.step();
        EXPECT_EQ(row.ok(), c.readerWhileWriting) << (row.ok() ? "" : row.error().description());
        if (row.ok()) {
            EXPECT_EQ(count.columnInt64(0), 0) << "a reader sees only what was committed";
        }
        count = SQLiteStatement();
        ASSERT_TRUE(writer->exec("COMMIT").ok());
    }
}

// The ids of the rows of `entries` that can still be looked up, one by one, in a damaged copy.
std::vector<std::int64_t> readableIds(const std::string& path)
{
    std::vector<std::int64_t> ids;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_exec(handle, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr) == SQLITE_OK) {
        for (std::int64_t id = 1; id <= kRows; ++id) {
            sqlite3_stmt* lookup = nullptr;
            if (sqlite3_prepare_v2(handle, "SELECT id FROM entries WHERE id = ?", -1, &lookup, nullptr) == SQLITE_OK) {
                sqlite3_bind_int64(lookup, 1, id);
                if (sqlite3_step(lookup) == SQLITE_ROW)
                    ids.push_back(id);
            }
            sqlite3_finalize(lookup);
        }
    }
    sqlite3_close_v2(handle);
    return ids;
}

std::vector<std::int64_t> idsIn(SQLiteDatabase& db)
{
    SQLiteStatement statement = db.prepare("SELECT id FROM entries ORDER BY id").value();
    return statement.mapRows([](const SQLiteStatement& s) { return s.columnInt64(0); }).value();
}

// A store that keeps what it can of a damaged file: the file is read, set aside as found (its log
// with it) in one line, and the rows still readable are in the new file, whichever way it was
// damaged; the next opening finds nothing wrong.
TEST_F(SQLiteOpenStoreTest, ADamagedFileIsSetAsideAndItsReadableRowsAreKept)
{
    for (const auto& c : platform::testing::kDamageCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(container_.path() + "/Library");
        fs::create_directories(folder_);
        writeStore(path_);
        damageFile(path_, c.kind);
        writeFile(path_ + "-wal", "");
        const std::string found = platform::testing::readFile(path_);
        const std::vector<std::int64_t> readable = readableIds(path_);
        ASSERT_EQ(!readable.empty(), c.someReadable);
        ASSERT_LT(readable.size(), std::size_t(kRows)) << "the damage took nothing";

        std::optional<SQLiteSalvage> salvage;
        SQLiteStoreOptions options{
            .integrityCheck = SQLiteIntegrityCheck::Quick,
            .setUp = [](SQLiteDatabase& db) { return db.exec(kSchema); },
            .onDamaged = [&](const std::string& path, const Error& why) -> Result<void> {
                salvage = SQLiteSalvage::read(path);
                ZE_TRY(SQLiteDatabase::setDamagedFileAside("Store", path, why.localizedDescription(),
                    strCat(salvage->rowCount(), " rows were recovered")));
                return {};
            },
        };
        ScopedLogCapture log;
        Result<SQLiteDatabase> db = SQLiteDatabase::openStore(path_, options);
        ASSERT_TRUE(db.ok()) << db.error().description();
        ASSERT_TRUE(salvage);
        ASSERT_TRUE(salvage->copyInto(*db).ok());

        EXPECT_EQ(idsIn(*db), readable);
        EXPECT_EQ(platform::testing::readFile(path_ + ".damaged"), found) << "the copy set aside is the file as it was found";
        for (const char* companion : {"-wal", "-shm", "-journal"}) {
            EXPECT_FALSE(fs::exists(path_ + ".damaged" + companion)) << "one copy a store, not " << companion;
            EXPECT_FALSE(fs::exists(path_ + companion)) << companion << " left for the new file";
        }
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(strCat(path_, " is damaged (")), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(strCat(readable.size(), " rows were recovered")), std::string::npos) << lines[0];

        db = Error();
        bool damagedAgain = false;
        options.onDamaged = [&](const std::string&, const Error& why) -> Result<void> {
            damagedAgain = true;
            return why;
        };
        db = SQLiteDatabase::openStore(path_, options);
        ASSERT_TRUE(db.ok());
        EXPECT_FALSE(damagedAgain);
        EXPECT_EQ(idsIn(*db), readable);
    }
}

// How many rows a damaged table held is told when it can be: by the table read whole, or by an index
// of it that the damage left whole (an index names every row), and never guessed.
TEST_F(SQLiteOpenStoreTest, ASalvageTellsHowManyRowsADamagedTableHeldWhereItCan)
{
    const struct {
        const char* name;
        std::function<void(const std::string&)> damageIt;
        std::optional<std::int64_t> held;
        bool allRead;
    } cases[] = {
        {"not damaged", [](const std::string&) {}, kRows, true},
        // The table's pages come first, its index's after them: flipping bytes in a page of the
        // table leaves the index whole.
        {"a table page damaged",
            [](const std::string& path) {
                std::string bytes = platform::testing::readFile(path);
                for (std::size_t i = 4 * 4096; i < 4 * 4096 + 48; ++i)
                    bytes[i] = static_cast<char>(~bytes[i]);
                writeFile(path, bytes);
            },
            kRows, false},
        {"cut to half", [](const std::string& path) { damageFile(path, Damage::CutToHalf); }, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(container_.path() + "/Library");
        fs::create_directories(folder_);
        writeStore(path_);
        ASSERT_TRUE(SQLiteDatabase::open(path_).value().exec("CREATE INDEX entries_payload ON entries (length(payload))").ok());
        c.damageIt(path_);
        SQLiteSalvage salvage = SQLiteSalvage::read(path_);
        const SQLiteSalvagedTable* entries = salvage.table("entries");
        ASSERT_TRUE(entries);
        EXPECT_EQ(entries->heldRows, c.held);
        EXPECT_EQ(entries->rows.size() == std::size_t(kRows), c.allRead);
        EXPECT_EQ(entries->rows.size(), readableIds(path_).size());
    }
}

// A damaged file that cannot be set aside (its folder takes no new names: marked immutable) is said
// so and left as it was; no new file is made over it.
TEST_F(SQLiteOpenStoreTest, ADamagedFileThatCannotBeSetAsideIsLeftAsItWas)
{
    writeStore(path_);
    damageFile(path_, Damage::CutToHalf);
    const std::string found = platform::testing::readFile(path_);
    auto files = FileManager::defaultManager();
    if (!files->setImmutable(folder_, true).ok() || !files->isImmutable(folder_).valueOr(false))
        GTEST_SKIP() << "this process cannot mark " << folder_ << " immutable (the file system keeps no such flag, or CAP_LINUX_IMMUTABLE is missing)";
    std::vector<Step> told;
    ScopedLogCapture log;
    Result<SQLiteDatabase> db = SQLiteDatabase::openStore(path_,
        {.integrityCheck = SQLiteIntegrityCheck::Quick,
            .onFailure = [&](const SQLiteStoreFailure& failure) { told.push_back(failure.step); },
            .onDamaged = [](const std::string& path, const Error& why) -> Result<void> {
                ZE_TRY(SQLiteDatabase::setDamagedFileAside("Store", path, why.localizedDescription(), ""));
                return {};
            }});
    ASSERT_TRUE(files->setImmutable(folder_, false).ok());
    EXPECT_FALSE(db.ok());
    EXPECT_EQ(told, (std::vector<Step>{Step::Open, Step::Remove}));
    EXPECT_EQ(platform::testing::readFile(path_), found);
    EXPECT_FALSE(fs::exists(path_ + ".damaged"));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("could not be set aside"));
}

// What a write-ahead log holds and the file does not yet is kept in the one copy set aside: no
// "<file>.damaged-wal" or "-shm" beside it.
TEST_F(SQLiteOpenStoreTest, ACopySetAsideHoldsWhatItsLogHeldAndIsOneFile)
{
    fs::create_directories(folder_);
    const std::string found = folder_ + "/found.sqlite";
    {
        SQLiteDatabase writer = SQLiteDatabase::open(path_).value();
        ASSERT_EQ(writer.setJournalMode(SQLiteJournalMode::WriteAheadLog).value(), SQLiteJournalMode::WriteAheadLog);
        ASSERT_TRUE(writer.exec("PRAGMA wal_autocheckpoint = 0; CREATE TABLE entries (id INTEGER PRIMARY KEY, payload BLOB);"
                                "INSERT INTO entries (payload) VALUES (x'01'), (x'02'), (x'03');")
                        .ok());
        // The file and its log as a killed process leaves them: the rows only in the log.
        fs::copy_file(path_, found);
        fs::copy_file(path_ + "-wal", found + "-wal");
        fs::copy_file(path_ + "-shm", found + "-shm");
    }
    ASSERT_GT(fs::file_size(found + "-wal"), 0u);
    ScopedLogCapture log;
    Result<std::string> aside = SQLiteDatabase::setDamagedFileAside("Store", found, "it is damaged", "");
    ASSERT_TRUE(aside.ok()) << aside.error().description();
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(fs::exists(*aside + companion)) << companion;
        EXPECT_FALSE(fs::exists(found + companion)) << companion;
    }
    EXPECT_EQ(log.lines().size(), 1u);
    SQLiteDatabase copy = SQLiteDatabase::open(*aside, SQLiteOpenMode::ReadOnly).value();
    EXPECT_EQ(countEntries(copy), 3);
}

// Whatever stands at a store's file or at one of its companions' names and is no file of the store's
// own is set aside once with one line that names it, the store is made anew, nothing the plant leads
// to is read or written, no open waits on a pipe, and the next opening is quiet.
TEST_F(SQLiteOpenStoreTest, WhatIsNoFileOfTheStoresOwnIsSetAsideOnceAndTheStoreMadeAnew)
{
    const std::string outside = container_.path() + "/outside";
    fs::create_directories(outside);
    struct Plant {
        const char* name;
        std::function<void(const std::string& at, const std::string& victim)> plant;
        std::string why; // what is wrong with it, as the file's own line says it
    };
    const Plant plants[] = {
        {"a link to a file outside", [](const std::string& at, const std::string& victim) { fs::create_symlink(victim, at); },
            "is a symbolic link, not a regular file"},
        {"a link to /dev/zero", [](const std::string& at, const std::string&) { fs::create_symlink("/dev/zero", at); },
            "is a symbolic link, not a regular file"},
        {"a dangling link", [&](const std::string& at, const std::string&) { fs::create_symlink(outside + "/none", at); },
            "is a symbolic link, not a regular file"},
        {"a named pipe", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
            "is a named pipe, not a regular file"},
        {"a hard link to a file outside", [](const std::string& at, const std::string& victim) { fs::create_hard_link(victim, at); },
            "is one of 2 names of one file (a hard link), not a file of its own"},
        {"a sparse file of 20 GB",
            [](const std::string& at, const std::string&) {
                writeFile(at, "");
                fs::resize_file(at, std::uintmax_t{20} << 30);
            },
            "holds 20 GB, more than the 1 GB a file of its kind holds"},
        {"a folder", [](const std::string& at, const std::string&) { fs::create_directory(at); }, "is a folder, not a regular file"},
    };
    SQLiteStoreOptions options{
        .journalMode = SQLiteJournalMode::WriteAheadLog,
        .integrityCheck = SQLiteIntegrityCheck::Quick,
        .setUp = [](SQLiteDatabase& db) { return db.exec(kSchema); },
        .onDamaged = [](const std::string& path, const Error& why) -> Result<void> {
            (void)SQLiteSalvage::read(path);
            ZE_TRY(SQLiteDatabase::setDamagedFileAside("Store", path, why.localizedDescription(), "its rows were lost"));
            return {};
        },
    };
    for (const char* companion : {"", "-wal", "-shm", "-journal"}) {
        for (const Plant& plant : plants) {
            SCOPED_TRACE(::testing::Message() << plant.name << " at " << (*companion ? companion : "the file"));
            fs::remove_all(folder_);
            fs::create_directories(folder_);
            writeStore(path_);
            const std::string victim = outside + "/victim.sqlite";
            fs::remove(victim);
            writeStore(victim);
            const std::string victimBytes = platform::testing::readFile(victim);
            const auto victimTime = fs::last_write_time(victim);
            const std::string at = path_ + companion;
            fs::remove(at);
            plant.plant(at, victim);

            ScopedLogCapture log;
            Result<SQLiteDatabase> db = SQLiteDatabase::openStore(path_, options);
            ASSERT_TRUE(db.ok()) << db.error().description();
            ASSERT_TRUE(db->exec("INSERT INTO entries (payload) VALUES (x'01')").ok());
            const std::string said = *companion ? strCat("(its ", companion, " companion ", plant.why, ")") : strCat("(it ", plant.why, ")");
            ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
            EXPECT_NE(log.lines()[0].find(strCat(path_, " is damaged ", said)), std::string::npos) << log.lines()[0];
            db = Error();

            ScopedLogCapture next;
            db = SQLiteDatabase::openStore(path_, options);
            ASSERT_TRUE(db.ok()) << db.error().description();
            EXPECT_EQ(countEntries(*db), 1);
            EXPECT_TRUE(next.lines().empty()) << ::testing::PrintToString(next.lines());
            db = Error();
            EXPECT_EQ(platform::testing::readFile(victim), victimBytes);
            EXPECT_EQ(fs::last_write_time(victim), victimTime);
        }
    }
}

// A connection a store has closed (after a failure) answers every statement with an error.
TEST_F(SQLiteOpenStoreTest, AClosedConnectionFailsEveryStatementInsteadOfCrashing)
{
    SQLiteDatabase db = SQLiteDatabase::open(path_).value();
    db.close();
    EXPECT_FALSE(db.exec("BEGIN IMMEDIATE").ok());
    EXPECT_FALSE(db.prepare("SELECT 1").ok());
    EXPECT_FALSE(db.cached("SELECT 1").ok());
    EXPECT_FALSE(db.userVersion().ok());
    EXPECT_FALSE(db.isInTransaction());
    EXPECT_EQ(db.changes(), 0);
    EXPECT_EQ(db.lastInsertRowId(), 0);
    SQLiteDatabase never;
    Result<void> begun = never.exec("BEGIN");
    ASSERT_FALSE(begun.ok());
    EXPECT_NE(begun.error().localizedDescription().find("not open"), std::string::npos);
}

} // namespace
} // namespace platform
