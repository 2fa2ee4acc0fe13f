/*
 * Sets up and owns the state that crash recording works from. One anonymous mapping, split by
 * guard pages, holds a part that stays writable (handler stacks, crash flags, image table) and a
 * part with the context and its path strings that turns read-only when set-up ends.
 * MDYContextInitialize builds both, publishes them through atomic globals, starts the recorders,
 * writes the metadata record and protects the read-only part last. The crash flags then coordinate
 * the threads that record, and MDYSDKLog appends diagnostics to a file using only stack memory for
 * its text.
 */
#include "services/crash/MDYContext.h"

#include "services/crash/MDYException.h"
#include "services/crash/MDYFile.h"
#include "services/crash/MDYHandler.h"
#include "services/crash/MDYMachException.h"
#include "services/crash/MDYSignal.h"
#include "services/crash/MDYUserLogging.h"
#include "services/crash/MDYUtilities.h"

#include "platform/foundation/OutsideFiles.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

constexpr size_t kAlignment = 16;

// gAllocator is set first because MDYDuplicateString allocates through it. gContext becomes
// non-null in the middle of set-up, while gInitialized turns true only after the recorders and the
// metadata are done, so the two answer different questions.
std::atomic<MDYAllocator*> gAllocator{nullptr};
std::atomic<MDYContext*> gContext{nullptr};
std::atomic<MDYContextWritable*> gWritable{nullptr};
std::atomic<bool> gInitialized{false};

