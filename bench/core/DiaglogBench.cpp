// The diagnostic event log's hot paths.
//
// BM_LogEvent: queueing one usage-record event on the caller's thread (goal: under 2 µs): stamping
// it, copying it and handing it to the log's queue. The write to the queue file happens on that
// queue and is not counted.
//
// BM_LogAndDrain10000Events/marks:1 against BM_LogAndDrain10000Events/marks:0 (goal: within 1.3x):
// 10 000 events logged through the log's queue and drained, the writes timed, with the queue's
// marks kept (what the application does) and without them (the log's own writing alone), in one
// container of the benchmark's own.
//
// BM_BuildAndGzipRequest against BM_RawSerializeAndZlib (goal: within 1.2x): turning one queue file
// of 1000 events into the gzip'd body of a log request, as a send does (reading each event back and taking its check off, the
// request with its client information, serialising, gzip through the toolbox), against the least
// work that can produce the same body: the same request, from the events already read back,
// serialised and deflated with zlib directly into a buffer of deflateBound.

#include "services/core/ZVRApp.h"
#include "services/core/ZVRDiaglogLogger.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace zvr;


// A registration record as the app registry queues it.
ZVR_DIAGLOGLogEvent usageEvent(int serial)
{
    ZVR_SVCCORESvcCoreConfiguration record;
    record.set_configuration_type(ZVR_SVCCORESvcCoreConfiguration::Core);
    record.set_pod_name(ZVR_SVCCORESvcCoreConfiguration::Zevurivi);
    record.set_icore_version("3403000");
    record.set_app_id("1:123456789012:ios:0123456789abcdef");
    record.set_bundle_id("no.ze.weather");
    record.set_install("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    record.set_device_model("x86_64");
    record.set_os_version("12.4");
    record.set_min_supported_ios_version("60000");
    record.add_sdk_service_installed(ZVR_SVCCORESvcCoreConfiguration::Measurement);
    record.set_use_default_app(true);
    record.set_app_count(serial % 3 + 1);
    ZVR_DIAGLOGLogEvent event;
    event.set_event_time_ms(1797137000000 + serial * 1000);
    event.set_event_uptime_ms(5000000 + serial * 1000);
    event.set_source_extension(record.SerializeAsString());
    return event;
}

class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "core-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void BM_LogEvent(benchmark::State& state)
{
    TemporaryDirectory directory;
    auto logger = ZVRDiaglogLogger::make(directory.path() + "/ZVRDiaglogLogger", ZVRNetwork::make("127.0.0.1", ZVRReachabilityApi::fixed(0)));
    const ZVR_DIAGLOGLogEvent event = usageEvent(1);
    const std::string account(kZVRUsageRecordAccount);
    std::int64_t queued = 0;
    for (auto _ : state) {
        logger->logEvent(event, kZVRServiceCoreLogSource, account);
        // Untimed: the log's queue catches up now and then, so the backlog stays what an app
        // could build up, not the millions of events a tight loop would pile up.
        if (++queued % 1000 == 0) {
            state.PauseTiming();
            logger->drain();
            state.ResumeTiming();
        }
    }
    logger->drain();
}
BENCHMARK(BM_LogEvent);

void BM_LogAndDrain10000Events(benchmark::State& state)
{
    const bool keepsMarks = state.range(0) == 1;
    const ZVR_DIAGLOGLogEvent event = usageEvent(1);
    const std::string account(kZVRUsageRecordAccount);
    for (auto _ : state) {
        state.PauseTiming();
        {
            TemporaryDirectory directory;
            // The marks live in the container, which is the benchmark's own.
            ::setenv("ZE_CONTAINER", (directory.path() + "/container").c_str(), 1);
            auto logger = ZVRDiaglogLogger::make(directory.path() + "/container/Application/Library/Caches/ZVRDiaglogLogger",
                ZVRNetwork::make("127.0.0.1", ZVRReachabilityApi::fixed(0)), keepsMarks);
            // Its start (the queue judged by its marks) is no part of the writing.
            logger->drain();
            state.ResumeTiming();
            for (int i = 0; i < 10000; ++i)
                logger->logEvent(event, kZVRServiceCoreLogSource, account);
            logger->drain();
            state.PauseTiming();
        }
        ::unsetenv("ZE_CONTAINER");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LogAndDrain10000Events)->ArgName("marks")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One queue file of 1000 events, as the writer leaves it.
const platform::Data& queueFile()
{
    static const platform::Data file = [] {
        std::string bytes;
        for (int i = 0; i < 1000; ++i) {
            std::string record = ZVRDiaglogSealEvent(usageEvent(i).SerializeAsString());
            ZVRDiaglogAppendVarint(bytes, record.size());
            bytes += record;
        }
        return platform::Data(bytes.begin(), bytes.end());
    }();
    return file;
}

// The events of that file as a request carries them: length-prefixed, without their checks.
const std::string& requestEvents()
{
    static const std::string events
        = ZVRDiaglogReadQueueFile(std::string_view(reinterpret_cast<const char*>(queueFile().data()), queueFile().size())).events;
    return events;
}

void BM_BuildAndGzipRequest(benchmark::State& state)
{
    TemporaryDirectory directory;
    auto logger = ZVRDiaglogLogger::make(directory.path() + "/ZVRDiaglogLogger", ZVRNetwork::make("127.0.0.1", ZVRReachabilityApi::fixed(0)));
    logger->setInstallIdentifier("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    const platform::Data& file = queueFile();
    std::size_t bodySize = 0;
    for (auto _ : state) {
        // As a send does: the file read back (each event's check taken off), then the request body.
        ZVRDiaglogReadBack readBack = ZVRDiaglogReadQueueFile(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
        platform::Data serialized = logger->requestBodyForEvents(kZVRServiceCoreLogSource, readBack.events);
        std::optional<platform::Data> body = tbx_dataByGzippingData(serialized);
        bodySize = body ? body->size() : 0;
        benchmark::DoNotOptimize(body);
    }
    state.counters["body_bytes"] = static_cast<double>(bodySize);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_BuildAndGzipRequest);

void BM_RawSerializeAndZlib(benchmark::State& state)
{
    const platform::Data& file = queueFile();
    std::size_t bodySize = 0;
    for (auto _ : state) {
        ZVR_DIAGLOGLogRequest request;
        request.set_log_source(kZVRServiceCoreLogSource);
        request.add_serialized_log_events(requestEvents());
        auto* ios = request.mutable_client_info()->mutable_ios_client_info();
        request.mutable_client_info()->set_client_type(zvr::diaglog::ZVR_DIAGLOGClientInfo::Ios);
        ios->set_application_build("0");
        ios->set_os_full_version("12.4");
        ios->set_logging_id("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        request.set_device_cookie("");
        request.set_request_time_ms(1797137000000);
        request.set_request_uptime_ms(5000000);
        std::string serialized = request.SerializeAsString();

        z_stream stream{};
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
        platform::Data body(deflateBound(&stream, serialized.size()));
        stream.next_in = reinterpret_cast<Bytef*>(serialized.data());
        stream.avail_in = static_cast<uInt>(serialized.size());
        stream.next_out = body.data();
        stream.avail_out = static_cast<uInt>(body.size());
        deflate(&stream, Z_FINISH);
        body.resize(stream.total_out);
        deflateEnd(&stream);
        bodySize = body.size();
        benchmark::DoNotOptimize(body);
    }
    state.counters["body_bytes"] = static_cast<double>(bodySize);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_RawSerializeAndZlib);

} // namespace
