// The next launch's work on one report of a 20-thread crash: processing (read the record, resolve
// and demangle every frame against the recorded images, write the companion) and packaging (gzip
// every file, stream the multipart package), against gzip of the same bytes in the same run.
// Goal: under 50 ms per report.
//
// The next launch after a crash loop: 5 and 15 reports of the same build processed one after
// another, as the work queue does, with one symbol resolver for them all, against a resolver of its
// own for each (the image files opened and every address looked up again for each report) in the
// same run.
//
// The start after a launch that died early: the crash kit's whole start sequence on the start thread
// with the last launch's report to send urgently (moved, processed, packaged and its upload staged
// before the start returns), against the same start with no earlier report, in the same run. The
// difference is the time the urgent report adds to the application's launch.

#include "services/crash/MDYBinaryImage.h"
#include "services/crash/MDYContext.h"
#include "services/crash/MDYUtilities.h"
#include "services/crash/kit/MDYCrashReportingController.h"
#include "services/crash/kit/MDYFileManager.h"
#include "services/crash/kit/MDYPackageReportOperation.h"
#include "services/crash/kit/MDYProcessReportOperation.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include "platform/core/SharedInstances.h"
#include "platform/foundation/ServiceEndpoints.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 20;
constexpr int kFramesPerThread = 32;

struct Fixture {
    std::string root;
    std::string source;
    std::vector<std::pair<std::string, std::string>> files;
    std::string allBytes;
};

// Return addresses inside the functions of this process's images (as a recorded crash of the same
// build has them), and the images' load lines.
Fixture& fixture()
{
    static Fixture* made = [] {
        auto* f = new Fixture;
        std::string pattern = (fs::temp_directory_path() / "mdy-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        f->root = pattern + "/root";
        f->source = pattern + "/source";
        fs::create_directories(f->source);

        std::string images;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                MDYBinaryImageDetails details{};
                MDYBinaryImageFillInImageDetails(info, &details);
                if (details.uuid[0] && details.size)
                    *static_cast<std::string*>(data) += "{\"load\":{\"path\":\"" + std::string(details.path) + "\",\"uuid\":\""
                        + details.uuid + "\",\"base\":" + std::to_string(details.base) + ",\"size\":"
                        + std::to_string(details.size) + "}}\n";
                return 0;
            },
            &images);
        const void* functions[] = {reinterpret_cast<void*>(&std::abort), reinterpret_cast<void*>(&std::malloc),
            reinterpret_cast<void*>(&dladdr), reinterpret_cast<void*>(&MDYBinaryImageFindImageForUUID),
            reinterpret_cast<void*>(&MDYBinaryImageFillInImageDetails)};
        std::string threads = "{\"threads\":[";
        for (int t = 0; t < kThreads; ++t) {
            threads += t ? ",{" : "{";
            threads += "\"registers\":{\"rip\":1,\"rsp\":2},\"stacktrace\":[";
            for (int i = 0; i < kFramesPerThread; ++i) {
                const auto address = reinterpret_cast<uint64_t>(functions[(t + i) % 5]) + 16 + i;
                threads += (i ? "," : "") + std::to_string(address);
            }
            threads += t == 0 ? "],\"crashed\":true}" : "]}";
        }
        threads += "]}\n";
        std::string names = "{\"thread_names\":[";
        for (int t = 0; t < kThreads; ++t)
            names += t ? ",\"worker\"" : "\"main\"";
        names += "]}\n";
        f->files = {
            {"metadata.mdyrecord", "{\"identity\":{\"api_key\":\"k\",\"started_at\":1765600000,\"session_id\":\"run\"}}\n"
                                   "{\"host\":{\"os_display_version\":\"6.1\"}}\n{\"application\":{\"build_version\":\"1\"}}\n"},
            {"binary_images.mdyrecord", images},
            {"signal.mdyrecord", "{\"signal\":{\"number\":11,\"name\":\"SIGSEGV\",\"time\":1765600100}}\n" + threads + names},
            {"internal_incremental_kv.mdyrecord", "{\"kv\":{\"key\":\"61\",\"value\":\"62\"}}\n"},
            {"sdk.log", "INFO started\n"},
        };
        for (const auto& [name, bytes] : f->files) {
            std::ofstream(f->source + "/" + name, std::ios::binary) << bytes;
            f->allBytes += bytes;
        }
        return f;
    }();
    return *made;
}

void BM_ProcessAndPackageReport(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto files = std::make_shared<MDYFileManager>(f.root);
    files->prepareForNewLaunch();
    const std::string report = files->processingPath() + "/run";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(report);
        fs::copy(f.source, report);
        state.ResumeTiming();
        auto internal = MDYInternalReport::initWithPath(report, "run");
        std::make_shared<MDYProcessReportOperation>(internal, std::make_shared<MDYSymbolResolver>())->start();
        auto package = std::make_shared<MDYPackageReportOperation>(internal, files);
        package->start();
        if (!package->finalPath())
            state.SkipWithError("no package");
        state.PauseTiming();
        fs::remove(*package->finalPath());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ProcessAndPackageReport)->Unit(benchmark::kMillisecond);

// Processes state.range(0) copies of the report, with one resolver or one each.
void processReportsOfOneLaunch(benchmark::State& state, bool shared)
{
    Fixture& f = fixture();
    const auto files = std::make_shared<MDYFileManager>(f.root);
    files->prepareForNewLaunch();
    const int64_t reportsOfOneLaunch = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::shared_ptr<MDYInternalReport>> reports;
        for (int64_t i = 0; i < reportsOfOneLaunch; ++i) {
            const std::string name = "loop-" + std::to_string(i);
            const std::string report = files->processingPath() + "/" + name;
            fs::remove_all(report);
            fs::copy(f.source, report);
            reports.push_back(MDYInternalReport::initWithPath(report, name));
        }
        state.ResumeTiming();
        std::shared_ptr<MDYSymbolResolver> resolver;
        for (const auto& report : reports) {
            if (!shared || !resolver)
                resolver = std::make_shared<MDYSymbolResolver>();
            std::make_shared<MDYProcessReportOperation>(report, resolver)->start();
        }
    }
    state.SetItemsProcessed(state.iterations() * reportsOfOneLaunch);
}