// Rounds up to a multiple of `alignment`: 20 with 16 gives 35 / 16 * 16 = 32, and 32 stays 32.
size_t alignUp(size_t value, size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Bump allocation without a lock: the cursor moves forward by compare-and-swap and the block
// starts at its old value. Blocks are not freed one by one; they go when the whole mapping does. A
// request that no longer fits is served by malloc, outside the guard pages and the write
// protection.
void* allocateFromRegion(MDYAllocatorRegion& region, size_t size)
{
    const size_t aligned = alignUp(size, kAlignment);
    uintptr_t cursor = region.cursor.load();
    do {
        if (cursor - region.start + aligned > region.size) {
            MDYLog(MDYLogLevelWarn, "Unable to allocate sufficient memory, falling back to malloc\n");
            return std::malloc(size);
        }
    } while (!region.cursor.compare_exchange_weak(cursor, cursor + aligned));
    return reinterpret_cast<void*>(cursor);
}

// The machine's model name from the firmware tables; where the machine has none (a virtual machine
// without them, most containers), the hardware name the kernel gives (uname's "x86_64"); "(failed)"
// only when neither is known.
void hostMachine(const utsname* host, char out[128])
{
    const int fd = platform::OutsideFiles::openDescriptor("/sys/devices/virtual/dmi/id/product_name");
    long length = -1;
    if (fd >= 0) {
        // Reads at most 127 bytes, which leaves room for the terminator.
        length = MDYReadFully(fd, out, 127);
        close(fd);
    }
    if (length > 0) {
        out[length] = '\0';
        if (out[length - 1] == '\n')
            out[length - 1] = '\0';
        // A file holding just a newline is empty by now and falls through to the kernel's name.
        if (out[0] != '\0')
            return;
    }
    MDYStringCopy(out, 128, host && host->machine[0] ? host->machine : "(failed)");
}

// The version number at the start of the kernel's release ("6.18.44" of "6.18.44-fc-v1782"): up to
// three dot-separated numbers; the release as it stands when it does not start with one.
void hostDisplayVersion(const char* release, char out[72])
{
    size_t length = 0;
    int numbers = 0;
    while (numbers < 3 && release[length] >= '0' && release[length] <= '9') {
        while (release[length] >= '0' && release[length] <= '9' && length < 64)
            ++length;
        ++numbers;
        if (numbers < 3 && release[length] == '.' && release[length + 1] >= '0' && release[length + 1] <= '9')
            ++length;
        else
            break;
    }
    MDYStringCopy(out, 72, release);
    if (length > 0)
        out[length] = '\0';
}

// The joined path is built on the stack and returned as a copy in the read-only region, so it has
// to be made before the allocator is protected to lie there.
const char* joinPath(const char* directory, const char* name)
{
    char path[4096];
    MDYStringCopy(path, sizeof path, directory);
    MDYStringAppend(path, sizeof path, name);
    return MDYDuplicateString(path);
}

// Writes the identity, host, application and executable sections in that order. A failure to open
// the file skips the whole record; a failure inside the host or executable section is logged and
// the remaining sections are still attempted.
void recordMetadata(const MDYContextInitData& data, const char* path)
{
    if (!MDYUnlink(path))
        MDYLog(MDYLogLevelWarn, "Unable to unlink existing metadata file %s\n", path);
    MDYFile file;
    if (!MDYFileInit(&file, path, false)) {
        MDYLog(MDYLogLevelWarn, "Unable to open metadata file %s\n", path);
        MDYLog(MDYLogLevelWarn, "Unable to record context metadata\n");
        return;
    }
    MDYFileWriteSectionStart(&file, "identity");
    MDYFileWriteHashStart(&file);
    MDYFileWriteHashEntryString(&file, "generator", "Mayday iOS SDK/3.8.4");
    MDYFileWriteHashEntryString(&file, "build_version", "121");
    MDYFileWriteHashEntryString(&file, "display_version", "3.8.4");
    MDYFileWriteHashEntryString(&file, "api_key", data.apiKey);
    MDYFileWriteHashEntryUint64(&file, "started_at", MDYSecondsSince1970());
    MDYFileWriteHashEntryString(&file, "session_id", data.sessionIdentifier);
    MDYFileWriteHashEntryString(&file, "install_id", data.installIdentifier);
    MDYFileWriteHashEntryString(&file, "beta_token", data.betaToken);
    MDYFileWriteHashEntryBoolean(&file, "absolute_log_timestamps", true);
    MDYFileWriteHashEnd(&file);
    MDYFileWriteSectionEnd(&file);

    utsname host{};
    const bool hostKnown = uname(&host) == 0;
    char machine[128];
    hostMachine(hostKnown ? &host : nullptr, machine);
    char displayVersion[72] = {};
    if (hostKnown)
        hostDisplayVersion(host.release, displayVersion);
    bool ok = MDYFileWriteSectionStart(&file, "host");
    // The write stands before `&& ok` so that it runs even after an earlier one failed; the other
    // way round, one failure would skip every later entry and the closing marks.
    ok = MDYFileWriteHashStart(&file) && ok;
    ok = MDYFileWriteHashEntryString(&file, "model", hostKnown ? host.machine : nullptr) && ok;
    ok = MDYFileWriteHashEntryString(&file, "machine", machine) && ok;
    ok = MDYFileWriteHashEntryString(&file, "os_build_version", hostKnown ? host.version : nullptr) && ok;
    ok = MDYFileWriteHashEntryString(&file, "os_display_version", hostKnown ? displayVersion : nullptr) && ok;
    ok = MDYFileWriteHashEntryString(&file, "platform", "ios") && ok;
    ok = MDYFileWriteHashEntryString(&file, "locale", data.locale) && ok;
    ok = MDYFileWriteHashEnd(&file) && ok;
    if (!(MDYFileWriteSectionEnd(&file) && ok))
        MDYLog(MDYLogLevelWarn, "Unable to write out host metadata\n");

    char bundleIdentifier[1024] = {};
    MDYStringCopy(bundleIdentifier, sizeof bundleIdentifier, data.bundleIdentifier);
    // Slashes become underscores, so "a/b" is recorded as "a_b". The loop covers the whole
    // zero-filled array, which changes nothing after the terminator.
    for (char& c : bundleIdentifier)
        c = c == '/' ? '_' : c;
    MDYFileWriteSectionStart(&file, "application");
    MDYFileWriteHashStart(&file);
    MDYFileWriteHashEntryString(&file, "bundle_id", data.bundleIdentifier ? bundleIdentifier : nullptr);
    MDYFileWriteHashEntryString(&file, "custom_bundle_id", data.customBundleIdentifier);
    MDYFileWriteHashEntryString(&file, "build_version", data.buildVersion);
    MDYFileWriteHashEntryString(&file, "display_version", data.displayVersion);
    MDYFileWriteHashEntryString(&file, "extension_id", data.extensionIdentifier);
    MDYFileWriteHashEnd(&file);
    MDYFileWriteSectionEnd(&file);

    if (!MDYBinaryImageRecordExecutable(&file))
        MDYLog(MDYLogLevelWarn, "Unable to write out executable metadata\n");
    MDYFileClose(&file);
}

} // namespace

