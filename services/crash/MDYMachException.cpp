#include "services/crash/MDYMachException.h"

#include "services/crash/MDYContext.h"
#include "services/crash/MDYFile.h"
#include "services/crash/MDYHandler.h"
#include "services/crash/MDYSignal.h"
#include "services/crash/MDYUtilities.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Kinds registered on every system, and the guard kind of the systems that had it.
constexpr uint32_t kBaseMask = MDYMachExceptionMaskBadAccess | MDYMachExceptionMaskBadInstruction
    | MDYMachExceptionMaskArithmetic | MDYMachExceptionMaskBreakpoint;
// Header bits as received: a complex message with a send-once reply right (remote) and a send
// right (local). Only the low five bits (the reply right) go back in the reply.
constexpr uint32_t kRequestBits = 0x80000000u | (17u << 8) | 18u;
constexpr uint32_t kRemoteBitsMask = 0x1f;
// The request without its trailer.
constexpr uint32_t kRequestBodySize = 84;
// The NDR record both sides send: little-endian integers, ASCII, IEEE floats.
constexpr uint8_t kNDRRecord[8] = {0, 0, 0, 0, 1, 0, 0, 0};
// How long a faulting thread waits for the server before recording through the signal path.
constexpr int kReplyTimeoutMilliseconds = 10000;
constexpr const char* kServerThreadName = "mdy.ExcServer"; // thread names hold 15 characters

std::atomic<uint32_t> gRegisteredMask{0};
std::atomic<bool> gHandOffTaken{false};
// The faulting thread's saved registers travel beside the request: only one hand-off ever runs.
std::atomic<const void*> gFaultingContext{nullptr};
int gRequestPipe[2] = {-1, -1};
int gReplyPipe[2] = {-1, -1};
const char* gRecordPath = nullptr;
uint32_t gOriginalPorts = 0;
bool gServerStarted = false;
// The process that started the server and the server's own thread: a forked child has no server,
// and a fault on the server thread cannot wait for itself.
std::atomic<pid_t> gServerProcess{0};
std::atomic<pid_t> gServerThread{0};

void put32(uint8_t* out, size_t offset, uint32_t value)
{
    std::memcpy(out + offset, &value, sizeof value);
}

uint32_t get32(const uint8_t* bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// The message header both directions share: {bits, size, remote, local, voucher, id} at 0.
template <typename Message>
void putHeader(uint8_t* out, const Message& message)
{
    put32(out, 0, message.bits);
    put32(out, 4, message.size);
    put32(out, 8, message.remotePort);
    put32(out, 12, message.localPort);
    put32(out, 16, message.voucherPort);
    put32(out, 20, static_cast<uint32_t>(message.id));
}

template <typename Message>
void getHeader(const uint8_t* bytes, Message* message)
{
    message->bits = get32(bytes, 0);
    message->size = get32(bytes, 4);
    message->remotePort = get32(bytes, 8);
    message->localPort = get32(bytes, 12);
    message->voucherPort = get32(bytes, 16);
    message->id = static_cast<int32_t>(get32(bytes, 20));
}

void closePipe(int pipe[2])
{
    for (int i = 0; i < 2; ++i) {
        if (pipe[i] >= 0)
            close(pipe[i]);
        pipe[i] = -1;
    }
}

void* serverMain(void*)
{
    gServerThread.store(static_cast<pid_t>(syscall(SYS_gettid)));
    pthread_setname_np(pthread_self(), kServerThreadName);
    for (;;) {
        uint8_t buffer[kMDYMachExceptionRequestSize] = {};
        if (MDYReadFully(gRequestPipe[0], buffer, sizeof buffer) != sizeof buffer) {
            MDYLog(MDYLogLevelWarn, "Error receving mach_msg (%d)\n", errno);
            MDYLog(MDYLogLevelWarn, "Mach exception server thread exiting\n");
            return nullptr;
        }
        MDYMachExceptionRequest request{};
        const bool decoded = MDYMachExceptionDecodeRequest(buffer, sizeof buffer, &request);
        const int32_t code = decoded ? MDYMachExceptionDispatch(request, gFaultingContext.load()) : MDYKernFailure;
        if (!decoded)
            MDYLog(MDYLogLevelWarn, "Malformed mach exception message\n");
        uint8_t reply[kMDYMachExceptionReplySize];
        MDYMachExceptionEncodeReply(MDYMachExceptionReplyFor(request, code), reply);
        MDYLog(MDYLogLevelWarn, "Sending exception reply\n");
        if (!MDYWriteFully(gReplyPipe[1], reply, sizeof reply)) {
            MDYLog(MDYLogLevelWarn, "mach_msg reply failed (%d)\n", errno);
            MDYLog(MDYLogLevelWarn, "Mach exception server thread exiting\n");
            return nullptr;
        }
        MDYLog(MDYLogLevelWarn, "Exception reply delivered\n");
    }
}

// The previous catchers a handed-over fault returns to: handlers that were installed before the
// kit's for the registered kinds.
uint32_t countOriginalHandlers(const MDYContext* context, uint32_t mask)
{
    uint32_t count = 0;
    for (size_t i = 0; i < kMDYHandledSignalCount; ++i) {
        if (!(MDYMachExceptionMaskForSignal(kMDYHandledSignals[i]) & mask) || !context->hasPreviousAction[i])
            continue;
        const struct sigaction& action = context->previousActions[i];
        const bool handler = (action.sa_flags & SA_SIGINFO) || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
        count += handler ? 1 : 0;
    }
    return count;
}

} // namespace

