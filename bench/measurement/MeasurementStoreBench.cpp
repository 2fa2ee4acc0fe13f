// The measurement database against raw SQLite on the same schema, in the same run:
//
//   InsertRawEvent/Engine   ZVRADatabase::insertRawEvent for each event of a batch of 100 in one
//                           transaction (row built from the event, statement from the cache)
//   InsertRawEvent/Raw      the same row bytes inserted with one prepared statement (both take the
//                           metadata fingerprint computed once)
//   ReadBundle/Engine       one bundle's worth of raw events (1000 rows of a fingerprint, under a
//                           64 KiB size limit) read and decoded into events
//   ReadBundle/Raw          the same SELECT with sqlite3 calls, each row's message parsed
//   ReadQueue/Engine        queryBundlesWithCountLimit(100, 65536): queued rows inflated and parsed
//   ReadQueue/Raw           the same SELECT, inflate and parse by hand
//   AbsoluteLimit/Engine    deleteRawEventsOverAbsoluteLimit on a table kept at 100 000 rows
//   AbsoluteLimit/Raw       the same statements (row-id span, count, DELETE) with sqlite3 calls
//
// Both files carry the engine's schema with its indexes.
// Both files use synchronous = OFF, so the disk's flush time does not hide what the code costs.

#include "bench/measurement/BenchScratch.h"
#include "services/measurement/support/Data+MD5.h"
#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Also the factor that turns iterations into items in both insert benchmarks, so the reported rate
// is per event and not per batch.
constexpr int kBatch = 100;
constexpr std::int64_t kSizeLimit = 65536;
// InsertRawEventRaw and AbsoluteLimitRaw both bind these five placeholders by position, 1 to 5 in
// this column order. A column added or moved here needs new bindings in both.
constexpr const char* kRawInsert =
    "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) VALUES (?, ?, ?, ?, ?)";

// The same i gives the same content, so the engine and raw sides work on equal events. For i = 7
// the timestamp is 1700000007, the item id "oslo-7" and the index 7.
ZVRAEvent sampleEvent(int i)
{
    return *ZVRAEvent::initWithOrigin("app", true, "select_content", 1.7e9 + i, 0,
        platform::Dictionary{{"content_type", platform::Value("forecast")}, {"item_id", platform::Value("oslo-" + std::to_string(i))},
            {"index", platform::Value(std::int64_t(i))}, {"ratio", platform::Value(0.25)}});
}

// The metadata holds nothing but a constant app id, so each call gives the same value and each
// filled row matches the read benchmarks' query. Each call serializes and hashes again, which is
// why the insert benchmarks keep the result in a local.
std::int64_t fingerprint()
{
    measurement::ACPMeasurementBundle metadata;
    metadata.set_app_id("no.ze.weather");
    return zvra_64LSBMD5(metadata.SerializeAsString());
}

std::shared_ptr<ZVRADatabase> openEngine()
{
    // The raw read and limit benchmarks reopen this file through
    // databasePathWithName("bench.sql"), so the name has to stay the same in those places.
    std::shared_ptr<ZVRADatabase> database = ZVRADatabase::initWithDatabaseName("bench.sql", [] { return 0.0; });
    if (database)
        (void)database->store().executeSQL("PRAGMA synchronous = OFF");
    return database;
}

