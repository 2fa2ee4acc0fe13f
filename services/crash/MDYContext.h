#pragma once
// MDYContext: the process-wide state of the crash-capture layer, prepared once at start-up so that
// the crash handlers need nothing at crash time that could fail, allocate or lock.
//
// Life cycle:
//   1. Not created.
//   2. MDYContextInitialize(initData): maps a guarded arena (guard page, writable region, guard
//      page, read-only region, guard page), copies every path and fact the handlers need into it,
//      writes the metadata and binary-image records, and installs the signal and terminate handlers.
//   3. Initialized: MDYContextIsInitialized() is true and the read-only region is write-protected.
//      Nothing is ever torn down (tests use MDYContextResetForTesting between cases).
//
//   MDYContextInitData data{};
//   data.reportPath = "/…/active/<executionId>/";     // ends with '/'
//   data.sessionIdentifier = executionId;
//   MDYContextInitialize(&data);
//
// The arena's regions are sized from sizeof of what they hold and every allocation is 16-byte
// aligned. The writable region holds the alternate signal stack and the crash-time state; the
// read-only region holds the context (paths, saved handlers), which a stray write cannot change.
//
// Thread: MDYContextInitialize on one thread, once (the thread that should get the alternate signal
// stack, normally the main thread). The other functions may be called from any thread and, except
// MDYContextInitialize, inside signal handlers.

#include "services/crash/MDYBinaryImage.h"
#include "services/crash/MDYFile.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <ucontext.h>

enum MDYLogLevel : uint32_t { MDYLogLevelDebug = 1, MDYLogLevelInfo = 2, MDYLogLevelWarn = 3, MDYLogLevelError = 4 };

// Called at crash time, after the record is written and the other threads resumed, on the thread
// that recorded the crash. It runs in async-signal context: no allocation, no locks.
using MDYCrashCallback = void (*)(void* target);

struct MDYContextInitData {
    const char* apiKey = nullptr;
    bool firstInstall = false;
    MDYCrashCallback crashCallback = nullptr;
    void* crashCallbackTarget = nullptr;
    const char* customBundleIdentifier = nullptr;
    // The directory of this launch's report, ending with '/'. Required.
    const char* reportPath = nullptr;
    // That directory, opened by the caller as its container's gate reaches it (O_PATH); the context
    // takes it over and writes its records from it. -1: no records are written (this layer never
    // opens a folder by its name).
    int reportFolder = -1;
    const char* sessionIdentifier = nullptr;
    const char* installIdentifier = nullptr;
    const char* betaToken = nullptr;
    // Exception kinds left to the signal handler (MDYMachExceptionMaskToLeaveToSignals).
    uint32_t machExceptionMask = 0;
    // The operating system's major version, which decides whether the guard kind is registered.
    uint32_t operatingSystemMajorVersion = 0;
    bool errorReportingEnabled = true;
    bool customExceptionsEnabled = true;
    uint32_t maxCustomExceptions = 8;
    uint32_t errorLogBufferSize = 0;
    uint32_t logBufferSize = 0;
    uint32_t maxCustomKeys = 64;
    // Facts of the application and host for the metadata record (the caller knows them; this layer
    // reads no bundle). Absent facts are written as null.
    const char* bundleIdentifier = nullptr;
    const char* buildVersion = nullptr;
    const char* displayVersion = nullptr;
    const char* extensionIdentifier = nullptr;
    const char* locale = nullptr;
    // Test seam: false leaves the signal and terminate handlers alone, for tests that exercise the
    // record writers inside a test program.
    bool installCrashHandlersForTesting = true;
};

// The handled fatal signals, in installation order.
inline constexpr int kMDYHandledSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};
inline constexpr size_t kMDYHandledSignalCount = sizeof kMDYHandledSignals / sizeof kMDYHandledSignals[0];
inline constexpr size_t kMDYSignalStackSize = 262144;
inline constexpr size_t kMDYMaxThreads = 512;

struct MDYKVStorage {
    const char* incrementalPath;
    const char* compactedPath;
    uint32_t maxIncrementalCount;
    uint32_t maxCount;
};

struct MDYABStorage {
    const char* aPath;
    const char* bPath;
    uint32_t maxSize;
    uint32_t maxEntries;
    bool restrictBySize;
    // Index into MDYContextWritable::abEntryCounts, or -1.
    int counterIndex;
    // Index into MDYContextWritable::activeABPaths.
    int activeIndex;
};