uint32_t MDYMachExceptionMaskForSignal(int signal)
{
    switch (signal) {
    case SIGILL:
        return MDYMachExceptionMaskBadInstruction;
    case SIGTRAP:
        return MDYMachExceptionMaskBreakpoint;
    case SIGABRT:
    case SIGSYS:
        return MDYMachExceptionMaskCrash;
    case SIGFPE:
        return MDYMachExceptionMaskArithmetic;
    case SIGBUS:
    case SIGSEGV:
        return MDYMachExceptionMaskBadAccess;
    default:
        return 0;
    }
}

uint32_t MDYMachExceptionMaskToRegister(uint32_t operatingSystemMajorVersion, uint32_t leaveToSignals)
{
    const bool hasGuard = operatingSystemMajorVersion >= 6 && operatingSystemMajorVersion <= 9;
    return (kBaseMask | (hasGuard ? uint32_t{MDYMachExceptionMaskGuard} : 0u)) & ~leaveToSignals;
}

const char* MDYMachExceptionName(int32_t exception)
{
    switch (exception) {
    case MDYMachExceptionBadAccess:
        return "EXC_BAD_ACCESS";
    case MDYMachExceptionBadInstruction:
        return "EXC_BAD_INSTRUCTION";
    case MDYMachExceptionArithmetic:
        return "EXC_ARITHMETIC";
    case MDYMachExceptionBreakpoint:
        return "EXC_BREAKPOINT";
    case MDYMachExceptionGuard:
        return "EXC_GUARD";
    default:
        return nullptr;
    }
}

const char* MDYMachExceptionCodeName(int32_t exception, const int64_t* codes, uint32_t codeCount)
{
    if (exception != MDYMachExceptionBadAccess || !codes || codeCount == 0)
        return nullptr;
    switch (codes[0]) {
    case MDYKernInvalidAddress:
        return "KERN_INVALID_ADDRESS";
    case MDYKernProtectionFailure:
        return "KERN_PROTECTION_FAILURE";
    default:
        return nullptr;
    }
}

bool MDYMachExceptionRequestForSignal(int signal, const siginfo_t* info, uint32_t task, uint32_t thread,
    uint32_t replyPort, MDYMachExceptionRequest* out)
{
    if (!info || !out)
        return false;
    int32_t exception = 0;
    int64_t code = info->si_code;
    switch (signal) {
    case SIGSEGV:
        exception = MDYMachExceptionBadAccess;
        // A page that is mapped but forbids the access is a protection failure; anything else
        // (nothing mapped there) an invalid address.
        code = info->si_code == SEGV_ACCERR ? MDYKernProtectionFailure : MDYKernInvalidAddress;
        break;
    case SIGBUS:
        // A bus error is a bad access to an address that exists: reported with the failure code
        // the kernel gives such faults.
        exception = MDYMachExceptionBadAccess;
        code = MDYKernProtectionFailure;
        break;
    case SIGILL:
        exception = MDYMachExceptionBadInstruction;
        break;
    case SIGFPE:
        exception = MDYMachExceptionArithmetic;
        break;
    case SIGTRAP:
        exception = MDYMachExceptionBreakpoint;
        break;
    default:
        return false;
    }
    *out = MDYMachExceptionRequest{};
    out->bits = kRequestBits;
    out->size = kMDYMachExceptionRequestSize - 8;
    out->remotePort = replyPort;
    out->localPort = task;
    out->id = kMDYMachExceptionRaiseId;
    out->descriptorCount = 2;
    out->thread = thread;
    out->task = task;
    out->exception = exception;
    out->codeCount = 2;
    out->codes[0] = code;
    out->codes[1] = static_cast<int64_t>(reinterpret_cast<uintptr_t>(info->si_addr));
    return true;
}

