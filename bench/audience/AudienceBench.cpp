// The measurement client's two hot paths, against a plain-HTTP measurement endpoint on loopback:
//
//   CommitEvent            commit() of one screen action on the caller's thread: the copy and the
//                          hand-over to the request queue (the queue is drained, untimed, every 256
//                          commits so it never grows without bound; each commit is a real request).
//   FlushThousandBuffered  one flush pass over 1000 buffered events: for each, complete a copy,
//                          build the address, send it, and remove it from the buffer (which
//                          rewrites the buffer file).
//   BuildThousandRequests  the baseline for the flush: building the same 1000 request strings and
//                          nothing else. Flush / Build is what sending and the file cost on top.
//
// The flush timer is stopped right after the client starts, so only the measured passes send.

#include "services/audience/AMS_Gauge.h"

#include "platform/core/Log.h"
#include "platform/foundation/ServiceEndpoints.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace ams;

constexpr int kBuffered = 1000;

class BenchHost : public AMSHost {
public:
    std::string userAgent() const override { return "audience-bench/1.0"; }
    std::optional<std::string> identifierForVendor() const override { return "6F1E0B54-4A3C-4F0B-9D55-2E8E5C3A1B2C"; }
    std::optional<std::string> advertisingIdentifier() const override { return std::nullopt; }
    bool canOpenURL(const std::string&) const override { return false; }
    BackgroundTaskId beginBackgroundTask(std::function<void()>) override { return kBackgroundTaskInvalid; }
    void endBackgroundTask(BackgroundTaskId) override {}
    void didFinishFlushPass(std::size_t) override {}
};

class QuietSink final : public platform::LogSink {
public:
    void write(const platform::LogRecord&) override {}
};

// One endpoint, container and client for the whole program.
struct Fixture {
    Fixture()
    {
        platform::Log::setSink(std::make_shared<QuietSink>());
        root = std::filesystem::temp_directory_path() / ("audience-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        ::setenv("ZE_CONTAINER", root.c_str(), 1);
        // Each kept-alive connection holds a server thread: enough threads for every connection the
        // client's engine may open, so no request waits for another connection's idle time-out.
        server.new_task_queue = [] { return new httplib::ThreadPool(64); };
        server.set_keep_alive_max_count(100000);
        server.Get(R"(/j0=.*)", [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
        const int port = server.bind_to_any_port("127.0.0.1");
        serving = std::thread([this] { server.listen_after_bind(); });
        platform::ServiceEndpoints::allowHTTPForLoopback(true);
        platform::ServiceEndpoints::setServer("http://127.0.0.1:" + std::to_string(port));
        gauge = AMS_Gauge::initWithSiteAndApplication("mivo", "ze", nullptr, host);
        gauge->terminateTimers();
        gauge->configure(platform::Dictionary{{AMS_GaugeDomain, platform::Dictionary{{"offlineSendCount", kBuffered}}}});
    }
    ~Fixture()
    {
        gauge.reset();
        server.stop();
        serving.join();
        std::filesystem::remove_all(root);
    }

    std::filesystem::path root;
    httplib::Server server;
    std::thread serving;
    std::shared_ptr<BenchHost> host = std::make_shared<BenchHost>();
    std::shared_ptr<AMS_Gauge> gauge;
};

Fixture& fixture()
{
    static Fixture shared;
    return shared;
}

void CommitEvent(benchmark::State& state)
{
    Fixture& f = fixture();
    const platform::Dictionary event{{AMS_GaugeActionKey, "Main/Place/Hour by hour"}};
    int committed = 0;
    for (auto _ : state) {
        f.gauge->commit(event);
        if (++committed % 256 == 0) {
            state.PauseTiming();
            f.gauge->waitUntilAllOperationsAreFinished();
            state.ResumeTiming();
        }
    }
    f.gauge->waitUntilAllOperationsAreFinished();
}
// A fixed count: every commit is a real request to the loopback server, sent untimed.
BENCHMARK(CommitEvent)->Unit(benchmark::kMicrosecond)->Iterations(4096);

std::vector<AMSRecord> bufferedEvents()
{
    std::vector<AMSRecord> records;
    for (int i = 0; i < kBuffered; ++i)
        records.push_back(AMSBufferObject::make(platform::Dictionary{{AMS_GaugeActionKey, "Main/Place"}, {"n", i}}, 1600000000 + i));
    return records;
}

void FlushThousandBuffered(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::vector<AMSRecord> records = bufferedEvents();
    for (auto _ : state) {
        state.PauseTiming();
        for (const AMSRecord& record : records)
            f.gauge->ringBuffer()->appendTail(record);
        (void)f.gauge->ringBuffer()->writeBuffer();
        state.ResumeTiming();
        f.gauge->doSend();
        if (f.gauge->ringBuffer()->size() != 0)
            state.SkipWithError("the flush left records behind");
    }
    state.SetItemsProcessed(state.iterations() * kBuffered);
}
BENCHMARK(FlushThousandBuffered)->Unit(benchmark::kMillisecond)->Iterations(3);

void BuildThousandRequests(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::vector<AMSRecord> records = bufferedEvents();
    for (auto _ : state) {
        for (const AMSRecord& record : records) {
            platform::Dictionary event = *record->value().asDictionary();
            platform::Value object = f.gauge->generateEventObject(event);
            benchmark::DoNotOptimize(f.gauge->createRequest(platform::Array{platform::Value(platform::Array{record->createTime(), object})}));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBuffered);
}
BENCHMARK(BuildThousandRequests)->Unit(benchmark::kMillisecond);

} // namespace
