// The hit store and the dispatcher against raw sqlite3 calls on the same schema and settings (WAL,
// synchronous=NORMAL), in the same run (wall time). The store's work runs on WATThread, where the
// dispatcher stores and drains hits; the raw calls run on the benchmark's thread.
//
//   StoreHit/Raw           BEGIN, INSERT (statement prepared once), COMMIT.
//   StoreHit/HitStore      addHit + save on WATThread, as the dispatcher stores each queued hit: the
//                          parameters written as JSON, the pending-change transaction, the limit of
//                          2000 hits checked, the commit.
//   StoreHitFromAnotherThread/HitStore  addHit + save called from another thread: the same work and
//                          two hand-offs to WATThread and back (what a thread switch costs here).
//   StoreHits64/Raw        64 hits, one commit each.
//   StoreHits64/HitStore   64 hits stored as the dispatcher stores queued hits: on WATThread (one
//                          hop for the 64), addHit + save each, with the 2000-hit limit checked.
//   DrainStore/Raw         2000 stored hits read 20 at a time oldest first and deleted, one commit
//                          per 20: the store work of a drain, without any payload.
//   DrainStore/HitStore    the same through the hit store on WATThread: fetch 20 (read back into
//                          parameters), delete them, save.
//   DispatchPass/Dispatcher  the same 2000 hits drained by the dispatcher in dry run, pass after
//                          pass on WATThread: each pass reads 20 hits, cuts a batch by the time-gap
//                          rule, encodes the payload, gzips it, "sends" it and deletes the hits
//                          (compare with DrainStore/Raw: the payload work has no raw counterpart).

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATAnalyticsPropertiesStore.h"
#include "services/webanalytics/WATBatchingDispatcher.h"
#include "services/webanalytics/WATDataStoreImpl.h"
#include "services/webanalytics/WATHitStoreModel.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