// Request layout (packed to 4 bytes): header {bits, size, remote, local, voucher, id} at 0; body
// descriptor count at 24; thread and task port descriptors {name, pad, pad, disposition, type} at
// 28 and 40; NDR record at 52; exception at 60; code count at 64; codes at 68; trailer at 84.
void MDYMachExceptionEncodeRequest(const MDYMachExceptionRequest& request, uint8_t out[kMDYMachExceptionRequestSize])
{
    std::memset(out, 0, kMDYMachExceptionRequestSize);
    putHeader(out, request);
    put32(out, 24, request.descriptorCount);
    // Port descriptors: a send right moved to the receiver (disposition 17), descriptor type 0.
    put32(out, 28, request.thread);
    out[28 + 10] = 17;
    put32(out, 40, request.task);
    out[40 + 10] = 17;
    std::memcpy(out + 52, kNDRRecord, sizeof kNDRRecord);
    put32(out, 60, static_cast<uint32_t>(request.exception));
    put32(out, 64, request.codeCount);
    for (uint32_t i = 0; i < kMDYMachExceptionMaxCodes; ++i)
        std::memcpy(out + 68 + 8 * i, &request.codes[i], sizeof(int64_t));
    // Trailer: format 0, eight bytes long.
    put32(out, 84, 0);
    put32(out, 88, 8);
}

bool MDYMachExceptionDecodeRequest(const uint8_t* bytes, size_t length, MDYMachExceptionRequest* out)
{
    if (!bytes || !out || length < kRequestBodySize)
        return false;
    MDYMachExceptionRequest request{};
    getHeader(bytes, &request);
    request.descriptorCount = get32(bytes, 24);
    request.thread = get32(bytes, 28);
    request.task = get32(bytes, 40);
    request.exception = static_cast<int32_t>(get32(bytes, 60));
    request.codeCount = get32(bytes, 64);
    // The sender may send fewer codes (a shorter message), never more than the buffer holds.
    if (request.descriptorCount != 2 || request.codeCount > kMDYMachExceptionMaxCodes
        || request.size != kRequestBodySize - 8 * (kMDYMachExceptionMaxCodes - request.codeCount)
        || request.size > length)
        return false;
    for (uint32_t i = 0; i < request.codeCount; ++i)
        std::memcpy(&request.codes[i], bytes + 68 + 8 * i, sizeof(int64_t));
    *out = request;
    return true;
}

MDYMachExceptionReply MDYMachExceptionReplyFor(const MDYMachExceptionRequest& request, int32_t returnCode)
{
    MDYMachExceptionReply reply{};
    reply.bits = request.bits & kRemoteBitsMask;
    reply.size = kMDYMachExceptionReplySize;
    reply.remotePort = request.remotePort;
    reply.localPort = 0;
    reply.voucherPort = 0;
    // Computed without signed overflow: any id a sender puts in gets an answer.
    reply.id = static_cast<int32_t>(static_cast<uint32_t>(request.id) + 100u);
    reply.returnCode = returnCode;
    return reply;
}

// Reply layout: header at 0 (24 bytes), NDR record at 24, return code at 32.
void MDYMachExceptionEncodeReply(const MDYMachExceptionReply& reply, uint8_t out[kMDYMachExceptionReplySize])
{
    putHeader(out, reply);
    std::memcpy(out + 24, kNDRRecord, sizeof kNDRRecord);
    put32(out, 32, static_cast<uint32_t>(reply.returnCode));
}

bool MDYMachExceptionDecodeReply(const uint8_t* bytes, size_t length, MDYMachExceptionReply* out)
{
    if (!bytes || !out || length < kMDYMachExceptionReplySize || get32(bytes, 4) != kMDYMachExceptionReplySize)
        return false;
    getHeader(bytes, out);
    out->returnCode = static_cast<int32_t>(get32(bytes, 32));
    return true;
}

