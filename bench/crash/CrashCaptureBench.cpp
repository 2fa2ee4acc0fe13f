// Capture of a crash: from the signal to the record on disk (the signal section, every thread
// stopped, unwound and written, the other crash sections) and the threads resumed, in a process of
// 20 threads against the same in a process of one thread (the baseline, same run): the difference
// is what the other threads cost. Goal: 20 threads within 5 ms. The 20 threads either wait a few
// calls deep (as blocked threads do) or compute (running: each has to be given a processor by the
// scheduler before it can take its stop signal, so this case shows the machine's load as much as
// the recorder). Also a bare backtrace() of every thread of the 20 (each thread signalled and made
// to walk its own stack, as a collector without a record would).
//
// The crash reads the loader's list of images and every image's name: a bare benchmark program has
// a handful of images, the application about eighty. The "libraries" cases load the shared
// libraries the application links (and what they pull in) first, so the capture reads as many.

#include "services/crash/MDYContext.h"
#include "services/crash/MDYFile.h"
#include "services/crash/MDYHandler.h"
#include "services/crash/MDYUtilities.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>
#include <filesystem>
#include <link.h>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kThreads = 20;

// The threads of the process besides the one that crashes, each waiting a few calls deep as
// threads blocked in real code do; stopped and joined when the object goes.
class ParkedThreads {
public:
    // Running threads compute until stopped instead of waiting.
    explicit ParkedThreads(int count, bool running = false) : running_(running)
    {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                {
                    std::lock_guard lock(mutex_);
                    tids_.push_back(static_cast<pid_t>(syscall(SYS_gettid)));
                }
                void* warm[4];
                backtrace(warm, 4); // loads the unwinder library outside the signal handler
                started_.fetch_add(1);
                parkAt(8);
            });
        }
        while (started_.load() < count)
            std::this_thread::yield();
    }
    ~ParkedThreads()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopRunning_.store(true);
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }
    const std::vector<pid_t>& tids() const { return tids_; }

private:
    __attribute__((noinline)) void parkAt(int depth)
    {
        if (depth > 0) {
            parkAt(depth - 1);
            asm volatile("" ::: "memory");
            return;
        }
        if (running_) {
            uint64_t sum = 0;
            while (!stopRunning_.load(std::memory_order_relaxed))
                benchmark::DoNotOptimize(sum += sum * 31 + 7);
            return;
        }
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_; });
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    const bool running_;
    std::atomic<bool> stopRunning_{false};
    std::vector<std::thread> threads_;
    std::vector<pid_t> tids_;
    std::atomic<int> started_{0};
};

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

// Loads the libraries the application links, once (those missing here are left out); returns the
// number of images the process has then.
int loadApplicationLibraries()
{
    static const bool loaded = [] {
        for (const char* name : {"libcurl.so.4", "libssl.so.3", "libsqlite3.so.0", "libicui18n.so.72", "libcairo.so.2",
                 "libpangocairo-1.0.so.0", "librsvg-2.so.2", "libprotobuf.so.32", "libdw.so.1", "libplist-2.0.so.3",
                 "libdeflate.so.0", "libexpat.so.1", "libpng16.so.16", "libz.so.1", "libuuid.so.1"})
            dlopen(name, RTLD_NOW | RTLD_GLOBAL);
        return true;
    }();
    (void)loaded;
    int images = 0;
    dl_iterate_phdr(
        [](dl_phdr_info*, size_t, void* count) {
            ++*static_cast<int*>(count);
            return 0;
        },
        &images);
    return images;
}

std::string gRecordPath;

void captureHandler(int, siginfo_t* info, void* context)
{
    // A new file, as at a real crash (truncating the last iteration's record would cost the file
    // system's flush of replaced data, which no crash pays).
    MDYUnlink(gRecordPath.c_str());
    MDYFile file;
    if (!MDYFileInit(&file, gRecordPath.c_str(), true))
        return;
    MDYFileWriteSectionStart(&file, "signal");
    MDYFileWriteHashStart(&file);
    MDYFileWriteHashEntryUint64(&file, "number", static_cast<uint64_t>(info->si_signo));
    MDYFileWriteHashEnd(&file);
    MDYFileWriteSectionEnd(&file);
    MDYHandler(&file, static_cast<const ucontext_t*>(context));
    MDYFileClose(&file);
}

// Arguments: the threads of the process, the crashing one included; whether they compute; whether
// the application's libraries are loaded (the first capture after they came adds them to the
// image table, as a crash does for libraries loaded since the kit started).
void BM_CaptureToRecordOnDisk(benchmark::State& state)
{
    const int images = state.range(2) != 0 ? loadApplicationLibraries() : 0;
    initializeContext();
    const ParkedThreads others(static_cast<int>(state.range(0)) - 1, state.range(1) != 0);
    gRecordPath = reportDirectory() + "signal.mdyrecord";
    struct sigaction action {};
    action.sa_sigaction = captureHandler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR1, &action, nullptr);
    for (auto _ : state)
        raise(SIGUSR1);
    state.counters["threads"] = static_cast<double>(state.range(0));
    if (images != 0)
        state.counters["images"] = images;
    state.counters["record_bytes"] = static_cast<double>(std::filesystem::file_size(gRecordPath));
}
BENCHMARK(BM_CaptureToRecordOnDisk)
    ->ArgNames({"threads", "running", "libraries"})
    ->Args({1, 0, 0})
    ->Args({kThreads, 0, 0})
    ->Args({kThreads, 1, 0})
    ->Args({1, 0, 1})
    ->Args({kThreads, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

std::atomic<int> gBacktraces{0};

void backtraceHandler(int)
{
    void* frames[128];
    benchmark::DoNotOptimize(backtrace(frames, 128));
    gBacktraces.fetch_add(1);
}

void BM_BareBacktraceOfEveryThread(benchmark::State& state)
{
    const ParkedThreads others(kThreads - 1);
    struct sigaction action {};
    action.sa_handler = backtraceHandler;
    sigaction(SIGUSR2, &action, nullptr);
    const pid_t process = getpid();
    for (auto _ : state) {
        gBacktraces.store(0);
        for (pid_t tid : others.tids())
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
