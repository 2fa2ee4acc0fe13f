// Inserting rows through the SQLite layer against raw sqlite3 calls on the same schema, in one
// transaction per batch of N rows, as the services' stores write. The layer adds a statement-cache
// lookup per row, binding that copies text and blobs, error values and lent-statement clean-up;
// compare each Layer run with the Raw run of the same N.
//
//   Raw          prepare once, bind (SQLITE_STATIC), step, reset: what a careful programmer writes.
//   RawCopying   the same, binding with SQLITE_TRANSIENT (SQLite copies text and blobs), as the
//                layer must: it cannot know that a caller's value outlives the step.
//   LayerCached  db.cached(sql) for every row, as store code does.
//   LayerHeld    one statement from db.prepare() for the whole batch.
//
// The file lives in a fresh temporary folder with synchronous=OFF, so the disk's flush time does
// not hide what the code costs.

#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/sqlite/SQLiteTransaction.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace platform;

constexpr const char* kSchema = "PRAGMA synchronous = OFF;"
                                "CREATE TABLE hits (id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
                                " timestamp REAL NOT NULL, parameters BLOB NOT NULL);";
constexpr const char* kInsert = "INSERT INTO hits (name, timestamp, parameters) VALUES (?, ?, ?)";
const std::string kName = "screen_view";
const Data kParameters(180, 0x2a);

// A folder for one benchmark run, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ze-sqlite-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    std::string file() const { return path_ + "/bench.sqlite"; }

private:
    std::string path_;
};

template <bool Copying>
void Raw(benchmark::State& state)
{
    ScratchFolder folder;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(folder.file().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
            nullptr) != SQLITE_OK
        || sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        state.SkipWithError("open failed");
        return;
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v3(db, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int64_t i = 0; i < state.range(0); ++i) {
            sqlite3_destructor_type keep = Copying ? SQLITE_TRANSIENT : SQLITE_STATIC;
            sqlite3_bind_text(insert, 1, kName.data(), static_cast<int>(kName.size()), keep);
            sqlite3_bind_double(insert, 2, 1000.0 + static_cast<double>(i));
            sqlite3_bind_blob(insert, 3, kParameters.data(), static_cast<int>(kParameters.size()), keep);
            if (sqlite3_step(insert) != SQLITE_DONE)
                state.SkipWithError("insert failed");
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM hits", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    sqlite3_finalize(insert);
    sqlite3_close_v2(db);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool Cached>
void Layer(benchmark::State& state)
{
    ScratchFolder folder;
    Result<SQLiteDatabase> opened = SQLiteDatabase::open(folder.file());
    if (!opened.ok() || !opened->exec(kSchema).ok()) {
        state.SkipWithError("open failed");
        return;
    }
    SQLiteDatabase& db = *opened;
    for (auto _ : state) {
        Result<SQLiteTransaction> transaction = SQLiteTransaction::begin(db);
        if (!transaction.ok()) {
            state.SkipWithError("begin failed");
            break;
        }
        SQLiteStatement held = Cached ? SQLiteStatement() : db.prepare(kInsert).value();
        for (int64_t i = 0; i < state.range(0); ++i) {
            Result<void> inserted = [&]() -> Result<void> {
                if constexpr (Cached) {
                    SQLiteStatement insert = ZE_TRY(db.cached(kInsert));
                    return insert.bind(1, kName).bind(2, 1000.0 + static_cast<double>(i)).bind(3, kParameters).run();
                } else {
                    return held.bind(1, kName).bind(2, 1000.0 + static_cast<double>(i)).bind(3, kParameters).run();
                }
            }();
            if (!inserted.ok())
                state.SkipWithError("insert failed");
        }
        if (!transaction->commit().ok())
            state.SkipWithError("commit failed");
        state.PauseTiming();
        (void)db.exec("DELETE FROM hits");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(Raw<false>)->Name("Raw")->Arg(100)->Arg(10000);
BENCHMARK(Raw<true>)->Name("RawCopying")->Arg(100)->Arg(10000);
BENCHMARK(Layer<true>)->Name("LayerCached")->Arg(100)->Arg(10000);
BENCHMARK(Layer<false>)->Name("LayerHeld")->Arg(100)->Arg(10000);

} // namespace