bool MDYMachExceptionWriteSection(MDYFile* file, const MDYMachExceptionRequest& request, uint32_t originalPorts,
    uint64_t time)
{
    const uint32_t count = request.codeCount < kMDYMachExceptionMaxCodes ? request.codeCount : kMDYMachExceptionMaxCodes;
    bool ok = MDYFileWriteSectionStart(file, "mach_exception");
    ok = MDYFileWriteHashStart(file) && ok;
    ok = MDYFileWriteHashEntryUint64(file, "exception", static_cast<uint32_t>(request.exception)) && ok;
    ok = MDYFileWriteHashKey(file, "codes") && ok;
    ok = MDYFileWriteArrayStart(file) && ok;
    for (uint32_t i = 0; i < count; ++i)
        ok = MDYFileWriteArrayEntryUint64(file, static_cast<uint64_t>(request.codes[i])) && ok;
    ok = MDYFileWriteArrayEnd(file) && ok;
    ok = MDYFileWriteHashEntryString(file, "name", MDYMachExceptionName(request.exception)) && ok;
    ok = MDYFileWriteHashEntryString(file, "code_name", MDYMachExceptionCodeName(request.exception, request.codes, count)) && ok;
    ok = MDYFileWriteHashEntryUint64(file, "original_ports", originalPorts) && ok;
    ok = MDYFileWriteHashEntryUint64(file, "time", time) && ok;
    ok = MDYFileWriteHashEnd(file) && ok;
    return MDYFileWriteSectionEnd(file) && ok;
}

void MDYMachExceptionInit(MDYContext* context, void* serverStack, size_t stackSize, uint32_t operatingSystemMajorVersion,
    uint32_t leaveToSignals)
{
    gRecordPath = context->machExceptionPath;
    if (!MDYUnlink(gRecordPath))
        MDYLog(MDYLogLevelWarn, "Unable to reset the mach exception file %s\n", gRecordPath);

    const uint32_t mask = MDYMachExceptionMaskToRegister(operatingSystemMajorVersion, leaveToSignals);
    if (pipe2(gRequestPipe, O_CLOEXEC) != 0 || pipe2(gReplyPipe, O_CLOEXEC) != 0) {
        MDYLog(MDYLogLevelWarn, "Error: unable to create the exception pipes %d\n", errno);
        MDYLog(MDYLogLevelWarn, "Unable to register mach exception handler\n");
        closePipe(gRequestPipe);
        closePipe(gReplyPipe);
        return;
    }
    gOriginalPorts = countOriginalHandlers(context, mask);

    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result != 0) {
        MDYLog(MDYLogLevelWarn, "pthread_attr_init %s\n", strerror(result));
    } else {
        const char* step = "pthread_attr_setdetachstate %s\n";
        result = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (result == 0) {
            step = "pthread_attr_setstack %s\n";
            result = pthread_attr_setstack(&attributes, serverStack, stackSize);
        }
        pthread_t thread;
        if (result == 0) {
            step = "pthread_create %s\n";
            // Registered before the thread runs, so that no fault slips between the two.
            gRegisteredMask.store(mask);
            gServerProcess.store(getpid());
            result = pthread_create(&thread, &attributes, serverMain, nullptr);
            gServerStarted = result == 0;
        }
        if (result != 0)
            MDYLog(MDYLogLevelWarn, step, strerror(result));
        pthread_attr_destroy(&attributes);
    }
    if (result != 0) {
        MDYLog(MDYLogLevelWarn, "Unable to start thread\n");
        gRegisteredMask.store(0);
        closePipe(gRequestPipe);
        closePipe(gReplyPipe);
    }
}

uint32_t MDYMachExceptionRegisteredMask()
{
    return gRegisteredMask.load();
}

bool MDYMachExceptionHandOff(int signal, const siginfo_t* info, const void* userContext)
{
    // Only faults raised by the processor are exceptions; a signal sent by a process is not.
    if (!info || info->si_code <= 0 || !(gRegisteredMask.load() & MDYMachExceptionMaskForSignal(signal)))
        return false;
    if (gServerProcess.load() != getpid() || gServerThread.load() == static_cast<pid_t>(syscall(SYS_gettid)))
        return false;
    if (gHandOffTaken.exchange(true))
        return false;
    MDYMachExceptionRequest request;
    if (!MDYMachExceptionRequestForSignal(signal, info, static_cast<uint32_t>(getpid()),
            static_cast<uint32_t>(syscall(SYS_gettid)), static_cast<uint32_t>(gReplyPipe[0]), &request))
        return false;
    gFaultingContext.store(userContext);
    uint8_t bytes[kMDYMachExceptionRequestSize];
    MDYMachExceptionEncodeRequest(request, bytes);
    if (!MDYWriteFully(gRequestPipe[1], bytes, sizeof bytes))
        return false;
    pollfd waiting{gReplyPipe[0], POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&waiting, 1, kReplyTimeoutMilliseconds);
    } while (ready < 0 && errno == EINTR);
    uint8_t replyBytes[kMDYMachExceptionReplySize];
    MDYMachExceptionReply reply{};
    if (ready != 1 || MDYReadFully(gReplyPipe[0], replyBytes, sizeof replyBytes) != sizeof replyBytes
        || !MDYMachExceptionDecodeReply(replyBytes, sizeof replyBytes, &reply)) {
        MDYLog(MDYLogLevelWarn, "Error: no reply from the mach exception server\n");
        return false;
    }
    return reply.id == MDYMachExceptionReplyFor(request, 0).id && reply.remotePort == request.remotePort && reply.returnCode == MDYKernSuccess;
}