// Registers of a stopped thread, as the kernel saved them (x86-64 general registers).
struct MDYThreadSlot {
    std::atomic<int> tid;
    std::atomic<int> acknowledged;
    gregset_t registers;
};

// The context: read-only once initialised.
struct MDYContext {
    const char* reportPath;
    const char* sdkLogPath;
    const char* binaryImagesPath;
    const char* metadataPath;
    const char* exceptionPath;
    const char* signalPath;
    const char* machExceptionPath;
    const char* documentsDirectory;
    uint32_t pageSize;
    MDYCrashCallback crashCallback;
    void* crashCallbackTarget;
    // Signal block.
    struct sigaction previousActions[kMDYHandledSignalCount];
    bool hasPreviousAction[kMDYHandledSignalCount];
    stack_t previousStack;
    bool hasPreviousStack;
    bool signalsInstalled;
    int threadStopSignal;
    // Exception block.
    std::terminate_handler previousTerminateHandler;
    bool terminateInstalled;
    // User logging.
    MDYKVStorage userKV;
    MDYKVStorage internalKV;
    MDYABStorage logStorage;
    MDYABStorage errorStorage;
    MDYABStorage customExceptionStorage;
};

// Crash-time state: stays writable.
struct MDYContextWritable {
    std::atomic<int> sdkLogDescriptor;
    std::atomic<uint32_t> sdkLogMinimumLevel;
    std::atomic<bool> crashOccurred;
    // Set by the recorder once the crash record is complete on disk.
    std::atomic<bool> recordFinished;
    // The thread writing the crash record (0 before): a fault on it is a fault inside a handler.
    std::atomic<int> recordingThread;
    // Thread stop protocol (MDYHandler): the generation the stopped threads wait on, how many
    // threads are asked to stop, and how many did (the last to stop wakes the recorder).
    std::atomic<int> resumeGeneration;
    std::atomic<int> stopsRequested;
    std::atomic<int> stopsAcknowledged;
    MDYBinaryImageState binaryImages;
    const char* activeABPaths[3];
    uint32_t abEntryCounts[3];
    uint32_t userKVIncrementalCount;
    uint32_t internalKVIncrementalCount;
    MDYThreadSlot threadSlots[kMDYMaxThreads];
};

struct MDYAllocatorRegion {
    size_t size;
    uintptr_t start;
    std::atomic<uintptr_t> cursor;
};

struct MDYAllocator {
    void* base;
    size_t mappingLength;
    std::atomic<bool> isProtected;
    MDYAllocatorRegion writable;
    MDYAllocatorRegion readOnly;
};

enum class MDYAllocationKind { ReadOnly = 0, Writable = 1 };

// The process-wide context and state; null before MDYContextInitialize.
MDYContext* MDYContextGet();
MDYContextWritable* MDYContextGetWritable();

// False when initData is null or has no reportPath; otherwise true, with the handlers installed.
bool MDYContextInitialize(const MDYContextInitData* initData);
bool MDYContextIsInitialized();
// False when not initialised; true when a crash was already marked; otherwise marks it and returns
// false: exactly one caller gets false and records.
bool MDYContextMarkAndCheckIfCrashed();
// Marks the crash record complete, releasing handlers that wait for it.
void MDYContextMarkRecordFinished();
// Names the calling thread as the one writing the crash record. Crash-safe.
void MDYContextMarkRecordingThread();
// True when the calling thread is writing the crash record. Crash-safe.
bool MDYContextIsRecordingThread();
// Undoes MDYContextInitialize (handlers restored, arena unmapped), for test programs only.
void MDYContextResetForTesting();

// The arena. Allocations are 16-byte aligned; after MDYAllocatorProtect, or when a region is full,
// they fall back to malloc with a log line.
MDYAllocator* MDYAllocatorCreate(size_t writableSize, size_t readOnlySize);
void* MDYAllocatorSafeAllocate(MDYAllocator* allocator, size_t size, MDYAllocationKind kind);
bool MDYAllocatorProtect(MDYAllocator* allocator);
void MDYAllocatorDestroy(MDYAllocator* allocator);
// Copies `text` into the read-only region of the context's arena; null stays null.
const char* MDYDuplicateString(const char* text);

// Writes one line to "sdk.log" of the report directory with write(2) only. The format knows %s, %d,
// %u, %x and %p; any other conversion is written as it stands and takes no argument. Crash-safe.
void MDYSDKLog(uint32_t level, const char* function, int line, const char* format, ...);
#define MDYLog(level, ...) MDYSDKLog((level), __func__, __LINE__, __VA_ARGS__)