void BM_ReportsOfOneLaunchWithOneResolver(benchmark::State& state) { processReportsOfOneLaunch(state, true); }
BENCHMARK(BM_ReportsOfOneLaunchWithOneResolver)->Arg(5)->Arg(15)->Unit(benchmark::kMillisecond);

// Baseline: the same reports, each with a resolver of its own.
void BM_ReportsOfOneLaunchEachWithItsOwnResolver(benchmark::State& state) { processReportsOfOneLaunch(state, false); }
BENCHMARK(BM_ReportsOfOneLaunchEachWithItsOwnResolver)->Arg(5)->Arg(15)->Unit(benchmark::kMillisecond);

// The crash kit's object answers, as the kit's own object gives them without an application
// delegate.
class StartAnswers final : public MDYCrashReportingControllerDelegate {
public:
    bool shouldInstallCrashCallback() override { return false; }
    void detectedCrash() override {}
    bool reportingControllerCanUseBackgroundSessions(MDYCrashReportingController&) override { return true; }
    bool reportingControllerMustInformDelegateOfReports(MDYCrashReportingController&) override { return false; }
    void reportingControllerDidDetectReportForLastExecution(MDYCrashReportingController&,
        const std::shared_ptr<MDYInternalReport>&, std::function<void(bool)> completion) override
    {
        completion(true);
    }
    void reportingControllerInternalDidDetectReportForLastExecution(MDYCrashReportingController&,
        const std::shared_ptr<MDYInternalReport>&) override
    {
    }
    bool reportingControllerEnsureDeliveryOfUnixSignal(MDYCrashReportingController&, int) override { return false; }
    std::optional<std::string> APIKeyForCrashReportingController(MDYCrashReportingController&) override { return "k123"; }
    std::string installIDForCrashReportingController(MDYCrashReportingController&) override { return "install"; }
    bool isFirstInstallForCrashReportingController(MDYCrashReportingController&) override { return false; }
    std::string executionIdentifierForCrashReportingController(MDYCrashReportingController&) override
    {
        return "run-" + std::to_string(++runs_);
    }
    std::shared_ptr<MDYSettings> settingsForCrashReportingController(MDYCrashReportingController&) override
    {
        return std::make_shared<MDYSettings>(std::nullopt);
    }

private:
    int runs_ = 0;
};

// A container and a bundle of the benchmark's own, for the kit's tree and its settings; reports go
// to a port where nothing listens.
struct StartEnvironment {
    StartEnvironment()
    {
        std::string pattern = (fs::temp_directory_path() / "mdy-start-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        container = pattern;
        fs::create_directories(container + "/resources");
        std::ofstream(container + "/resources/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.example.weather</string>"
               "<key>CFBundleVersion</key><string>42</string></dict></plist>\n";
        ::setenv("ZE_CONTAINER", container.c_str(), 1);
        ::setenv("ZE_RESOURCES", (container + "/resources").c_str(), 1);
        platform::SharedInstances::resetAll();
        platform::ServiceEndpoints::setServer("https://127.0.0.1:9");
    }
    ~StartEnvironment() { fs::remove_all(container); }
    std::string container;
};

// One start of the kit's controller, timed; with `urgent`, the launch before it died early and left
// its report.
void startTheKit(benchmark::State& state, bool urgent)
{
    Fixture& f = fixture();
    StartEnvironment environment;
    auto answers = std::make_shared<StartAnswers>();
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto files = std::make_shared<MDYFileManager>();
        fs::remove_all(files->rootPath());
        files->prepareForNewLaunch();
        if (urgent) {
            const std::string run = "crashed-" + std::to_string(++iteration);
            fs::copy(f.source, files->activePath() + "/" + run);
            std::ofstream(files->structurePath() + "/launchmarker");
        }
        auto controller = MDYCrashReportingController::create(files, answers);
        controller->setInstallsCrashHandlers(false);
        state.ResumeTiming();
        if (!controller->startWithProfilingMark(MDYMonotonicTimeMark(), std::nullopt))
            state.SkipWithError("the kit did not start");
        state.PauseTiming();
        if (urgent && files->preparedPathContents().size() != 1)
            state.SkipWithError("the urgent report was not packaged by the start");
        controller->shutdown();
        controller.reset();
        MDYContextResetForTesting();
        state.ResumeTiming();
    }
}

void BM_StartWithTheLastLaunchsReportToSendUrgently(benchmark::State& state) { startTheKit(state, true); }
BENCHMARK(BM_StartWithTheLastLaunchsReportToSendUrgently)->Unit(benchmark::kMillisecond)->Iterations(30);

// Baseline: the same start with no earlier report.
void BM_StartWithNoEarlierReport(benchmark::State& state) { startTheKit(state, false); }
BENCHMARK(BM_StartWithNoEarlierReport)->Unit(benchmark::kMillisecond)->Iterations(30);

// Baseline: gzip of the same bytes, nothing else.
void BM_GzipSameBytes(benchmark::State& state)
{
    const std::string& bytes = fixture().allBytes;
    for (auto _ : state)
        benchmark::DoNotOptimize(tbx_dataByGzippingBytes(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_GzipSameBytes)->Unit(benchmark::kMillisecond);

} // namespace
