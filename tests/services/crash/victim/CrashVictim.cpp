// The victim of the crash tests: starts the crash-capture layer, starts a few named threads, prints
// "ready" and then crashes in the way its scenario asks.
//
//   mdy_crash_victim REPORT_DIRECTORY SCENARIO
//
// Before "ready" it prints one "symbol NAME START SIZE" line for each victim_* function, so the
// test can tell which function each recorded frame belongs to, and "pid N". The scenario "park"
// crashes by no fault of its own: it waits for a signal another process sends.

#include "services/crash/MDYContext.h"
#include "services/crash/MDYMachException.h"
#include "services/crash/MDYException.h"
#include "services/crash/MDYUnwind.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

extern "C" int mdy_test_image_call(int (*callback)(int), int value);
// Each ends at pc 0 without a call: the first returns through its return address zeroed, the second
// jumps through a null pointer with three zeroed words of its own on the stack.
extern "C" void victim_return_to_null();
extern "C" void victim_jump_to_null();

asm(R"(
    .text
    .globl victim_return_to_null
    .type victim_return_to_null, @function
victim_return_to_null:
    .cfi_startproc
    movq $0, (%rsp)
    ret
    .cfi_endproc
    .size victim_return_to_null, .-victim_return_to_null

    .globl victim_jump_to_null
    .type victim_jump_to_null, @function
victim_jump_to_null:
    .cfi_startproc
    subq $24, %rsp
    .cfi_adjust_cfa_offset 24
    movq $0, (%rsp)
    movq $0, 8(%rsp)
    movq $0, 16(%rsp)
    xorl %eax, %eax
    jmp *%rax
    .cfi_endproc
    .size victim_jump_to_null, .-victim_jump_to_null
)");

namespace {

std::string gDirectory;
std::string gScenario;
std::atomic<int> gArrived{0};
volatile bool gKeepRecursing = true;
// A function pointer nobody set.
void (*volatile gNowhere)() = nullptr;

void writeMarker(const char* name)
{
    const std::string path = gDirectory + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0)
        close(fd);
}

void previousSegvHandler(int)
{
    writeMarker("previous-segv-handler");
    signal(SIGSEGV, SIG_DFL);
}

void previousAbortHandler(int)
{
    writeMarker("previous-abort-handler");
    signal(SIGABRT, SIG_DFL);
}

void crashingCallback(void*)
{
    // A fault inside the crash handler itself: the default action is in place by now.
    *static_cast<volatile int*>(nullptr) = 1;
}

[[noreturn]] void parkForever()
{
    for (;;)
        pause();
}

std::atomic<int> gNamedThreads{0};

void startNamedThreads()
{
    static std::mutex mutex;
    static std::condition_variable never;
    std::thread([] {
        pthread_setname_np(pthread_self(), "vic-blocked");
        gNamedThreads.fetch_add(1);
        std::unique_lock lock(mutex);
        never.wait(lock, [] { return false; });
    }).detach();
    std::thread([] {
        pthread_setname_np(pthread_self(), "vic-spin");
        gNamedThreads.fetch_add(1);
        volatile uint64_t counter = 0;
        for (;;)
            counter = counter + 1;
    }).detach();
    std::thread([] {
        pthread_setname_np(pthread_self(), "vic-sleep");
        gNamedThreads.fetch_add(1);
        for (;;) {
            timespec pause{1, 0};
            nanosleep(&pause, nullptr);
        }
    }).detach();
    std::thread([] {
        // Blocks every signal, the crash handler's stop signal included: it cannot be stopped.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        pthread_setname_np(pthread_self(), "vic-masked");
        gNamedThreads.fetch_add(1);
        for (;;)
            pause();
    }).detach();
    // "ready" promises the threads have their names.
    while (gNamedThreads.load() < 4)
        sched_yield();
}

void printSymbol(const char* name, void* address)
{
    Dl_info info{};
    void* entry = nullptr;
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || !entry)
        return;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
        std::printf("symbol %s %lu %lu\n", name, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(info.dli_saddr)),
            static_cast<unsigned long>(symbol->st_size));
}

} // namespace

