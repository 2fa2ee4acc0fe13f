#include "services/crash/MDYHandler.h"

#include "services/crash/MDYBinaryImage.h"
#include "services/crash/MDYContext.h"
#include "services/crash/MDYUnwind.h"
#include "services/crash/MDYUtilities.h"

#include "platform/core/DispatchQueueLabels.h"
#include "platform/foundation/OutsideFiles.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr uint32_t kRecursionThreshold = 10;
// A stack deeper than the unwinder's frame limit (a deep recursion) keeps its innermost frames and
// this many of its outermost ones, where the recursion began (main and the calls below it).
constexpr size_t kOutermostFrames = 128;
// The whole stop protocol must end quickly (a watchdog may be waiting for the process to die), yet
// leave a busy machine time to schedule every thread once.
constexpr long kStopTimeoutNanoseconds = 1000L * 1000 * 1000;
// How often the recorder looks whether the threads that have not stopped yet still exist.
constexpr long kStopPollNanoseconds = 2L * 1000 * 1000;

struct sigaction gPreviousStopAction;
bool gStopHandlerInstalled = false;

pid_t currentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

long futex(std::atomic<int>* word, int operation, int value, const timespec* timeout)
{
    return syscall(SYS_futex, reinterpret_cast<int*>(word), operation, value, timeout, nullptr, 0);
}

