// Capture of a crash in a process with 20 threads: from the signal to the record on disk (the
// signal section, every thread stopped, unwound and written, the other crash sections), against a
// bare backtrace() of every thread in the same run (each thread signalled and made to walk its own
// stack, as a collector without a record would).

#include "services/crash/MDYContext.h"
#include "services/crash/MDYFile.h"
#include "services/crash/MDYHandler.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <execinfo.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kThreads = 20;

struct Workers {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::vector<std::thread> threads;
    std::vector<pid_t> tids;
    std::atomic<int> started{0};
};

// Each worker waits a few calls deep, as threads blocked in real code do.
__attribute__((noinline)) void parkAt(Workers& workers, int depth)
{
    if (depth > 0) {
        parkAt(workers, depth - 1);
        asm volatile("" ::: "memory");
        return;
    }
    std::unique_lock lock(workers.mutex);
    workers.wake.wait(lock, [&] { return workers.stop; });
}

Workers& workers()
{
    static Workers* shared = [] {
        auto* created = new Workers;
        created->tids.resize(kThreads - 1);
        for (int i = 0; i < kThreads - 1; ++i) {
            created->threads.emplace_back([created, i] {
                created->tids[i] = static_cast<pid_t>(syscall(SYS_gettid));
                void* warm[4];
                backtrace(warm, 4); // loads the unwinder library outside the signal handler
                created->started.fetch_add(1);
                parkAt(*created, 8);
            });
        }
        while (created->started.load() < kThreads - 1)
            std::this_thread::yield();
        return created;
    }();
    return *shared;
}

std::string reportDirectory()
{
    static const std::string directory = [] {
        std::string path = std::filesystem::temp_directory_path() / "crash-capture-bench-XXXXXX";
        if (!mkdtemp(path.data()))
            std::abort();
        return path + "/";
    }();
    return directory;
}

void initializeContext()
{
    static const bool initialized = [] {
        static const std::string path = reportDirectory();
        MDYContextInitData data;
        data.reportPath = path.c_str();
        data.installCrashHandlersForTesting = false;
        return MDYContextInitialize(&data);
    }();
    if (!initialized)
        std::abort();
}

std::string gRecordPath;

void captureHandler(int, siginfo_t* info, void* context)
{
    MDYFile file;
    if (!MDYFileInitWithPathMode(&file, gRecordPath.c_str(), false, true))
        return;
    MDYFileWriteSectionStart(&file, "signal");
    MDYFileWriteHashStart(&file);
    MDYFileWriteHashEntryUint64(&file, "number", static_cast<uint64_t>(info->si_signo));
    MDYFileWriteHashEnd(&file);
    MDYFileWriteSectionEnd(&file);
    MDYHandler(&file, static_cast<const ucontext_t*>(context));
    MDYFileClose(&file);
}

void BM_CaptureToRecordOnDisk(benchmark::State& state)
{
    initializeContext();
    workers();
    gRecordPath = reportDirectory() + "signal.mdyrecord";
    struct sigaction action {};
    action.sa_sigaction = captureHandler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR1, &action, nullptr);
    for (auto _ : state)
        raise(SIGUSR1);
    state.counters["threads"] = kThreads;
    state.counters["record_bytes"] = static_cast<double>(std::filesystem::file_size(gRecordPath));
}
BENCHMARK(BM_CaptureToRecordOnDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

std::atomic<int> gBacktraces{0};

void backtraceHandler(int)
{
    void* frames[128];
    benchmark::DoNotOptimize(backtrace(frames, 128));
    gBacktraces.fetch_add(1);
}

void BM_BareBacktraceOfEveryThread(benchmark::State& state)
{
    Workers& shared = workers();
    struct sigaction action {};
    action.sa_handler = backtraceHandler;
    sigaction(SIGUSR2, &action, nullptr);
    const pid_t process = getpid();
    for (auto _ : state) {
        gBacktraces.store(0);
        for (pid_t tid : shared.tids)
            syscall(SYS_tgkill, process, tid, SIGUSR2);
        void* frames[128];
        benchmark::DoNotOptimize(backtrace(frames, 128));
        while (gBacktraces.load() < kThreads - 1) {
        }
    }
    state.counters["threads"] = kThreads;
}
BENCHMARK(BM_BareBacktraceOfEveryThread)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
