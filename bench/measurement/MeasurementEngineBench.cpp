// The measurement engine's hot paths, each against a baseline measured in the same run:
//
//   LogEvent/Caller          RUZOzodidavo::logEventWithName on the caller's thread: name check,
//                            parameter copy, time stamp and hand-off to the serial queue
//   LogEvent/QueueHandOff    baseline: the same parameters copied into a block queued on a serial
//                            dispatch queue (the least any hand-off to another queue costs)
//   Worker/Engine/<rows>     events stored per second on the worker queue (validation, daily counts,
//                            metadata, raw row: one transaction each) with 0 or 100 000 rows stored
//   Worker/RawSQLite/<rows>  baseline: the same row bytes inserted with sqlite3 calls, one
//                            transaction per row, on a copy of the schema in the same state
//   Bundle/Engine            bundling passes over 1000 raw events (one group, one hour)
//   Bundle/RawSQLite         baseline: the same 1000 rows read and parsed, one message made of them,
//                            gzip'd and queued, and the rows deleted, with sqlite3 calls
//
// The engine's file keeps its own journal settings (full synchronisation), and so does the raw
// baseline, so the disk's flush time counts the same on both sides.

#include "services/core/ZVRConfiguration.h"
#include "services/core/ZVROptions.h"
#include "services/measurement/support/Data+MD5.h"
#include "services/measurement/api/RUZOzodidavo.h"
#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/engine/ZVRAMeasurement.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kAppID = "1-123-ios-abc";

// A container folder and a started engine for one benchmark; both gone afterwards.
class Engine {
public:
    Engine()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ze-measurement-engine-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
        ::setenv("ZE_CONTAINER", path_.c_str(), 1);
        ZVRAMeasurement::Environment environment;
        environment.monitor = std::make_shared<ZVRAMonitor>(0, std::make_shared<ZVRAASLLogger>(), 3404,
            ZVRAMonitor::Environment{std::vector<std::string>{}, nullptr, nullptr});
        environment.sessionClock = [] { return 1000.0; };
        environment.isFreshInstall = [] { return true; };
        environment.osVersion = [] { return std::string("12.0"); };
        environment.identity.identifierForVendor = [] { return std::optional<std::string>("VENDOR"); };
        RUZOzodidavo::startWithConfiguration(zvr::RUZOzodidavoConfiguration::sharedInstance(),
            std::make_shared<zvr::ZVROptions>(platform::Dictionary{{"RAVOVA_APP_ID", kAppID}}), environment);
        RUZOzodidavo::drain();
        engine_ = ZVRAMeasurement::sharedInstance();
    }
    ~Engine()
    {
        engine_.reset();
        RUZOzodidavo::shutdown();
        ZVRAMonitor::setCurrent(nullptr);
        std::filesystem::remove_all(path_);
    }
    ZVRAMeasurement& engine() { return *engine_; }
    // Runs `work` on the worker queue and waits for it.
    template <typename Work>
    void onWorker(Work work)
    {
        engine_->scheduler()->workerQueue()->sync(work);
    }
    std::string databasePath() const { return ZVRADatabase::databasePathWithName(kZVRAMeasurementDatabaseName); }

private:
    std::string path_;
    std::shared_ptr<ZVRAMeasurement> engine_;
};

platform::Dictionary parameters(int i)
{
    return platform::Dictionary{{"content_type", platform::Value("forecast")}, {"item_id", platform::Value("oslo-" + std::to_string(i))},
        {"hours", platform::Value(std::int64_t(48))}};
}

ZVRAEvent event(int i, double time)
{
    return *ZVRAEvent::initWithOrigin("app", true, "select_content", time, 0, parameters(i));
}

void LogEvent_Caller(benchmark::State& state)
{
    Engine engine;
    // The worker stays busy storing: only the caller's share is timed, not the store.
    RUZOzodidavo::setIsAnalyticsEnabled(false);
    platform::Dictionary values = parameters(1);
    for (auto _ : state)
        RUZOzodidavo::logEventWithName("select_content", values);
    RUZOzodidavo::drain();
}
BENCHMARK(LogEvent_Caller)->Name("LogEvent/Caller");