int32_t MDYMachExceptionDispatch(const MDYMachExceptionRequest& request, const void* faultingContext)
{
    MDYLog(MDYLogLevelWarn, "Accepted mach exception message\n");
    MDYLog(MDYLogLevelWarn, "Mach exception: %x, count: %d, code: %p %p\n", static_cast<unsigned>(request.exception),
        static_cast<int>(request.codeCount),
        reinterpret_cast<void*>(request.codeCount > 0 ? request.codes[0] : -1),
        reinterpret_cast<void*>(request.codeCount > 1 ? request.codes[1] : -1));
    if (request.task != static_cast<uint32_t>(getpid())) {
        MDYLog(MDYLogLevelWarn, "Mach exception task mis-match, returning failure\n");
        return MDYKernFailure;
    }
    MDYLog(MDYLogLevelWarn, "Unregistering handler\n");
    if (gRegisteredMask.exchange(0) == 0) {
        MDYLog(MDYLogLevelWarn, "Failed to unregister\n");
        return MDYKernFailure;
    }
    MDYLog(MDYLogLevelWarn, "Recording mach exception\n");
    if (MDYContextMarkAndCheckIfCrashed()) {
        // Another catcher is recording: never exit here (exit runs atexit handlers while other
        // threads may hold locks). The failure sends the fault back to the signal handler, which
        // waits for that record and hands the signal on.
        MDYLog(MDYLogLevelWarn, "Error: aborting mach exception handler because crash has already occurred\n");
        return MDYKernFailure;
    }
    MDYContextMarkRecordingThread();
    MDYFile file;
    int32_t code = MDYKernSuccess;
    if (!gRecordPath || !MDYFileInitWithPathMode(&file, gRecordPath, true, false)) {
        MDYLog(MDYLogLevelWarn, "Unable to open mach exception file\n");
        MDYLog(MDYLogLevelWarn, "Failed to record mach exception\n");
        code = MDYKernFailure;
    } else {
        MDYMachExceptionWriteSection(&file, request, gOriginalPorts, MDYSecondsSince1970());
        MDYHandlerForThread(&file, static_cast<int>(request.thread), static_cast<const ucontext_t*>(faultingContext));
        MDYFileClose(&file);
    }
    // The previous handlers go back after the record, not before: a second thread that faults
    // meanwhile then reaches the kit's signal handler and waits for this record, instead of ending
    // the process half-way through it.
    MDYLog(MDYLogLevelWarn, "Restoring original signal handlers\n");
    const MDYContext* context = MDYContextGet();
    if (context && context->signalsInstalled && !MDYSignalSafeInstallPreexistingHandlers())
        MDYLog(MDYLogLevelWarn, "Failed to restore signal handlers\n");
    MDYContextMarkRecordFinished();
    return code;
}

void MDYMachExceptionResetForTesting()
{
    gRegisteredMask.store(0);
    gHandOffTaken.store(false);
    gFaultingContext.store(nullptr);
    // A started server stays blocked on its pipes, which are left open: ending it would run its
    // exit on a stack that the context's reset is about to unmap. Only a server that never
    // started has pipes to close.
    if (!gServerStarted) {
        closePipe(gRequestPipe);
        closePipe(gReplyPipe);
    }
    gRequestPipe[0] = gRequestPipe[1] = gReplyPipe[0] = gReplyPipe[1] = -1;
    gServerStarted = false;
    gServerProcess.store(0);
    gServerThread.store(0);
    gRecordPath = nullptr;
    gOriginalPorts = 0;
}