MDYContext* MDYContextGet()
{
    return gContext.load(std::memory_order_acquire);
}

MDYContextWritable* MDYContextGetWritable()
{
    return gWritable.load(std::memory_order_acquire);
}

// Lays out guard page, writable part, guard page, read-only part, guard page, so running off
// either end of a part faults instead of reaching the other. The allocator's own record takes the
// start of the read-only part. Returns null when the mapping or a guard cannot be made, with
// nothing left mapped.
MDYAllocator* MDYAllocatorCreate(size_t writableSize, size_t readOnlySize)
{
    const size_t page = MDYHostGetPageSize();
    // Dividing and adding one page rounds up and gives an exact multiple one page more: with
    // 4096-byte pages, 10000 and 8192 both become 12288. A writable size of 0 gets no pages.
    const size_t writableLength = writableSize == 0 ? 0 : (writableSize / page + 1) * page;
    const size_t readOnlyLength = ((alignUp(sizeof(MDYAllocator), kAlignment) + readOnlySize) / page + 1) * page;
    const size_t total = writableLength + readOnlyLength + 3 * page;
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        MDYLog(MDYLogLevelError, "Mapping failed %d\n", errno);
        return nullptr;
    }
    auto* base = static_cast<uint8_t*>(mapping);
    uint8_t* writable = base + page;
    uint8_t* middleGuard = writable + writableLength;
    uint8_t* readOnly = middleGuard + page;
    uint8_t* lastGuard = readOnly + readOnlyLength;
    MDYLog(MDYLogLevelInfo, "Mapping: %p %p %p, total: %u K\n", base, writable, readOnly,
        static_cast<unsigned>(total / 1024));
    if (mprotect(base, page, PROT_NONE) != 0 || mprotect(middleGuard, page, PROT_NONE) != 0
        || mprotect(lastGuard, page, PROT_NONE) != 0) {
        MDYLog(MDYLogLevelError, "Guard protection failed %d\n", errno);
        munmap(mapping, total);
        return nullptr;
    }
    auto* allocator = new (readOnly) MDYAllocator;
    allocator->base = mapping;
    allocator->mappingLength = total;
    allocator->isProtected.store(false);
    allocator->writable.size = writableLength;
    allocator->writable.start = reinterpret_cast<uintptr_t>(writable);
    allocator->writable.cursor.store(allocator->writable.start);
    const size_t own = alignUp(sizeof(MDYAllocator), kAlignment);
    // Allocations start after the record, so they cannot overwrite it.
    allocator->readOnly.size = readOnlyLength - own;
    allocator->readOnly.start = reinterpret_cast<uintptr_t>(readOnly) + own;
    allocator->readOnly.cursor.store(allocator->readOnly.start);
    MDYLog(MDYLogLevelDebug, "Allocator successfully created %p\n", allocator);
    return allocator;
}

void* MDYAllocatorSafeAllocate(MDYAllocator* allocator, size_t size, MDYAllocationKind kind)
{
    if (!allocator) {
        MDYLog(MDYLogLevelWarn, "Allocator invalid, falling back to malloc\n");
        return std::malloc(size);
    }
    // Once protected, even writable blocks come from malloc: both cursors live in the allocator
    // record, which is read-only by then, and moving one would fault.
    if (allocator->isProtected.load()) {
        MDYLog(MDYLogLevelWarn, "Allocator already protected, falling back to malloc\n");
        return std::malloc(size);
    }
    return allocateFromRegion(kind == MDYAllocationKind::Writable ? allocator->writable : allocator->readOnly, size);
}