// A raw connection on `path`; a new file gets the engine's schema.
sqlite3* openRaw(const std::string& path, bool createSchema)
{
    sqlite3* db = nullptr;
    // NOMUTEX leaves out SQLite's per-connection locking. That suits a connection that stays
    // within one benchmark function and one thread.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return nullptr;
    // SQLite keeps this setting per connection and does not store it in the file, so it is issued
    // even when the engine has already created the database.
    std::string schema = "PRAGMA synchronous = OFF;";
    if (createSchema) {
        // Tables come first, then the added columns, then the indexes, since an index can only
        // name columns that already exist. A semicolon is appended only to the alter and index
        // statements, so each create statement has to bring its own.
        for (const auto& [table, columns] : ZVRADatabase::elementaryTableDefinitions())
            schema += ZVRADatabase::constructCreateStatementForTable(table, columns);
        for (const auto& [table, columns] : ZVRADatabase::addOnTableDefinitions()) {
            for (const auto& column : columns)
                schema += ZVRADatabase::constructAlterStatementForTable(table, column) + ";";
        }
        for (const std::string& index : ZVRADatabase::indexDefinitions())
            schema += index + ";";
    }
    // sqlite3_exec runs the whole string statement by statement and stops at the first error. The
    // connection is then closed, so a caller never receives one with half a schema.
    if (sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// One transaction around all rows keeps the setup short, since 100 000 separate commits would
// dominate the run. The block returns true whatever the single inserts report.
void fillRawEvents(ZVRADatabase& database, int count)
{
    database.performTransaction([&] {
        for (int i = 0; i < count; ++i)
            (void)database.insertRawEvent(sampleEvent(i), fingerprint(), false);
        return true;
    });
}

void InsertRawEventEngine(benchmark::State& state)
{
    // Declared before the database so that it is destroyed after it, once the local pointer to the
    // database is gone.
    BenchScratch scratch;
    std::shared_ptr<ZVRADatabase> database = openEngine();
    std::vector<ZVRAEvent> events;
    for (int i = 0; i < kBatch; ++i)
        events.push_back(sampleEvent(i));
    // Computed once, as the raw side does: the fingerprint is the caller's, not the insert's, work.
    const std::int64_t print = fingerprint();
    for (auto _ : state) {
        // The time of opening and committing the transaction is part of the measurement, spread
        // over the 100 events. The first insert that fails ends the block with false, which
        // reaches the check below as stored.
        bool stored = database->performTransaction([&] {
            for (const ZVRAEvent& event : events) {
                if (!database->insertRawEvent(event, print, false).ok())
                    return false;
            }
            return true;
        });
        if (!stored)
            state.SkipWithError("insert failed");
        // The table is emptied with the clock stopped. Each round therefore inserts into an empty
        // table, and the cost does not grow with the number of iterations.
        state.PauseTiming();
        (void)database->store().deleteAllRecords("raw_events");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void InsertRawEventRaw(benchmark::State& state)
{
    BenchScratch scratch;
    // No engine has opened this file, so the schema is created here. Its indexes come along, which
    // makes the raw inserts pay for index upkeep too.
    sqlite3* db = openRaw(scratch.file("raw.sql"), true);
    sqlite3_stmt* insert = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and reused many times. It
    // is compiled once, outside the timed loop.
    sqlite3_prepare_v3(db, kRawInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
    std::vector<ZVRAEvent> events;
    for (int i = 0; i < kBatch; ++i)
        events.push_back(sampleEvent(i));
    const std::int64_t print = fingerprint();
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        for (const ZVRAEvent& event : events) {
            // The same row the engine writes: the wire message without its name.
            measurement::ACPEvent wire = event.protoEvent();
            // The name travels in its own column, bound as parameter 1. ReadBundleRaw puts it back
            // into the message after parsing.
            wire.clear_name();
            std::string bytes = wire.SerializeAsString();
            // SQLITE_TRANSIENT makes SQLite take its own copy. Bindings survive sqlite3_reset,
            // while bytes is destroyed at the end of each pass.
            sqlite3_bind_text(insert, 1, event.name().data(), static_cast<int>(event.name().size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 2, event.timestamp());
            sqlite3_bind_int64(insert, 3, print);
            sqlite3_bind_blob(insert, 4, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 5, 0);
            if (sqlite3_step(insert) != SQLITE_DONE)
                state.SkipWithError("insert failed");
            // A statement that has been stepped must be reset before it accepts new bindings, so
            // without this the second event of the batch could not be bound.
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM raw_events", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while one is
    // still open.
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

void ReadBundleEngine(benchmark::State& state)
{
    BenchScratch scratch;
    std::shared_ptr<ZVRADatabase> database = openEngine();
    // 1500 rows are more than the 1000 the read may take, so a limit ends the read and not the end
    // of the table.
    fillRawEvents(*database, 1500);
    std::size_t taken = 0;
    for (auto _ : state) {
        // Starts at zero in each round because the block adds to it by reference. A total carried
        // over would already be at the limit when the next round begins.
        std::int64_t size = 0;
        auto events = database->rawEventsWithMetadataFingerprint(fingerprint(), [&](std::size_t count, const ZVRARawEventData& event) {
            size += static_cast<std::int64_t>(event.storedSize());
            return count < 1000 && size < kSizeLimit;
        });
        // Counted in place: a copy of what was read is no part of reading it.
        taken = events.ok() ? events->size() : 0;
        benchmark::DoNotOptimize(taken);
    }
    // Both sides report this counter, so equal values show that the two timings cover the same
    // number of events.
    state.counters["events"] = static_cast<double>(taken);
}

void ReadBundleRaw(benchmark::State& state)
{
    BenchScratch scratch;
    {
        // The engine is used only to write the rows. The inner scope drops this pointer to it
        // before the raw connection opens the same file.
        std::shared_ptr<ZVRADatabase> database = openEngine();
        fillRawEvents(*database, 1500);
    }
    sqlite3* db = openRaw(ZVRADatabase::databasePathWithName("bench.sql"), false);
    sqlite3_stmt* select = nullptr;
    // With rowid in front of the star, the result columns are counted from 0 for rowid, which puts
    // the name at 1 and the data at 4. The reads below depend on that table order, so a column
    // placed ahead of data would shift them.
    sqlite3_prepare_v3(db, "SELECT rowid, * FROM raw_events WHERE metadata_fingerprint = ? ORDER BY rowid ASC LIMIT ?", -1,
        SQLITE_PREPARE_PERSISTENT, &select, nullptr);
    std::size_t taken = 0;
    for (auto _ : state) {
        // The fingerprint is computed inside the loop here as in ReadBundleEngine, so its cost
        // falls on both sides.
        sqlite3_bind_int64(select, 1, fingerprint());
        sqlite3_bind_int64(select, 2, 1000);
        std::vector<measurement::ACPEvent> events;
        std::int64_t size = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            int bytes = sqlite3_column_bytes(select, 4);
            // The row is added before the test, so the row that reaches the limit is not kept.
            // With rows of 100 bytes, 655 rows make 65500; the 656th makes 65600 and ends the loop
            // with 655 events.
            size += bytes;
            if (events.size() >= 1000 || size >= kSizeLimit)
                break;
            measurement::ACPEvent event;
            event.ParseFromArray(sqlite3_column_blob(select, 4), bytes);
            // set_name copies the text, which is needed because SQLite's pointer is valid only
            // until the next step or reset.
            event.set_name(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
            events.push_back(std::move(event));
        }
        // The loop often leaves through break with the SELECT still on a row. The reset ends that
        // run so the next round can bind again.
        sqlite3_reset(select);
        taken = events.size();
        benchmark::DoNotOptimize(taken);
    }
    state.counters["events"] = static_cast<double>(taken);
    sqlite3_finalize(select);
    sqlite3_close(db);
}

// The end timestamp rises with i, so ordering the queue by it gives back the insertion order. Each
// bundle carries the same 20 events, which keeps their sizes nearly equal.
measurement::ACPMeasurementBundle sampleBundle(int i)
{
    measurement::ACPMeasurementBundle bundle;
    bundle.set_app_id("no.ze.weather");
    bundle.set_end_timestamp_millis(static_cast<std::int64_t>(1.7e12) + i);
    for (int e = 0; e < 20; ++e)
        *bundle.add_events() = sampleEvent(e).protoEvent();
    return bundle;
}

void fillQueue(ZVRADatabase& database)
{
    database.performTransaction([&] {
        // 150 bundles exceed the count limit of 100, so the reads stop at a limit and not because
        // the queue runs out.
        for (int i = 0; i < 150; ++i)
            (void)database.insertBundle(sampleBundle(i), false);
        return true;
    });
}

void ReadQueueEngine(benchmark::State& state)
{
    BenchScratch scratch;
    std::shared_ptr<ZVRADatabase> database = openEngine();
    fillQueue(*database);
    std::size_t taken = 0;
    for (auto _ : state) {
        auto bundles = database->queryBundlesWithCountLimit(100, kSizeLimit);
        taken = bundles.ok() ? bundles->size() : 0;
        benchmark::DoNotOptimize(taken);
    }
    state.counters["bundles"] = static_cast<double>(taken);
}

void ReadQueueRaw(benchmark::State& state)
{
    BenchScratch scratch;
    {
        std::shared_ptr<ZVRADatabase> database = openEngine();
        fillQueue(*database);
    }
    sqlite3* db = openRaw(ZVRADatabase::databasePathWithName("bench.sql"), false);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v3(db, "SELECT rowid, data FROM queue ORDER BY bundle_end_timestamp ASC LIMIT ?", -1, SQLITE_PREPARE_PERSISTENT,
        &select, nullptr);
    std::size_t taken = 0;
    for (auto _ : state) {
        sqlite3_bind_int64(select, 1, 100);
        std::vector<measurement::ACPMeasurementBundle> bundles;
        std::int64_t total = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            std::optional<platform::Data> inflated = tbx_dataByInflatingBytes(sqlite3_column_blob(select, 1),
                static_cast<std::size_t>(sqlite3_column_bytes(select, 1)));
            // A row that does not inflate is passed over and adds nothing to the size total, yet
            // it still uses up one of the 100 rows the SELECT may return.
            if (!inflated)
                continue;
            std::int64_t size = static_cast<std::int64_t>(inflated->size());
            // The limit counts inflated bytes, and the first bundle is taken whatever its size, so
            // one large bundle cannot leave the result empty. With bundles of 3000 bytes, 21 make
            // 63000; the next would make 66000, so the loop stops at 21.
            if (!bundles.empty() && total + size > kSizeLimit)
                break;
            measurement::ACPMeasurementBundle bundle;
            bundle.ParseFromArray(inflated->data(), static_cast<int>(inflated->size()));
            bundles.push_back(std::move(bundle));
            total += size;
        }
        sqlite3_reset(select);
        taken = bundles.size();
        benchmark::DoNotOptimize(taken);
    }
    state.counters["bundles"] = static_cast<double>(taken);
    sqlite3_finalize(select);
    sqlite3_close(db);
}

// The table holds 100 000 rows before each delete; each round adds one and the limit removes the
// oldest down to 99 999, leaving room for the next insert.
void AbsoluteLimitEngine(benchmark::State& state)
{
    BenchScratch scratch;
    std::shared_ptr<ZVRADatabase> database = openEngine();
    fillRawEvents(*database, 100000);
    ZVRAEvent extra = sampleEvent(0);
    for (auto _ : state) {
        // The refill is not timed, so only the limit check and its delete are measured.
        state.PauseTiming();
        (void)database->insertRawEvent(extra, fingerprint(), false);
        state.ResumeTiming();
        // An error becomes -1, so a failed delete and a delete that found nothing end in the same
        // message.
        std::int64_t deleted = database->deleteRawEventsOverAbsoluteLimit().valueOr(-1);
        if (deleted < 1)
            state.SkipWithError("nothing deleted");
    }
}

void AbsoluteLimitRaw(benchmark::State& state)
{
    BenchScratch scratch;
    {
        std::shared_ptr<ZVRADatabase> database = openEngine();
        fillRawEvents(*database, 100000);
    }
    sqlite3* db = openRaw(ZVRADatabase::databasePathWithName("bench.sql"), false);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v3(db, kRawInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
    sqlite3_stmt* span = nullptr;
    // The span comes from the two ends of the row-id order, without visiting the rows between.
    // Gaps only make it larger than the true count, so a span within the limit proves that the
    // table is too. On an empty table the result is NULL, which reads as 0.
    sqlite3_prepare_v3(db, "SELECT (SELECT MAX(rowid) FROM raw_events) - (SELECT MIN(rowid) FROM raw_events) + 1", -1,
        SQLITE_PREPARE_PERSISTENT, &span, nullptr);
    sqlite3_stmt* count = nullptr;
    // COUNT(*) has to walk all entries, so it runs only once the span says the limit may be
    // passed.
    sqlite3_prepare_v3(db, "SELECT COUNT(*) FROM raw_events", -1, SQLITE_PREPARE_PERSISTENT, &count, nullptr);
    sqlite3_stmt* limit = nullptr;
    // The subquery picks the oldest rows by lowest row id, since SQLite accepts LIMIT directly on
    // DELETE only when built with that option.
    sqlite3_prepare_v3(db, "DELETE FROM raw_events WHERE rowid IN (SELECT rowid FROM raw_events ORDER BY rowid ASC LIMIT ?)", -1,
        SQLITE_PREPARE_PERSISTENT, &limit, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        // The new row gets the highest row id while the delete takes the lowest, so the filled
        // sample rows are removed long before these tiny ones. The literals outlive the statement,
        // so SQLITE_STATIC spares a copy.
        sqlite3_bind_text(insert, 1, "x", 1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 2, 1.0);
        sqlite3_bind_int64(insert, 3, 1);
        sqlite3_bind_blob(insert, 4, "x", 1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 5, 0);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        state.ResumeTiming();
        sqlite3_step(span);
        const sqlite3_int64 rows = sqlite3_column_int64(span, 0);
        sqlite3_reset(span);
        sqlite3_int64 surplus = 0;
        if (rows > 100000 - 1) {
            sqlite3_step(count);
            // The first round sees 100001 rows, giving a surplus of 2. Later rounds start from
            // 99999, insert one and find 100000, giving a surplus of 1.
            surplus = sqlite3_column_int64(count, 0) - (100000 - 1);
            sqlite3_reset(count);
        }
        sqlite3_bind_int64(limit, 1, surplus);
        // The order of the tests matters: the delete is stepped only with a positive surplus, and
        // sqlite3_changes tells of this delete only after it has completed.
        if (surplus < 1 || sqlite3_step(limit) != SQLITE_DONE || sqlite3_changes(db) < 1)
            state.SkipWithError("nothing deleted");
        sqlite3_reset(limit);
    }
    sqlite3_finalize(span);
    sqlite3_finalize(count);
    sqlite3_finalize(insert);
    sqlite3_finalize(limit);
    sqlite3_close(db);
}

} // namespace

// Each pair shares the part of its name before the slash and the same unit, so the two lines can
// be compared directly.
BENCHMARK(InsertRawEventEngine)->Name("InsertRawEvent/Engine")->Unit(benchmark::kMicrosecond);
BENCHMARK(InsertRawEventRaw)->Name("InsertRawEvent/Raw")->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadBundleEngine)->Name("ReadBundle/Engine")->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadBundleRaw)->Name("ReadBundle/Raw")->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadQueueEngine)->Name("ReadQueue/Engine")->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadQueueRaw)->Name("ReadQueue/Raw")->Unit(benchmark::kMicrosecond);
BENCHMARK(AbsoluteLimitEngine)->Name("AbsoluteLimit/Engine")->Unit(benchmark::kMicrosecond);
BENCHMARK(AbsoluteLimitRaw)->Name("AbsoluteLimit/Raw")->Unit(benchmark::kMicrosecond);
