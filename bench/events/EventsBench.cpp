// The event kit's two costs.
//
// Logging one event, as the caller pays it (goal: under 5 µs): making the event and handing it to
// the running kit, whose queue writes it to disk on its own thread. Baseline: making the same
// event alone.
//
// Rotating a 1 MB log into an upload: compressing it to a gzip file and packaging that as a
// multipart file, against gzipping the same bytes in memory (the work the steps cannot avoid).

#include "services/events/TLYLogOperations.h"
#include "services/events/TLYTallyController.h"

#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

// A folder of its own, removed at exit.
struct Folder {
    Folder()
    {
        char pattern[] = "/tmp/events-bench-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string path;
};

Folder& folder()
{
    static Folder shared;
    return shared;
}

// 1 MB of event lines: text that compresses as real logs do.
const std::string& megabyteLog()
{
    static const std::string log = [] {
        std::mt19937 random(7);
        std::string text;
        while (text.size() < (1u << 20)) {
            const std::string payload = "{\"eventId\":\"" + std::to_string(random()) +
                "\",\"custom_type\":\"forecast_opened\",\"custom_attributes\":{\"place\":\"" +
                std::to_string(random() % 5000) + "\"}}";
            text += std::to_string(1767268800000ull + random() % 100000) + "\tcustom\t" + std::to_string(payload.size()) +
                "\t" + payload + "\n";
        }
        text.resize(1u << 20);
        return text;
    }();
    return log;
}

void BM_MakeEventOnly(benchmark::State& state)
{
    const platform::Dictionary attributes{{"place", "Oslo"}, {"units", "metric"}};
    for (auto _ : state)
        benchmark::DoNotOptimize(std::make_shared<TLYCustomEvent>("forecast_opened", attributes));
}
BENCHMARK(BM_MakeEventOnly);

void BM_LogEventOnCallersThread(benchmark::State& state)
{
    TLYHostFacts host;
    host.APIKey = "bench";
    host.installID = "bench-install";
    host.executionIdentifier = "bench-launch";
    auto controller = TLYTallyController::create(std::nullopt, folder().path + "/root", host);
    controller->waitUntilIdle();
    const platform::Dictionary attributes{{"place", "Oslo"}, {"units", "metric"}};
    for (auto _ : state)
        controller->logEvent(std::make_shared<TLYCustomEvent>("forecast_opened", attributes));
    // The queue's own work (the lines written to disk) is not the caller's: it is waited for
    // outside the timed loop.
    controller->shutdown(600);
}
BENCHMARK(BM_LogEventOnCallersThread);

void BM_GzipMegabyteInMemory(benchmark::State& state)
{
    const std::string& log = megabyteLog();
    for (auto _ : state)
        benchmark::DoNotOptimize(tbx_dataByGzippingBytes(log.data(), log.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_GzipMegabyteInMemory)->Unit(benchmark::kMillisecond);

void BM_RotateAndPackageMegabyteLog(benchmark::State& state)
{
    const std::string& log = megabyteLog();
    const std::string directory = folder().path + "/rotate";
    std::filesystem::create_directories(directory);
    const std::string logPath = directory + "/A.log";
    const std::string gzPath = directory + "/A.gz";
    const std::string packagedPath = directory + "/BOUNDARY.multipartmime";
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(logPath, std::ios::binary | std::ios::trunc) << log;
        std::filesystem::remove(gzPath);
        state.ResumeTiming();
        TLYCompressLogOperation compress(logPath, gzPath);
        compress.main();
        TLYPackageLogOperation package(gzPath, packagedPath, "BOUNDARY");
        package.main();
        if (!compress.success() || !package.success())
            state.SkipWithError("a step failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_RotateAndPackageMegabyteLog)->Unit(benchmark::kMillisecond);

} // namespace