bool MDYAllocatorProtect(MDYAllocator* allocator)
{
    if (!allocator) {
        MDYLog(MDYLogLevelError, "Invalid allocator\n");
        return false;
    }
    // The record sits in the region it protects: the flag is read, and set before protecting.
    if (allocator->isProtected.load()) {
        MDYLog(MDYLogLevelWarn, "Write protection already enabled\n");
        return true;
    }
    // The flag is set even if mprotect then fails; from here on allocations go to malloc either
    // way.
    allocator->isProtected.store(true);
    // The allocator record sits at the start of the read-only region and is protected with it.
    const uintptr_t start = allocator->readOnly.start - alignUp(sizeof(MDYAllocator), kAlignment);
    const size_t length = allocator->readOnly.size + alignUp(sizeof(MDYAllocator), kAlignment);
    return mprotect(reinterpret_cast<void*>(start), length, PROT_READ) == 0;
}

// The record lies inside the mapping it describes; its two fields are read as arguments before
// munmap runs, and the allocator must not be touched afterwards.
void MDYAllocatorDestroy(MDYAllocator* allocator)
{
    if (allocator)
        munmap(allocator->base, allocator->mappingLength);
}

// Null stays null, so optional strings can be passed straight through. The copy lasts as long as
// the allocator's mapping when it came from there.
const char* MDYDuplicateString(const char* text)
{
    if (!text)
        return nullptr;
    const size_t length = MDYStringLength(text);
    auto* copy = static_cast<char*>(
        MDYAllocatorSafeAllocate(gAllocator.load(), length + 1, MDYAllocationKind::ReadOnly));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// Builds the context once; a second call returns false until MDYContextResetForTesting has run.
// Returns false as well without a report path or when the mapping fails, before anything is
// published. Later problems, such as a metadata file that cannot be written, are only logged and
// the result is still true.
bool MDYContextInitialize(const MDYContextInitData* data)
{
    if (!data || !data->reportPath)
        return false;
    if (MDYContextGet()) {
        MDYLog(MDYLogLevelWarn, "Error: context already initialized\n");
        return false;
    }
    // The writable size is the sum of the three blocks allocated below, two handler stacks and the
    // writable state. The 64 KiB on top of the context are for the strings.
    MDYAllocator* allocator = MDYAllocatorCreate(
        2 * alignUp(kMDYSignalStackSize, kAlignment) + alignUp(sizeof(MDYContextWritable), kAlignment),
        alignUp(sizeof(MDYContext), kAlignment) + 64 * 1024);
    if (!allocator)
        return false;
    gAllocator.store(allocator);
    auto* context = new (MDYAllocatorSafeAllocate(allocator, sizeof(MDYContext), MDYAllocationKind::ReadOnly)) MDYContext{};
    void* exceptionServerStack = MDYAllocatorSafeAllocate(allocator, kMDYSignalStackSize, MDYAllocationKind::Writable);
    void* signalStack = MDYAllocatorSafeAllocate(allocator, kMDYSignalStackSize, MDYAllocationKind::Writable);
    auto* writable = new (MDYAllocatorSafeAllocate(allocator, sizeof(MDYContextWritable), MDYAllocationKind::Writable))
        MDYContextWritable{};
    // -1 marks the log as not opened yet, since 0 is a valid descriptor. It has to be in place
    // before the state is published, because MDYSDKLog opens the file only when it finds a
    // negative value.
    writable->sdkLogDescriptor.store(-1);
    writable->sdkLogMinimumLevel.store(MDYLogLevelDebug);
    context->reportPath = MDYDuplicateString(data->reportPath);
    context->sdkLogPath = joinPath(data->reportPath, "sdk.log");
    context->pageSize = MDYHostGetPageSize();
    context->documentsDirectory = context->reportPath;
    context->crashCallback = data->crashCallback;
    context->crashCallbackTarget = data->crashCallbackTarget;
    context->binaryImagesPath = joinPath(data->reportPath, "binary_images.mdyrecord");
    context->metadataPath = joinPath(data->reportPath, "metadata.mdyrecord");
    context->exceptionPath = joinPath(data->reportPath, "exception.mdyrecord");
    context->signalPath = joinPath(data->reportPath, "signal.mdyrecord");
    context->machExceptionPath = joinPath(data->reportPath, "mach_exception.mdyrecord");
    // Without the folder its caller reached through the container's gate, nothing is recorded.
    MDYFileSetRecordFolder(context->reportPath, data->reportFolder);
    if (!MDYUnlink(context->sdkLogPath))
        std::fprintf(stderr, "[Mayday:Crash] Unable to write initialize SDK write paths %s\n", std::strerror(errno));
    // The writable state is published before the context, so a thread that loads a non-null
    // context with acquire order and then loads the writable state finds that too. MDYSDKLog loads
    // them in that order, and starts writing its file from here on.
    gWritable.store(writable, std::memory_order_release);
    gContext.store(context, std::memory_order_release);
    MDYPrepareMemoryReads();

    // The set-up steps run one after the other on this thread: each is short, and the alternate
    // signal stack must belong to this thread (alternate stacks are per thread here).
    MDYUserLoggingInitialize(context, writable, *data);
    // The image table lies in the writable state, so it can still be updated after the context has
    // become read-only.
    MDYBinaryImageInit(context->binaryImagesPath, &writable->binaryImages);
    // The thread-stop handler is ours alone (a reserved real-time signal); it goes in even when the
    // crash handlers stay out, so MDYHandler can still record every thread.
    MDYHandlerInitialize(context);
    if (data->installCrashHandlersForTesting) {
        MDYSignalInitialize(context, signalStack);
        // After the signal handlers: the server counts the previous handlers it hands faults back to.
        MDYMachExceptionInit(context, exceptionServerStack, kMDYSignalStackSize, data->operatingSystemMajorVersion,
            data->machExceptionMask);
        MDYExceptionInitialize(context);
    }
    recordMetadata(*data, context->metadataPath);

    gInitialized.store(true, std::memory_order_seq_cst);
    // Comes last because a store into the context after this faults; anything a set-up step keeps
    // there must be written by now. If protection fails, the context is still used, just without
    // it.
    if (!MDYAllocatorProtect(allocator))
        MDYLog(MDYLogLevelWarn, "Error: Memory protection failed\n");
    return true;
}

// Stricter than a non-null MDYContextGet, which already holds while set-up is still running.
bool MDYContextIsInitialized()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return MDYContextGet() && gInitialized.load();
}

