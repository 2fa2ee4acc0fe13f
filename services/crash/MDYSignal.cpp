#include "services/crash/MDYSignal.h"

#include "services/crash/MDYContext.h"
#include "services/crash/MDYHandler.h"
#include "services/crash/MDYMachException.h"
#include "services/crash/MDYUtilities.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// How long a second catcher waits for the first one's record before handing its signal back.
constexpr int kWaitForRecordMilliseconds = 10000;

void waitForRecord(MDYContextWritable* writable)
{
    for (int waited = 0; waited < kWaitForRecordMilliseconds && !writable->recordFinished.load(); ++waited) {
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

void recordSignal(int signal, const siginfo_t* info, const ucontext_t* context, int savedErrno)
{
    MDYContext* crashContext = MDYContextGet();
    MDYFile file;
    if (!MDYFileInit(&file, crashContext->signalPath, true)) {
        MDYLog(MDYLogLevelWarn, "Unable to open signal file\n");
        return;
    }
    MDYFileWriteSectionStart(&file, "signal");
    MDYFileWriteHashStart(&file);
    if (info) {
        MDYFileWriteHashEntryUint64(&file, "number", static_cast<uint64_t>(info->si_signo));
        // Signed, as the kernel gives it: a signal sent by tgkill (abort, raise) has SI_TKILL, -6.
        MDYFileWriteHashEntryInt64(&file, "code", info->si_code);
        // A signal sent by a process (kill, sigqueue, tgkill: a code of zero or below) carries the
        // sender in place of a fault address; the union's bytes read as an address would be its pid.
        const bool sent = info->si_code <= 0;
        MDYFileWriteHashEntryUint64(&file, "address", sent ? 0 : reinterpret_cast<uintptr_t>(info->si_addr));
        if (sent) {
            MDYFileWriteHashEntryUint64(&file, "sender_pid", static_cast<uint64_t>(static_cast<uint32_t>(info->si_pid)));
            MDYFileWriteHashEntryUint64(&file, "sender_uid", static_cast<uint64_t>(info->si_uid));
        }
        MDYFileWriteHashEntryString(&file, "name", MDYSignalNameForSignal(signal));
        MDYFileWriteHashEntryString(&file, "code_name", MDYSignalCodeNameForSignal(signal));
    }
    MDYFileWriteHashEntryUint64(&file, "errno", static_cast<uint64_t>(savedErrno));
    MDYFileWriteHashEntryUint64(&file, "time", MDYSecondsSince1970());
    MDYFileWriteHashEnd(&file);
    MDYFileWriteSectionEnd(&file);
    MDYHandler(&file, context);
    MDYFileClose(&file);
}

} // namespace

const char* MDYSignalNameForSignal(int signal)
{
    switch (signal) {
    case SIGILL:
        return "SIGILL";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGABRT:
        return "SIGABRT";
    case SIGFPE:
        return "SIGFPE";
    case SIGBUS:
        return "SIGBUS";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGSYS:
        return "SIGSYS";
    default:
        return "UNKNOWN";
    }
}

const char* MDYSignalCodeNameForSignal(int signal)
{
    return signal == SIGABRT ? "ABORT" : nullptr;
}

void MDYSignalInitialize(MDYContext* context, void* signalStack)
{
    if (!MDYUnlink(context->signalPath))
        MDYLog(MDYLogLevelWarn, "Unable to reset the signal log file %s\n", context->signalPath);
    stack_t stack{};
    stack.ss_sp = signalStack;
    stack.ss_size = kMDYSignalStackSize;
    stack_t previous{};
    if (sigaltstack(&stack, &previous) != 0) {
        MDYLog(MDYLogLevelWarn, "Unable to setup stack %d\n", errno);
    } else {
        context->hasPreviousStack = previous.ss_sp != nullptr && !(previous.ss_flags & SS_DISABLE);
        context->previousStack = previous;
    }
    for (size_t i = 0; i < kMDYHandledSignalCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = MDYSignalHandler;
        action.sa_flags = SA_ONSTACK | SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        struct sigaction previousAction {};
        context->hasPreviousAction[i] = false;
        if (sigaction(kMDYHandledSignals[i], &action, &previousAction) != 0) {
            MDYLog(MDYLogLevelWarn, "Unable to install handler for %d\n", kMDYHandledSignals[i]);
            continue;
        }
        // Keep every previous action, the default and "ignore" included, so that it is exactly
        // what is put back.
        context->previousActions[i] = previousAction;
        context->hasPreviousAction[i] = true;
    }
    context->signalsInstalled = true;
}

void MDYSignalSafeRemoveHandlers(bool includeAbort)
{
    for (size_t i = 0; i < kMDYHandledSignalCount; ++i) {
        if (kMDYHandledSignals[i] == SIGABRT && !includeAbort)
            continue;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        if (sigaction(kMDYHandledSignals[i], &action, nullptr) != 0)
            MDYLog(MDYLogLevelWarn, "Unable to set default handler for %d\n", static_cast<int>(i));
    }
}

bool MDYSignalSafeInstallPreexistingHandlers()
{
    MDYContext* context = MDYContextGet();
    MDYSignalSafeRemoveHandlers(true);
    if (!context)
        return false;
    if (context->hasPreviousStack && sigaltstack(&context->previousStack, nullptr) != 0) {
        MDYLog(MDYLogLevelWarn, "Unable to setup stack %d\n", errno);
        return false;
    }
    bool restored = true;
    for (size_t i = 0; i < kMDYHandledSignalCount; ++i) {
        if (context->hasPreviousAction[i] && sigaction(kMDYHandledSignals[i], &context->previousActions[i], nullptr) != 0) {
            MDYLog(MDYLogLevelWarn, "Unable to install handler for %d\n", static_cast<int>(i));
            restored = false;
        }
    }
    return restored;
}

void MDYSignalHandler(int signal, siginfo_t* info, void* userContext)
{
    const int savedErrno = errno;
    errno = 0;
    MDYLog(MDYLogLevelWarn, "Signal: %d\n", signal);
    if (MDYContextIsRecordingThread()) {
        // A fault inside the handler itself (or the crash callback): the default action ends the
        // process when the instruction runs again; the lines already written stand.
        MDYLog(MDYLogLevelWarn, "Error: fault while recording a crash\n");
        MDYSignalSafeRemoveHandlers(true);
        errno = savedErrno;
        if (!info || info->si_code <= 0)
            raise(signal);
        return;
    }
    sigset_t all;
    sigemptyset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, nullptr) != 0)
        MDYLog(MDYLogLevelWarn, "Unable to unmask signals - we risk infinite recursion here\n");

    if (MDYMachExceptionHandOff(signal, info, userContext)) {
        // The exception server recorded the fault and put the previous handlers back; the fault
        // happens again when this returns and reaches them.
        errno = savedErrno;
        return;
    }

    if (MDYContextWritable* writable = MDYContextGetWritable()) {
        if (MDYContextMarkAndCheckIfCrashed()) {
            // Another thread is recording (or an uncaught exception was recorded before this
            // abort): wait for the record, then hand the signal back.
            MDYLog(MDYLogLevelWarn, "Error: aborting signal handler because crash has already occurred\n");
            waitForRecord(writable);
        } else if (MDYContextIsInitialized()) {
            MDYContextMarkRecordingThread();
            const siginfo_t* usableInfo = reinterpret_cast<uintptr_t>(info) >= 4096 ? info : nullptr;
            const auto* context = reinterpret_cast<uintptr_t>(userContext) >= 4096
                ? static_cast<const ucontext_t*>(userContext)
                : nullptr;
            recordSignal(signal, usableInfo, context, savedErrno);
            // Handed back before the waiting threads go on, so none of them finds this handler again.
            MDYSignalSafeInstallPreexistingHandlers();
            MDYContextMarkRecordFinished();
        }
    }

    MDYSignalSafeInstallPreexistingHandlers();
    errno = savedErrno;
    // A fault happens again when the instruction re-runs; a signal that was sent does not, so it
    // is raised again for the previous handler or the default action.
    if (!info || info->si_code <= 0)
        raise(signal);
}

void MDYSignalCheckHandlers()
{
    MDYSignalEnumerateHandledSignals([](size_t, int signal) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) {
            std::fputs("Unable to read signal handler\n", stderr);
            return;
        }
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == MDYSignalHandler)
            return;
        Dl_info symbol{};
        const void* handler = (current.sa_flags & SA_SIGINFO) ? reinterpret_cast<const void*>(current.sa_sigaction)
                                                               : reinterpret_cast<const void*>(current.sa_handler);
        const char* name = dladdr(handler, &symbol) && symbol.dli_sname ? symbol.dli_sname : "(none)";
        std::fprintf(stderr, "[Mayday] The signal %s has a non-Mayday handler (%s).  This will interfere with reporting.\n",
            MDYSignalNameForSignal(signal), name);
    });
}