namespace {

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ze-wat-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

WATParameters typicalHit(int i)
{
    return {{"&v", platform::Value("1")}, {"&tid", platform::Value("WA-40000000-1")},
        {"&cid", platform::Value("35009a79-1a05-49d7-b876-2b884d0f825b")}, {"&t", platform::Value("event")},
        {"&ec", platform::Value("ui")}, {"&ea", platform::Value("tap")}, {"&el", platform::Value("button " + std::to_string(i))},
        {"&cd", platform::Value("Forecast")}, {"&an", platform::Value("Weather")}, {"&av", platform::Value("5.2")},
        {"&ul", platform::Value("nb-no")}, {"&sr", platform::Value("750x1334")}, {"&_v", platform::Value("mi3.1.7")},
        {"&z", platform::Value(std::to_string(1000 + i))}};
}

sqlite3* openRaw(const std::string& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    for (const std::string& statement : WATHitStoreModel::schemaStatements(WATHitStoreModel::modelDescription()))
        sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
    return db;
}

void insertRaw(sqlite3* db, sqlite3_stmt* insert, double timestamp, const std::string& parameters)
{
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_double(insert, 1, timestamp);
    sqlite3_bind_blob(insert, 2, parameters.data(), static_cast<int>(parameters.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void StoreHit_Raw(benchmark::State& state)
{
    ScratchFolder folder;
    sqlite3* db = openRaw(folder.path() + "/raw.sqlite");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO WATHit (timestamp, parameters) VALUES (?, ?)", -1, &insert, nullptr);
    int i = 0;
    for (auto _ : state) {
        insertRaw(db, insert, 1000.0 + i, WATHitStoreModel::encodeParameters(typicalHit(i)));
        ++i;
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StoreHit_Raw)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One hit stored and saved per iteration, on whichever thread runs the loop.
void storeHitEachIteration(benchmark::State& state, WATDataStoreImpl& store)
{
    int i = 0;
    for (auto _ : state) {
        if (!store.addHit(platform::Date(1000.0 + i), typicalHit(i)).ok() || !store.save().ok()) {
            state.SkipWithError("store failed");
            break;
        }
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void StoreHit_HitStore(benchmark::State& state)
{
    ScratchFolder folder;
    auto store = WATDataStoreImpl::dataStoreInDirectory(folder.path());
    store->setMaxHitCount(0); // the raw run keeps every row too
    WAT::performOnThread([&] { storeHitEachIteration(state, *store); }, true);
}
BENCHMARK(StoreHit_HitStore)->Unit(benchmark::kMicrosecond)->UseRealTime();

void StoreHitFromAnotherThread_HitStore(benchmark::State& state)
{
    ScratchFolder folder;
    auto store = WATDataStoreImpl::dataStoreInDirectory(folder.path());
    store->setMaxHitCount(0);
    storeHitEachIteration(state, *store);
}
BENCHMARK(StoreHitFromAnotherThread_HitStore)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int kHitsPerRun = 64;

void StoreHits64_Raw(benchmark::State& state)
{
    ScratchFolder folder;
    sqlite3* db = openRaw(folder.path() + "/raw.sqlite");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO WATHit (timestamp, parameters) VALUES (?, ?)", -1, &insert, nullptr);
    int i = 0;
    for (auto _ : state)
        for (int n = 0; n < kHitsPerRun; ++n, ++i)
            insertRaw(db, insert, 1000.0 + i, WATHitStoreModel::encodeParameters(typicalHit(i)));
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kHitsPerRun);
}
BENCHMARK(StoreHits64_Raw)->Unit(benchmark::kMicrosecond)->UseRealTime();

void StoreHits64_HitStore(benchmark::State& state)
{
    ScratchFolder folder;
    auto store = WATDataStoreImpl::dataStoreInDirectory(folder.path());
    int i = 0;
    bool failed = false;
    for (auto _ : state) {
        WAT::performOnThread([&] {
            for (int n = 0; n < kHitsPerRun; ++n, ++i)
                failed |= !store->addHit(platform::Date(1000.0 + i), typicalHit(i)).ok() || !store->save().ok();
        }, true);
        if (failed) {
            state.SkipWithError("store failed");
            break;
        }
    }
    store.reset();
    state.SetItemsProcessed(state.iterations() * kHitsPerRun);
}
BENCHMARK(StoreHits64_HitStore)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int kStoredHits = 2000;

void DrainStore_Raw(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        ScratchFolder folder;
        sqlite3* db = openRaw(folder.path() + "/raw.sqlite");
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO WATHit (timestamp, parameters) VALUES (?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < kStoredHits; ++i) {
            const std::string parameters = WATHitStoreModel::encodeParameters(typicalHit(i));
            sqlite3_bind_double(insert, 1, 1000.0 + i);
            sqlite3_bind_blob(insert, 2, parameters.data(), static_cast<int>(parameters.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.ResumeTiming();

        sqlite3_stmt* select = nullptr;
        sqlite3_stmt* remove = nullptr;
        sqlite3_prepare_v2(db, "SELECT id, timestamp, parameters FROM WATHit ORDER BY timestamp, id LIMIT 20", -1, &select, nullptr);
        sqlite3_prepare_v2(db, "DELETE FROM WATHit WHERE id = ?", -1, &remove, nullptr);
        for (;;) {
            std::vector<std::int64_t> ids;
            std::size_t bytes = 0;
            while (sqlite3_step(select) == SQLITE_ROW) {
                ids.push_back(sqlite3_column_int64(select, 0));
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(select, 2));
            }
            sqlite3_reset(select);
            benchmark::DoNotOptimize(bytes);
            if (ids.empty())
                break;
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (std::int64_t id : ids) {
                sqlite3_bind_int64(remove, 1, id);
                sqlite3_step(remove);
                sqlite3_reset(remove);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        sqlite3_finalize(select);
        sqlite3_finalize(remove);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kStoredHits);
}
BENCHMARK(DrainStore_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();

// A hit store in `folder` holding kStoredHits hits, stored on WATThread in one transaction.
std::shared_ptr<WATDataStoreImpl> filledStore(const ScratchFolder& folder)
{
    auto store = WATDataStoreImpl::dataStoreInDirectory(folder.path());
    WAT::performOnThread([&] {
        for (int i = 0; i < kStoredHits; ++i)
            (void)store->addHit(platform::Date(1000.0 + i), typicalHit(i));
        (void)store->save();
    }, true);
    return store;
}

void DrainStore_HitStore(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        ScratchFolder folder;
        std::shared_ptr<WATDataStoreImpl> store = filledStore(folder);
        state.ResumeTiming();

        WAT::performOnThread([&] {
            for (;;) {
                platform::Result<std::vector<WATHitRecord>> hits = store->fetchHitsWithLimit(20);
                if (!hits.ok() || hits->empty())
                    break;
                std::vector<WATHitObjectID> ids;
                for (const WATHitRecord& hit : *hits)
                    ids.push_back(hit.objectID);
                if (!store->deleteHitsWithIds(ids).ok() || !store->save().ok())
                    break;
            }
        }, true);

        state.PauseTiming();
        if (store->hitCount() != 0)
            state.SkipWithError("the store was not drained");
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kStoredHits);
}
BENCHMARK(DrainStore_HitStore)->Unit(benchmark::kMillisecond)->UseRealTime();

void DispatchPass_Dispatcher(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        ScratchFolder folder;
        std::shared_ptr<WATDataStoreImpl> store = filledStore(folder);
        auto dispatcher = WATBatchingDispatcher::dispatcherWithDataStore(store,
            WATAnalyticsPropertiesStore::storeWithSqlStore(WATSqlStore::storeWithDatabaseName(WATSqlStore::kDatabaseName, folder.path())));
        dispatcher->setDryRun(true);
        state.ResumeTiming();

        // The passes run on WATThread, as the dispatcher runs them; the raw drain runs on its own thread.
        WAT::performOnThread([&] {
            int result = WATBatchingDispatcher::Completed;
            while (result == WATBatchingDispatcher::Completed)
                dispatcher->dispatchWithCompletionHandler([&](int value) { result = value; });
        }, true);

        state.PauseTiming();
        if (store->hitCount() != 0)
            state.SkipWithError("the store was not drained");
        dispatcher.reset();
        store.reset();
        WAT::performOnThread([] {}, true);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kStoredHits);
}
BENCHMARK(DispatchPass_Dispatcher)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