extern "C" {

__attribute__((noinline)) int victim_recurse(int depth)
{
    volatile char frame[64];
    frame[0] = static_cast<char>(depth);
    if (!gKeepRecursing)
        return 0;
    const int result = victim_recurse(depth + 1) + frame[0];
    asm volatile("" ::: "memory");
    return result;
}

// As small a frame as a call can have (return address and saved frame pointer), so the stack
// overflows only after several hundred thousand frames: more than the unwinder walks at first.
__attribute__((noinline)) int victim_recurse_deep(int depth)
{
    if (!gKeepRecursing)
        return depth;
    int result = victim_recurse_deep(depth + 1);
    asm volatile("" : "+r"(result)::"memory");
    return result;
}

__attribute__((noinline)) int victim_unwind_leaf(int value)
{
    // Our unwinder from this function's registers, and glibc's backtrace() from the same place.
    ucontext_t context;
    getcontext(&context);
    MDYMachineContext registers;
    MDYMachineContextFromGregs(context.uc_mcontext.gregs, &registers);
    const bool framePointerOnly = gScenario == "unwind-fp";
    MDYUnwindCursor cursor;
    MDYUnwindInit(&cursor, &registers,
        framePointerOnly ? MDYUnwindStrategies::FramePointerOnly : MDYUnwindStrategies::DwarfThenFramePointer);
    std::printf("ours");
    while (MDYUnwindNextFrame(&cursor))
        std::printf(" %lu", static_cast<unsigned long>(MDYUnwindGetPC(&cursor)));
    std::printf("\n");
    void* frames[256];
    const int count = backtrace(frames, 256);
    std::printf("backtrace");
    for (int i = 0; i < count; ++i)
        std::printf(" %lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(frames[i])));
    std::printf("\n");
    asm volatile("" ::: "memory");
    return value + 1;
}

__attribute__((noinline)) void victim_crash_here()
{
    const std::string& scenario = gScenario;
    if (scenario == "segv-null" || scenario == "segv-signal" || scenario == "prev-handler" || scenario == "main-ended"
        || scenario == "prev-signal-handler" || scenario == "handler-crash" || scenario == "handler-crash-signal") {
        *static_cast<volatile int*>(nullptr) = 42;
    } else if (scenario == "null-call" || scenario == "thread-null-call") {
        gNowhere();
    } else if (scenario == "return-to-null") {
        victim_return_to_null();
    } else if (scenario == "jump-to-null") {
        victim_jump_to_null();
    } else if (scenario == "abort") {
        abort();
    } else if (scenario == "trap") {
        __builtin_trap();
    } else if (scenario == "fpe") {
        // Both operands unknown to the compiler, which would otherwise rewrite 1 / x without a divide.
        volatile int one = 1;
        volatile int zero = 0;
        volatile int result = one / zero;
        (void)result;
    } else if (scenario == "bus") {
        const std::string path = gDirectory + "/bus-file";
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (ftruncate(fd, 4096) != 0)
            _exit(3);
        auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (ftruncate(fd, 0) != 0)
            _exit(3);
        page[0] = 1;
    } else if (scenario == "overflow") {
        victim_recurse(0);
    } else if (scenario == "deep-overflow") {
        victim_recurse_deep(0);
    } else if (scenario == "cxx-int" || scenario == "before-init") {
        throw 42;
    } else if (scenario == "cxx-runtime" || scenario == "prev-abort") {
        throw std::runtime_error("boom");
    } else if (scenario == "cxx-string") {
        throw "literal";
    } else if (scenario == "two-threads") {
        // Both threads fault at the same moment.
        gArrived.fetch_add(1);
        while (gArrived.load() < 2) {
        }
        *static_cast<volatile int*>(nullptr) = 7;
    } else if (scenario == "unwind" || scenario == "unwind-fp") {
        mdy_test_image_call(victim_unwind_leaf, 1);
        std::fflush(stdout);
        _exit(0);
    }
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void victim_level2()
{
    victim_crash_here();
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void victim_level1()
{
    victim_level2();
    asm volatile("" ::: "memory");
}

} // extern "C"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s REPORT_DIRECTORY SCENARIO\n", argv[0]);
        return 2;
    }
    gDirectory = argv[1];
    gScenario = argv[2];
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // A handler that hangs fails the test instead of hanging it.
    alarm(20);
    if (gScenario == "prev-handler" || gScenario == "prev-signal-handler")
        signal(SIGSEGV, previousSegvHandler);
    if (gScenario == "prev-abort")
        signal(SIGABRT, previousAbortHandler);

    const std::string reportPath = gDirectory + "/";
    MDYContextInitData data;
    data.reportPath = reportPath.c_str();
    // Handed open, as the kit hands the folder its gate reached.
    data.reportFolder = ::open(reportPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    data.sessionIdentifier = "victim-session";
    data.installIdentifier = "victim-install";
    data.apiKey = "victim-key";
    data.bundleIdentifier = "org.example/victim";
    if (gScenario == "handler-crash" || gScenario == "handler-crash-signal")
        data.crashCallback = crashingCallback;
    // Scenarios named "…-signal" insist that bad accesses reach the application as signals, which
    // leaves them to the signal handler instead of the exception server.
    if (gScenario.ends_with("-signal") || gScenario.ends_with("-signal-handler"))
        data.machExceptionMask = MDYMachExceptionMaskToLeaveToSignals(
            [](int signal) { return signal == SIGSEGV || signal == SIGBUS; });
    if (gScenario != "before-init" && !MDYContextInitialize(&data)) {
        std::fprintf(stderr, "initialisation failed\n");
        return 2;
    }
    startNamedThreads();
    printSymbol("victim_crash_here", reinterpret_cast<void*>(victim_crash_here));
    printSymbol("victim_level2", reinterpret_cast<void*>(victim_level2));
    printSymbol("victim_level1", reinterpret_cast<void*>(victim_level1));
    printSymbol("victim_unwind_leaf", reinterpret_cast<void*>(victim_unwind_leaf));
    printSymbol("victim_recurse", reinterpret_cast<void*>(victim_recurse));
    printSymbol("victim_recurse_deep", reinterpret_cast<void*>(victim_recurse_deep));
    printSymbol("main", dlsym(RTLD_DEFAULT, "main"));
    std::printf("pid %d\n", static_cast<int>(getpid()));
    std::printf("ready\n");
    std::fflush(stdout);
    if (gScenario == "two-threads")
        std::thread(victim_level1).detach();
    if (gScenario == "thread-null-call") {
        std::thread(victim_level1).detach();
        parkForever();
    }
    if (gScenario == "main-ended") {
        // The main thread ends first; the process goes on, and it stays listed as a zombie.
        const pid_t main = getpid();
        std::thread([main] {
            const std::string stat = "/proc/self/task/" + std::to_string(main) + "/stat";
            for (;;) {
                char text[512] = {};
                const int fd = open(stat.c_str(), O_RDONLY);
                const ssize_t length = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
                if (fd >= 0)
                    close(fd);
                const char* end = length > 0 ? std::strrchr(text, ')') : nullptr;
                if (end && end[1] == ' ' && end[2] == 'Z')
                    break;
                sched_yield();
            }
            victim_level1();
        }).detach();
        pthread_exit(nullptr);
    }
    victim_level1();
    // Scenarios that do not crash by themselves reach here: that is a failure the test sees.
    parkForever();
}