// The handler of the stop signal, on each thread the recorder stops.
void threadStopHandler(int, siginfo_t*, void* userContext)
{
    const int savedErrno = errno;
    MDYContextWritable* writable = MDYContextGetWritable();
    if (writable) {
        const pid_t self = currentThreadId();
        const int generation = writable->resumeGeneration.load();
        for (MDYThreadSlot& slot : writable->threadSlots) {
            if (slot.tid.load() != self)
                continue;
            const auto* context = static_cast<const ucontext_t*>(userContext);
            std::memcpy(slot.registers, context->uc_mcontext.gregs, sizeof slot.registers);
            slot.acknowledged.store(1);
            // Only the last thread to stop wakes the recorder: a recorder woken by each would take a
            // processor from threads that still have to run to stop, once per thread.
            if (writable->stopsAcknowledged.fetch_add(1) + 1 == writable->stopsRequested.load())
                futex(&writable->stopsAcknowledged, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
            while (writable->resumeGeneration.load() == generation)
                futex(&writable->resumeGeneration, FUTEX_WAIT_PRIVATE, generation, nullptr);
            break;
        }
    }
    errno = savedErrno;
}

struct ProcessThreads {
    pid_t tids[kMDYMaxThreads];
    size_t count;
    // Index of the calling thread in tids.
    size_t selfIndex;
    // Index of the crashed thread (the calling thread unless the exception server records).
    size_t crashedIndex;
    // Slot of each thread in the writable state (same index as tids); -1 when not stopped.
    bool stopped[kMDYMaxThreads];
};

// The process's threads from /proc/self/task, read with raw system calls (no opendir: it allocates).
void listThreads(ProcessThreads* threads, pid_t crashed)
{
    threads->count = 0;
    threads->selfIndex = 0;
    threads->crashedIndex = 0;
    const pid_t self = currentThreadId();
    const int fd = platform::OutsideFiles::openDescriptor("/proc/self/task", O_DIRECTORY);
    if (fd < 0) {
        MDYLog(MDYLogLevelWarn, "Error: unable to get task threads\n");
        threads->tids[threads->count++] = self;
        if (crashed != self && threads->count < kMDYMaxThreads) {
            threads->crashedIndex = threads->count;
            threads->tids[threads->count++] = crashed;
        }
        return;
    }
    bool selfListed = false;
    bool crashedListed = crashed == self;
    alignas(8) char buffer[4096];
    for (;;) {
        const long length = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (long offset = 0; offset < length;) {
            struct LinuxDirent {
                uint64_t inode;
                int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer + offset);
            offset += entry->length;
            if (entry->name[0] < '0' || entry->name[0] > '9' || threads->count >= kMDYMaxThreads)
                continue;
            pid_t tid = 0;
            for (const char* c = entry->name; *c >= '0' && *c <= '9'; ++c)
                tid = tid * 10 + (*c - '0');
            if (tid == self) {
                selfListed = true;
                threads->selfIndex = threads->count;
            }
            if (tid == crashed) {
                crashedListed = true;
                threads->crashedIndex = threads->count;
            }
            threads->tids[threads->count++] = tid;
        }
    }
    close(fd);
    if (!selfListed && threads->count < kMDYMaxThreads) {
        threads->selfIndex = threads->count;
        threads->tids[threads->count++] = self;
    }
    if (crashed == self) {
        threads->crashedIndex = threads->selfIndex;
    } else if (!crashedListed && threads->count < kMDYMaxThreads) {
        threads->crashedIndex = threads->count;
        threads->tids[threads->count++] = crashed;
    }
}

// Whether thread `tid` of this process has ended: it is gone, or it is a zombie or dead (a main
// thread that ended while the others go on stays listed as a zombie). Such a thread never takes a
// stop signal.
bool threadHasEnded(pid_t tid)
{
    char path[64] = "/proc/self/task/";
    char digits[24];
    MDYFormatUnsigned(static_cast<uint64_t>(tid), digits);
    MDYStringAppend(path, sizeof path, digits);
    MDYStringAppend(path, sizeof path, "/stat");
    const int fd = platform::OutsideFiles::openDescriptor(path);
    if (fd < 0)
        return errno == ENOENT || errno == ESRCH;
    char stat[512];
    const long length = MDYReadFully(fd, stat, sizeof stat - 1);
    close(fd);
    if (length <= 0)
        return true;
    stat[length] = '\0';
    // "tid (name) S …": the state follows the name's last ")".
    const char* state = nullptr;
    for (const char* c = stat; *c; ++c)
        state = *c == ')' ? c : state;
    return state && state[1] == ' ' && (state[2] == 'Z' || state[2] == 'X' || state[2] == 'x');
}

// Time left until `deadline`, at most `limit`; false when the deadline has passed.
bool timeLeft(const timespec& deadline, long limit, timespec* out)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec remaining{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (remaining.tv_nsec < 0) {
        remaining.tv_nsec += 1000000000L;
        remaining.tv_sec -= 1;
    }
    if (remaining.tv_sec < 0)
        return false;
    if (remaining.tv_sec == 0 && remaining.tv_nsec > limit)
        remaining.tv_nsec = limit;
    else if (remaining.tv_sec > 0)
        remaining = {0, limit};
    *out = remaining;
    return true;
}

void stopOtherThreads(MDYContext* context, MDYContextWritable* writable, ProcessThreads* threads)
{
    const pid_t process = getpid();
    bool ended[kMDYMaxThreads];
    for (size_t i = 0; i < threads->count; ++i) {
        MDYThreadSlot& slot = writable->threadSlots[i];
        slot.acknowledged.store(0);
        const bool running = i != threads->selfIndex && i != threads->crashedIndex;
        slot.tid.store(running ? threads->tids[i] : 0);
        threads->stopped[i] = false;
        ended[i] = false;
    }
    if (!context->threadStopSignal)
        return;
    int requested = 0;
    for (size_t i = 0; i < threads->count; ++i)
        requested += i != threads->selfIndex && i != threads->crashedIndex ? 1 : 0;
    writable->stopsAcknowledged.store(0);
    writable->stopsRequested.store(requested);
    for (size_t i = 0; i < threads->count; ++i) {
        if (i == threads->selfIndex || i == threads->crashedIndex)
            continue;
        // A thread that ended since the list was read is not waited for.
        if (syscall(SYS_tgkill, process, threads->tids[i], context->threadStopSignal) != 0 && errno == ESRCH) {
            ended[i] = true;
            writable->stopsRequested.store(--requested);
        }
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kStopTimeoutNanoseconds / 1000000000L;
    deadline.tv_nsec += kStopTimeoutNanoseconds % 1000000000L;
    deadline.tv_sec += deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    for (int stopped = writable->stopsAcknowledged.load(); stopped < requested; stopped = writable->stopsAcknowledged.load()) {
        timespec wait{};
        if (!timeLeft(deadline, kStopPollNanoseconds, &wait))
            break;
        if (futex(&writable->stopsAcknowledged, FUTEX_WAIT_PRIVATE, stopped, &wait) == 0 || errno != ETIMEDOUT)
            continue;
        // Still waiting: a thread that has ended meanwhile (or was ending, its signals blocked)
        // never stops, and is not waited for.
        for (size_t i = 0; i < threads->count; ++i) {
            if (i == threads->selfIndex || i == threads->crashedIndex || ended[i]
                || writable->threadSlots[i].acknowledged.load() != 0 || !threadHasEnded(threads->tids[i]))
                continue;
            ended[i] = true;
            writable->stopsRequested.store(--requested);
        }
    }
    for (size_t i = 0; i < threads->count; ++i) {
        if (i == threads->selfIndex || i == threads->crashedIndex)
            continue;
        threads->stopped[i] = writable->threadSlots[i].acknowledged.load() != 0;
        if (ended[i] && !threads->stopped[i])
            MDYLog(MDYLogLevelInfo, "thread %d has ended\n", threads->tids[i]);
        else if (!threads->stopped[i])
            MDYLog(MDYLogLevelWarn, "Error: thread %d did not stop\n", threads->tids[i]);
    }
}

void resumeOtherThreads(MDYContextWritable* writable, ProcessThreads* threads)
{
    // Only threads that took the stop signal are parked; bumping the generation releases exactly
    // those (and any late one, which sees the new generation and does not park).
    writable->resumeGeneration.fetch_add(1);
    futex(&writable->resumeGeneration, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
    for (size_t i = 0; i < threads->count; ++i)
        writable->threadSlots[i].tid.store(0);
}

void writeRegisters(MDYFile* file, const MDYMachineContext& context)
{
    const uint64_t* values = context.registers.values;
    MDYFileWriteHashKey(file, "registers");
    MDYFileWriteHashStart(file);
    MDYFileWriteHashEntryUint64(file, "rax", values[MDYDwarfRAX]);
    MDYFileWriteHashEntryUint64(file, "rbx", values[MDYDwarfRBX]);
    MDYFileWriteHashEntryUint64(file, "rcx", values[MDYDwarfRCX]);
    MDYFileWriteHashEntryUint64(file, "rdx", values[MDYDwarfRDX]);
    MDYFileWriteHashEntryUint64(file, "rdi", values[MDYDwarfRDI]);
    MDYFileWriteHashEntryUint64(file, "rsi", values[MDYDwarfRSI]);
    MDYFileWriteHashEntryUint64(file, "rbp", values[MDYDwarfRBP]);
    MDYFileWriteHashEntryUint64(file, "rsp", values[MDYDwarfRSP]);
    static constexpr const char* kHigh[] = {"r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};
    for (int i = 0; i < 8; ++i)
        MDYFileWriteHashEntryUint64(file, kHigh[i], values[MDYDwarfR8 + i]);
    MDYFileWriteHashEntryUint64(file, "rip", values[MDYDwarfRIP]);
    MDYFileWriteHashEntryUint64(file, "rflags", context.rflags);
    MDYFileWriteHashEntryUint64(file, "cs", context.cs);
    MDYFileWriteHashEntryUint64(file, "fs", context.fs);
    MDYFileWriteHashEntryUint64(file, "gs", context.gs);
    MDYFileWriteHashEnd(file);
}

void writeThread(MDYFile* file, const MDYMachineContext* context, bool crashed)
{
    MDYContextWritable* writable = MDYContextGetWritable();
    MDYFileWriteHashStart(file);
    MDYMachineContext empty{};
    writeRegisters(file, context ? *context : empty);
    MDYFileWriteHashKey(file, "stacktrace");
    MDYFileWriteArrayStart(file);
    uint64_t repeatedPC = 0;
    uint32_t repeatCount = 0;
    const uint32_t logLevel = writable->sdkLogMinimumLevel.load();
    // Past the frame limit the frames to write go round this ring; the last ones are written at the
    // end, after the innermost, and those they pushed out are counted as omitted.
    uint64_t outermost[kOutermostFrames];
    uint64_t pastLimit = 0;
    bool limited = false;
    MDYUnwindCursor cursor;
    if (context && MDYUnwindInit(&cursor, context)) {
        for (;;) {
            if (!MDYUnwindNextFrame(&cursor)) {
                if (limited || !MDYUnwindReachedFrameLimit(&cursor))
                    break;
                limited = true;
                MDYUnwindContinuePastFrameLimit(&cursor);
                continue;
            }
            const uint64_t pc = MDYUnwindGetPC(&cursor);
            const uint32_t count = MDYUnwindGetRepeatCount(&cursor);
            if (repeatedPC != 0 && pc == repeatedPC) {
                repeatCount = count;
                continue;
            }
            if (repeatedPC == 0 && count >= kRecursionThreshold) {
                MDYLog(MDYLogLevelWarn, "Possible infinite recursion - suppressing logging\n");
                writable->sdkLogMinimumLevel.store(MDYLogLevelWarn);
                repeatedPC = pc;
                repeatCount = count;
                continue;
            }
            if (repeatedPC != 0)
                writable->sdkLogMinimumLevel.store(logLevel);
            if (limited)
                outermost[pastLimit++ % kOutermostFrames] = pc;
            else
                MDYFileWriteArrayEntryUint64(file, pc);
        }
    }
    const uint64_t kept = pastLimit < kOutermostFrames ? pastLimit : kOutermostFrames;
    for (uint64_t i = pastLimit - kept; i < pastLimit; ++i)
        MDYFileWriteArrayEntryUint64(file, outermost[i % kOutermostFrames]);
    writable->sdkLogMinimumLevel.store(logLevel);
    MDYFileWriteArrayEnd(file);
    if (crashed)
        MDYFileWriteHashEntryBoolean(file, "crashed", true);
    if (repeatedPC != 0) {
        MDYFileWriteHashEntryUint64(file, "repeated_pc", repeatedPC);
        MDYFileWriteHashEntryUint64(file, "repeat_count", repeatCount);
    }
    // Frames between the innermost and the outermost ones that are left out (not repeats).
    if (pastLimit > kept)
        MDYFileWriteHashEntryUint64(file, "omitted_frames", pastLimit - kept);
    MDYFileWriteHashEnd(file);
}

void recordAllThreads(MDYFile* file, MDYContextWritable* writable, const ProcessThreads& threads,
    const MDYMachineContext* crashed, const MDYMachineContext& self)
{
    MDYFileWriteSectionStart(file, "threads");
    MDYFileWriteArrayStart(file);
    for (size_t i = 0; i < threads.count; ++i) {
        MDYLog(MDYLogLevelInfo, "recording thread %d data\n", static_cast<int>(i));
        if (i == threads.crashedIndex) {
            writeThread(file, crashed, true);
        } else if (i == threads.selfIndex) {
            writeThread(file, &self, false);
        } else if (threads.stopped[i]) {
            MDYMachineContext context;
            MDYMachineContextFromGregs(writable->threadSlots[i].registers, &context);
            writeThread(file, &context, false);
        } else {
            writeThread(file, nullptr, false);
        }
    }
    MDYFileWriteArrayEnd(file);
    MDYFileWriteSectionEnd(file);
    MDYLog(MDYLogLevelInfo, "completed recording all thread data\n");
}

// Reads a small /proc file into `buffer` (terminated); its length, or -1.
long readSmallFile(const char* path, char* buffer, size_t capacity)
{
    const int fd = platform::OutsideFiles::openDescriptor(path);
    if (fd < 0)
        return -1;
    const long length = MDYReadFully(fd, buffer, capacity - 1);
    close(fd);
    buffer[length > 0 ? length : 0] = '\0';
    return length;
}

void recordThreadNames(MDYFile* file, const ProcessThreads& threads)
{
    MDYFileWriteSectionStart(file, "thread_names");
    MDYFileWriteArrayStart(file);
    for (size_t i = 0; i < threads.count; ++i) {
        char path[64] = "/proc/self/task/";
        char digits[24];
        MDYFormatUnsigned(static_cast<uint64_t>(threads.tids[i]), digits);
        MDYStringAppend(path, sizeof path, digits);
        MDYStringAppend(path, sizeof path, "/comm");
        char name[72];
        long length = readSmallFile(path, name, sizeof name);
        if (length > 0 && name[length - 1] == '\n')
            name[--length] = '\0';
        MDYFileWriteArrayEntryString(file, length > 0 ? name : "");
    }
    MDYFileWriteArrayEnd(file);
    MDYFileWriteSectionEnd(file);
}

void recordQueueNames(MDYFile* file, const ProcessThreads& threads)
{
    // Each thread running a queue's task published the queue's label in a table read here without
    // a lock; a thread running none gets "", keeping the array parallel to "threads".
    MDYFileWriteSectionStart(file, "dispatch_queue_names");
    MDYFileWriteArrayStart(file);
    for (size_t i = 0; i < threads.count; ++i) {
        char label[platform::kDispatchQueueLabelCapacity];
        platform::DispatchQueueLabelOfThread(threads.tids[i], label, sizeof label);
        MDYFileWriteArrayEntryString(file, label);
    }
    MDYFileWriteArrayEnd(file);
    MDYFileWriteSectionEnd(file);
}

void recordRuntime(MDYFile* file)
{
    MDYFileWriteSectionStart(file, "runtime");
    MDYFileWriteHashStart(file);
    MDYFileWriteHashEntryString(file, "objc_selector", "");
    MDYFileWriteHashKey(file, "crash_info_entries");
    MDYFileWriteArrayStart(file);
    MDYFileWriteArrayEnd(file);
    MDYFileWriteHashEnd(file);
    MDYFileWriteSectionEnd(file);
}

// The value in kB of a "Name:   123 kB" line of /proc/meminfo, in bytes.
uint64_t meminfoValue(const char* text, const char* name)
{
    const size_t nameLength = MDYStringLength(name);
    for (const char* line = text; *line;) {
        if (std::strncmp(line, name, nameLength) == 0 && line[nameLength] == ':') {
            const char* c = line + nameLength + 1;
            while (*c == ' ')
                ++c;
            uint64_t value = 0;
            while (*c >= '0' && *c <= '9')
                value = value * 10 + static_cast<uint64_t>(*c++ - '0');
            return value * 1024;
        }
        while (*line && *line != '\n')
            ++line;
        if (*line)
            ++line;
    }
    return 0;
}

void recordProcessStats(MDYFile* file, uint32_t pageSize)
{
    char meminfo[8192];
    char statm[256];
    rusage usage{};
    if (readSmallFile("/proc/meminfo", meminfo, sizeof meminfo) <= 0) {
        MDYLog(MDYLogLevelError, "Unable to get process memory usage\n");
        return;
    }
    if (readSmallFile("/proc/self/statm", statm, sizeof statm) <= 0 || getrusage(RUSAGE_SELF, &usage) != 0) {
        MDYLog(MDYLogLevelError, "Unable to get process stats\n");
        return;
    }
    const char* c = statm;
    uint64_t fields[2] = {0, 0};
    for (uint64_t& field : fields) {
        while (*c >= '0' && *c <= '9')
            field = field * 10 + static_cast<uint64_t>(*c++ - '0');
        while (*c == ' ')
            ++c;
    }
    const uint64_t freeMemory = meminfoValue(meminfo, "MemFree");
    // Widened before multiplying: 32-bit products wrap after about 2,147 s of CPU time.
    const auto microseconds = [](const timeval& time) {
        return static_cast<uint64_t>(time.tv_sec) * 1000000u + static_cast<uint64_t>(time.tv_usec);
    };
    MDYFileWriteSectionStart(file, "process_stats");
    MDYFileWriteHashStart(file);
    MDYFileWriteHashEntryUint64(file, "active", meminfoValue(meminfo, "Active"));
    MDYFileWriteHashEntryUint64(file, "inactive", meminfoValue(meminfo, "Inactive"));
    MDYFileWriteHashEntryUint64(file, "wired", meminfoValue(meminfo, "Mlocked"));
    MDYFileWriteHashEntryUint64(file, "freeMem", freeMemory);
    MDYFileWriteHashEntryUint64(file, "free_mem", freeMemory);
    MDYFileWriteHashEntryUint64(file, "virtual", fields[0] * pageSize);
    MDYFileWriteHashEntryUint64(file, "resident", fields[1] * pageSize);
    MDYFileWriteHashEntryUint64(file, "user_time", microseconds(usage.ru_utime));
    MDYFileWriteHashEntryUint64(file, "sys_time", microseconds(usage.ru_stime));
    MDYFileWriteHashEnd(file);
    MDYFileWriteSectionEnd(file);
}

// The file system of the report folder, from the descriptor held since the start.
void recordStorage(MDYFile* file)
{
    // fstatfs, not fstatvfs: glibc's statvfs reads the mount table, which allocates.
    struct statfs status {};
    const int folder = MDYFileRecordFolder();
    const bool known = folder >= 0 && fstatfs(folder, &status) == 0;
    MDYFileWriteSectionStart(file, "storage");
    MDYFileWriteHashStart(file);
    if (known) {
        MDYFileWriteHashEntryUint64(file, "free", static_cast<uint64_t>(status.f_bsize) * status.f_bavail);
        MDYFileWriteHashEntryUint64(file, "total", static_cast<uint64_t>(status.f_bsize) * status.f_blocks);
    }
    MDYFileWriteHashEnd(file);
    MDYFileWriteSectionEnd(file);
}

} // namespace

void MDYHandlerInitialize(MDYContext* context)
{
    struct sigaction action {};
    action.sa_sigaction = threadStopHandler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    const int signal = SIGRTMAX - 3;
    if (sigaction(signal, &action, &gPreviousStopAction) != 0) {
        MDYLog(MDYLogLevelWarn, "Unable to install the thread stop handler\n");
        return;
    }
    gStopHandlerInstalled = true;
    context->threadStopSignal = signal;
}

void MDYHandlerResetForTesting()
{
    MDYContext* context = MDYContextGet();
    if (gStopHandlerInstalled && context)
        sigaction(context->threadStopSignal, &gPreviousStopAction, nullptr);
    gStopHandlerInstalled = false;
}

namespace {

void recordCrash(MDYFile* file, pid_t crashedThread, const MDYMachineContext* crashed, const MDYMachineContext& self)
{
    MDYContext* context = MDYContextGet();
    MDYContextWritable* writable = MDYContextGetWritable();
    ProcessThreads threads;
    listThreads(&threads, crashedThread);
    stopOtherThreads(context, writable, &threads);
    // With every other thread stopped, the loader's list holds still while it is read.
    MDYBinaryImageSafeRefreshFromLoaderList();
    MDYReadMemoryBeginWalk();
    recordAllThreads(file, writable, threads, crashed, self);
    MDYReadMemoryEndWalk();
    recordRuntime(file);
    recordQueueNames(file, threads);
    recordThreadNames(file, threads);
    recordProcessStats(file, context->pageSize);
    recordStorage(file);
    resumeOtherThreads(writable, &threads);
    if (context->crashCallback) {
        MDYLog(MDYLogLevelWarn, "Performing synchronous crash callback\n");
        context->crashCallback(context->crashCallbackTarget);
    }
}

// The calling thread's own registers, here. Kept apart from the callers: getcontext returns twice
// as far as the compiler knows, and their arguments would otherwise count as clobbered by it.
__attribute__((noinline)) void captureOwnRegisters(MDYMachineContext* out)
{
    ucontext_t own;
    getcontext(&own);
    MDYMachineContextFromGregs(own.uc_mcontext.gregs, out);
}

} // namespace

void MDYHandler(MDYFile* file, const ucontext_t* crashedContext)
{
    if (!MDYContextGet() || !MDYContextGetWritable())
        return;
    MDYMachineContext crashed;
    if (crashedContext) {
        MDYMachineContextFromGregs(crashedContext->uc_mcontext.gregs, &crashed);
    } else {
        // No context from a signal: this thread's own registers, here.
        MDYLog(MDYLogLevelWarn, "Faking current thread\n");
        captureOwnRegisters(&crashed);
    }
    recordCrash(file, currentThreadId(), &crashed, crashed);
}

void MDYHandlerForThread(MDYFile* file, int crashedThread, const ucontext_t* crashedContext)
{
    if (!MDYContextGet() || !MDYContextGetWritable())
        return;
    MDYMachineContext crashed;
    if (crashedContext)
        MDYMachineContextFromGregs(crashedContext->uc_mcontext.gregs, &crashed);
    MDYMachineContext self;
    captureOwnRegisters(&self);
    recordCrash(file, static_cast<pid_t>(crashedThread), crashedContext ? &crashed : nullptr, self);
}