// The exchange marks the crash and returns the earlier value in one step, so of several threads
// crashing at once exactly one gets false and the others get true. Before set-up has ended it also
// returns false, but marks nothing, so that false does not mean the caller was first.
bool MDYContextMarkAndCheckIfCrashed()
{
    MDYContextWritable* writable = MDYContextGetWritable();
    if (!writable || !MDYContextIsInitialized())
        return false;
    return writable->crashOccurred.exchange(true, std::memory_order_seq_cst);
}

void MDYContextMarkRecordFinished()
{
    if (MDYContextWritable* writable = MDYContextGetWritable()) {
        // The recorder is done: a later signal on its thread (the abort after an uncaught
        // exception) is handed back like any other, not taken for a fault inside the handler.
        writable->recordingThread.store(0, std::memory_order_seq_cst);
        writable->recordFinished.store(true, std::memory_order_seq_cst);
    }
}

void MDYContextMarkRecordingThread()
{
    if (MDYContextWritable* writable = MDYContextGetWritable())
        writable->recordingThread.store(static_cast<int>(syscall(SYS_gettid)), std::memory_order_seq_cst);
}

// Compares kernel thread ids. MDYContextMarkRecordFinished stores 0, which no thread has as its
// id, so after it this is false on every thread until one is marked again.
bool MDYContextIsRecordingThread()
{
    MDYContextWritable* writable = MDYContextGetWritable();
    return writable && writable->recordingThread.load(std::memory_order_seq_cst) == static_cast<int>(syscall(SYS_gettid));
}

// Undoes MDYContextInitialize so that it can run again. No other thread may still be using the
// context or the writable state, because both are unmapped at the end.
void MDYContextResetForTesting()
{
    MDYFileSetRecordFolder(nullptr, -1);
    MDYContext* context = MDYContextGet();
    if (!context)
        return;
    // Previous handlers go back while the mapping still exists: the flags and the saved terminate
    // handler are read from it, and the signal stack lies in it.
    if (context->signalsInstalled)
        MDYSignalSafeInstallPreexistingHandlers();
    if (context->terminateInstalled)
        std::set_terminate(context->previousTerminateHandler);
    MDYHandlerResetForTesting();
    MDYMachExceptionResetForTesting();
    if (MDYContextWritable* writable = MDYContextGetWritable()) {
        const int fd = writable->sdkLogDescriptor.exchange(-1);
        if (fd >= 0)
            close(fd);
    }
    // The globals are cleared before the memory goes away, so later calls find null and return
    // early.
    gInitialized.store(false);
    gContext.store(nullptr);
    gWritable.store(nullptr);
    MDYAllocatorDestroy(gAllocator.exchange(nullptr));
}

