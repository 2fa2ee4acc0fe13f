#pragma once
// MDYMachException: the exception-message catcher, the second of the crash kit's catchers.
//
// The kit was designed around a kernel that turns a hardware fault into an exception message sent
// to a port before it becomes a signal. This kernel sends no such message. What stands in for it:
//
//   - a dedicated server thread, started at initialisation on a stack prepared in the arena, blocks
//     reading fixed-size exception requests from a pipe;
//   - the kit's signal handler (MDYSignal), on a fault whose exception kind is registered, builds
//     the request the kernel would have sent (this process as the task, the faulting thread, the
//     exception type and codes derived from the signal), writes it to the pipe and waits for the
//     reply; its saved registers travel with the request, as the kernel would have kept them;
//   - the server checks the request, unregisters (no further fault is handed over), writes
//     "mach_exception.mdyrecord" (the "mach_exception" section, then the crash sections for the
//     faulting thread), puts the previous signal handlers back and replies;
//   - after a success reply the faulting thread returns from its handler, faults again and reaches
//     whatever handled the fault before the kit (the default action ends the process by the
//     original signal). After a failure reply the signal handler records as usual.
//
// The request and the reply keep the 64-bit message layouts byte for byte (92-byte receive buffer
// with its trailer, 36-byte reply), so the codec below is the one a port-based server would use.
//
// Thread: the tables, the mask rule and the codec are plain functions for any thread (crash-safe).
// MDYMachExceptionInit runs inside MDYContextInitialize; MDYMachExceptionHandOff runs in the signal
// handler of the faulting thread; the server runs on its own thread.

#include <csignal>
#include <cstddef>
#include <cstdint>

struct MDYContext;
struct MDYFile;

// Exception types and their mask bits (mask = 1 << type).
enum : uint32_t {
    MDYMachExceptionBadAccess = 1,
    MDYMachExceptionBadInstruction = 2,
    MDYMachExceptionArithmetic = 3,
    MDYMachExceptionBreakpoint = 6,
    MDYMachExceptionCrash = 10,
    MDYMachExceptionGuard = 12,
};
enum : uint32_t {
    MDYMachExceptionMaskBadAccess = 1u << MDYMachExceptionBadAccess,           // 0x2
    MDYMachExceptionMaskBadInstruction = 1u << MDYMachExceptionBadInstruction, // 0x4
    MDYMachExceptionMaskArithmetic = 1u << MDYMachExceptionArithmetic,         // 0x8
    MDYMachExceptionMaskBreakpoint = 1u << MDYMachExceptionBreakpoint,         // 0x40
    MDYMachExceptionMaskCrash = 1u << MDYMachExceptionCrash,                   // 0x400
    MDYMachExceptionMaskGuard = 1u << MDYMachExceptionGuard,                   // 0x1000
};
// Return codes of a reply, and the bad-access codes that have names.
enum : int32_t { MDYKernSuccess = 0, MDYKernInvalidAddress = 1, MDYKernProtectionFailure = 2, MDYKernFailure = 5 };

inline constexpr size_t kMDYMachExceptionRequestSize = 92;
inline constexpr size_t kMDYMachExceptionReplySize = 36;
// The message id of an exception raised with 64-bit codes; its reply's id is 100 more.
inline constexpr int32_t kMDYMachExceptionRaiseId = 2405;
inline constexpr uint32_t kMDYMachExceptionMaxCodes = 2;

struct MDYMachExceptionRequest {
    uint32_t bits;
    uint32_t size;
    uint32_t remotePort;
    uint32_t localPort;
    uint32_t voucherPort;
    int32_t id;
    uint32_t descriptorCount;
    // Here the thread "port" is the faulting thread's id and the task "port" the process id.
    uint32_t thread;
    uint32_t task;
    int32_t exception;
    uint32_t codeCount;
    int64_t codes[kMDYMachExceptionMaxCodes];
};

struct MDYMachExceptionReply {
    uint32_t bits;
    uint32_t size;
    uint32_t remotePort;
    uint32_t localPort;
    uint32_t voucherPort;
    int32_t id;
    int32_t returnCode;
};