void LogEvent_QueueHandOff(benchmark::State& state)
{
    auto queue = platform::DispatchQueue::create("bench.handoff");
    platform::Dictionary values = parameters(1);
    for (auto _ : state)
        queue->async([copy = values, name = std::string("select_content")] { benchmark::DoNotOptimize(copy.size() + name.size()); });
    queue->sync([] {});
}
BENCHMARK(LogEvent_QueueHandOff)->Name("LogEvent/QueueHandOff");

// Fills the raw-event table of the engine's file to `rows` rows in one transaction.
void fill(Engine& engine, std::int64_t rows)
{
    engine.onWorker([&] {
        ZVRADatabase& database = *engine.engine().database();
        measurement::ACPMeasurementBundle metadata = engine.engine().bundler()->createRawEventMetadataWithUserAttributes({});
        std::int64_t fingerprint = zvra_64LSBMD5(metadata.SerializeAsString());
        database.performTransaction([&] {
            (void)database.insertIfNotExistsRawEventMetadata(metadata);
            for (std::int64_t i = 0; i < rows; ++i)
                if (!database.insertRawEvent(event(static_cast<int>(i), 1.7e9), fingerprint, false))
                    return false;
            return true;
        });
    });
}

void Worker_Engine(benchmark::State& state)
{
    Engine engine;
    fill(engine, state.range(0));
    int i = 0;
    for (auto _ : state)
        engine.onWorker([&] {
            engine.engine().logEventOnWorkerQueue(event(i, 1.7e9 + i));
            ++i;
        });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Worker_Engine)->Name("Worker/Engine")->Arg(0)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void Worker_RawSQLite(benchmark::State& state)
{
    Engine engine;
    fill(engine, state.range(0));
    sqlite3* db = nullptr;
    sqlite3_open(engine.databasePath().c_str(), &db);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) VALUES (?, ?, ?, ?, ?)", -1,
        &insert, nullptr);
    int i = 0;
    for (auto _ : state) {
        std::string bytes = event(i, 1.7e9 + i).protoEvent().SerializeAsString();
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        sqlite3_bind_text(insert, 1, "select_content", -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>((1.7e9 + i) * 1000));
        sqlite3_bind_int64(insert, 3, 42);
        sqlite3_bind_blob(insert, 4, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 5, 0);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        ++i;
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Worker_RawSQLite)->Name("Worker/RawSQLite")->Arg(0)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void Bundle_Engine(benchmark::State& state)
{
    Engine engine;
    for (auto _ : state) {
        state.PauseTiming();
        fill(engine, 1000);
        state.ResumeTiming();
        engine.onWorker([&] {
            while (engine.engine().bundler()->bundleRawEvents()) {
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(Bundle_Engine)->Name("Bundle/Engine")->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

void Bundle_RawSQLite(benchmark::State& state)
{
    Engine engine;
    sqlite3* db = nullptr;
    sqlite3_open(engine.databasePath().c_str(), &db);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid, data FROM raw_events ORDER BY rowid LIMIT 1000", -1, &select, nullptr);
    sqlite3_stmt* queue = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO queue (data, bundle_end_timestamp, is_realtime) VALUES (?, ?, 0)", -1, &queue, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        fill(engine, 1000);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        measurement::ACPMeasurementBundle bundle;
        sqlite3_int64 maxRow = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            maxRow = sqlite3_column_int64(select, 0);
            measurement::ACPEvent* parsed = bundle.add_events();
            parsed->ParseFromArray(sqlite3_column_blob(select, 1), sqlite3_column_bytes(select, 1));
        }
        sqlite3_reset(select);
        std::string bytes = bundle.SerializeAsString();
        std::optional<platform::Data> zipped = tbx_dataByGzippingData(platform::Data(bytes.begin(), bytes.end()));
        sqlite3_bind_blob(queue, 1, zipped->data(), static_cast<int>(zipped->size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(queue, 2, 1.7e9);
        sqlite3_step(queue);
        sqlite3_reset(queue);
        sqlite3_exec(db, ("DELETE FROM raw_events WHERE rowid <= " + std::to_string(maxRow)).c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(select);
    sqlite3_finalize(queue);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(Bundle_RawSQLite)->Name("Bundle/RawSQLite")->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