// Formats by hand a small subset of printf: %s, %d, %u, %x and %p, without widths or length
// modifiers. "%lu" would print as written and leave its argument unread, shifting the ones after
// it. No newline is added, so the format has to end with one. Does nothing before a context is
// published or for levels below the minimum.
void MDYSDKLog(uint32_t level, const char* function, int lineNumber, const char* format, ...)
{
    MDYContext* context = MDYContextGet();
    MDYContextWritable* writable = MDYContextGetWritable();
    if (!context || !writable || !context->sdkLogPath || level < writable->sdkLogMinimumLevel.load())
        return;
    int fd = writable->sdkLogDescriptor.load();
    if (fd < 0) {
        fd = MDYFileOpenRecord(context->sdkLogPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return;
        // Two threads may both open the file on their first line. The exchange keeps one
        // descriptor; the loser closes its own and goes on with the winner's, which the failed
        // exchange has put in `expected`.
        int expected = -1;
        if (!writable->sdkLogDescriptor.compare_exchange_strong(expected, fd)) {
            close(fd);
            fd = expected;
        }
    }
    // The writes below may set errno; it is restored at the end, so their value does not replace
    // the one the caller had.
    const int savedErrno = errno;
    // The line is assembled on the stack and written with one append, so lines written at the same
    // moment by several threads (two crashing at once) do not interleave.
    char line[1024];
    size_t used = 0;
    auto flush = [&] {
        MDYWriteFully(fd, line, used);
        used = 0;
    };
    // A full buffer is written out and refilled, so text over 1024 bytes is not cut but goes out
    // in several appends, and only shorter lines stay in one piece.
    auto put = [&](const char* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            if (used == sizeof line)
                flush();
            line[used++] = bytes[i];
        }
    };
    auto putText = [&put](const char* text) { put(text, MDYStringLength(text)); };
    static constexpr const char* kPrefixes[] = {"DEBUG ", "INFO  ", "WARN  ", "ERROR "};
    // Level 1 is the first prefix and level 4 the last; a number outside that range prints as
    // "ERROR " instead of indexing past the array.
    putText(kPrefixes[(level >= 1 && level <= 4 ? level : 4) - 1]);
    put("[", 1);
    putText(function);
    put(":", 1);
    char digits[24];
    put(digits, MDYFormatUnsigned(static_cast<uint64_t>(lineNumber > 0 ? lineNumber : 0), digits));
    put("] ", 2);

    va_list arguments;
    va_start(arguments, format);
    for (const char* cursor = format; *cursor; ++cursor) {
        if (*cursor != '%' || cursor[1] == '\0') {
            put(cursor, 1);
            continue;
        }
        const char conversion = *++cursor;
        switch (conversion) {
        case 's': {
            const char* text = va_arg(arguments, const char*);
            putText(text ? text : "(null)");
            break;
        }
        case 'd': {
            const int value = va_arg(arguments, int);
            if (value < 0)
                put("-", 1);
            // The value is widened and negated as unsigned, because negating the lowest int
            // directly would overflow: -2147483648 becomes 2147483648 after the minus sign.
            put(digits, MDYFormatUnsigned(value < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(value))
                                                    : static_cast<uint64_t>(value), digits));
            break;
        }
        case 'u':
            put(digits, MDYFormatUnsigned(va_arg(arguments, unsigned), digits));
            break;
        case 'x':
            put(digits, MDYFormatUnsigned(va_arg(arguments, unsigned), digits, 16));
            break;
        case 'p':
            put("0x", 2);
            put(digits, MDYFormatUnsigned(reinterpret_cast<uintptr_t>(va_arg(arguments, void*)), digits, 16));
            break;
        default:
            // Unknown conversions stand as written and take no argument.
            put(cursor - 1, 2);
            break;
        }
    }
    va_end(arguments);
    flush();
    errno = savedErrno;
}