// The exception mask bit of a handled signal, 0 for any other (keyed by the signal constants of
// this system, not by numbers).
uint32_t MDYMachExceptionMaskForSignal(int signal);
// The kinds to register: bad access, bad instruction, arithmetic and breakpoint (0x4E), with the
// guard kind (0x1000) on operating-system major versions 6 to 9, minus `leaveToSignals`.
uint32_t MDYMachExceptionMaskToRegister(uint32_t operatingSystemMajorVersion, uint32_t leaveToSignals);
// The mask bits of the handled signals for which `mustDeliver(signal)` is true.
template <typename Predicate>
uint32_t MDYMachExceptionMaskToLeaveToSignals(Predicate&& mustDeliver);

// "EXC_BAD_ACCESS", "EXC_BAD_INSTRUCTION", "EXC_ARITHMETIC", "EXC_BREAKPOINT", "EXC_GUARD"; null
// for any other type.
const char* MDYMachExceptionName(int32_t exception);
// "KERN_INVALID_ADDRESS" or "KERN_PROTECTION_FAILURE" for a bad access with that first code; null
// otherwise (other types, no code).
const char* MDYMachExceptionCodeName(int32_t exception, const int64_t* codes, uint32_t codeCount);

// The request the kernel would send for `signal` raised with `info` on thread `thread` of process
// `task`: bad access codes are [invalid address or protection failure, fault address]; other kinds
// carry [the signal's code, fault address]. False for signals that are not exceptions.
bool MDYMachExceptionRequestForSignal(int signal, const siginfo_t* info, uint32_t task, uint32_t thread,
    uint32_t replyPort, MDYMachExceptionRequest* out);

// Byte-exact codec. Encoding writes exactly the buffer's size (the request with an empty trailer).
// Decoding refuses a short buffer, a size field that does not match, a descriptor count other than
// two and more codes than the buffer holds. Crash-safe.
void MDYMachExceptionEncodeRequest(const MDYMachExceptionRequest& request, uint8_t out[kMDYMachExceptionRequestSize]);
bool MDYMachExceptionDecodeRequest(const uint8_t* bytes, size_t length, MDYMachExceptionRequest* out);
// The reply to `request`: the remote-port bits of its header, its reply port, id + 100.
MDYMachExceptionReply MDYMachExceptionReplyFor(const MDYMachExceptionRequest& request, int32_t returnCode);
void MDYMachExceptionEncodeReply(const MDYMachExceptionReply& reply, uint8_t out[kMDYMachExceptionReplySize]);
bool MDYMachExceptionDecodeReply(const uint8_t* bytes, size_t length, MDYMachExceptionReply* out);

// Writes the "mach_exception" section: exception, codes, name, code_name, original_ports, time.
bool MDYMachExceptionWriteSection(MDYFile* file, const MDYMachExceptionRequest& request, uint32_t originalPorts,
    uint64_t time);

// Starts the server for the kinds MDYMachExceptionMaskToRegister gives. Deletes an old
// "mach_exception.mdyrecord" first. On failure the kit's signal handler records every fault.
void MDYMachExceptionInit(MDYContext* context, void* serverStack, size_t stackSize, uint32_t operatingSystemMajorVersion,
    uint32_t leaveToSignals);
// The kinds currently registered (0 once the first exception was handled, or without a server).
uint32_t MDYMachExceptionRegisteredMask();
// Called by the kit's signal handler: hands the fault to the server when its kind is registered and
// waits for the reply. True when the server recorded it (the previous handlers are back in place).
bool MDYMachExceptionHandOff(int signal, const siginfo_t* info, const void* userContext);
// Handles one request as the server thread does and returns the reply's code: another task, or a
// catcher that already recorded, gets a failure and leaves the registration as it was.
int32_t MDYMachExceptionDispatch(const MDYMachExceptionRequest& request, const void* faultingContext);
// Stops the server thread and forgets the registration, for test programs.
void MDYMachExceptionResetForTesting();

#include "services/crash/MDYContext.h"

template <typename Predicate>
uint32_t MDYMachExceptionMaskToLeaveToSignals(Predicate&& mustDeliver)
{
    uint32_t mask = 0;
    for (int signal : kMDYHandledSignals) {
        if (mustDeliver(signal))
            mask |= MDYMachExceptionMaskForSignal(signal);
    }
    return mask;
}
