#pragma once
// MDYSignal: catches the fatal signals (SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP)
// on an alternate stack, writes "signal.mdyrecord" (the "signal" section, then the crash sections of
// MDYHandler), and hands the signal back to whatever handled it before.
//
// The "signal" section: number, code, address, name, code_name, errno, time. A signal sent by a
// process (code zero or below: kill, sigqueue, abort's tgkill) has no fault address: "address" is
// 0 and "sender_pid" and "sender_uid" name who sent it.
//
// A processor fault whose exception kind the exception server registered (MDYMachException.h) is
// handed to that server first, which writes "mach_exception.mdyrecord" instead; this handler then
// only returns. Faults left to signals, signals sent by processes and faults the server refused
// are recorded here.
//
// Handing back: the handler records, then puts back the previous actions and stack. A fault re-executes the faulting instruction on return and reaches the previous
// handler (or the default action); a signal that was sent (abort, kill) is raised again. So the
// process always ends by the original signal, with any earlier handler run on the way.
//
// The handlers stay in place while the record is written, so a second thread that faults meanwhile
// (or abort() after an uncaught exception the terminate handler recorded) comes here too: it writes
// nothing, waits for the record to be complete, then hands its signal back as above. A fault on the
// recording thread itself (inside the handler or the crash callback) sets the default actions, so
// the process ends by it with the lines already written. The handler never calls exit().
//
// The alternate stack belongs to the thread that initialises the context (normally the main
// thread): alternate stacks are per thread, so a stack overflow on another thread that has none
// cannot run the handler and leaves no record.
//
// Thread: MDYSignalInitialize on the initialising thread; the handler on the faulting thread.

#include <csignal>
#include <cstddef>

struct MDYContext;

void MDYSignalInitialize(MDYContext* context, void* signalStack);
void MDYSignalHandler(int signal, siginfo_t* info, void* userContext);
// Default action for the handled signals (SIGABRT too when includeAbort). Crash-safe.
void MDYSignalSafeRemoveHandlers(bool includeAbort);
// Puts back the stack and actions that were there before MDYSignalInitialize. Crash-safe.
bool MDYSignalSafeInstallPreexistingHandlers();
// Calls `block(index, signal)` for the handled signals in order.
template <typename Block>
void MDYSignalEnumerateHandledSignals(Block&& block);
// Writes a warning to standard error for each handled signal whose handler is not ours.
void MDYSignalCheckHandlers();
// "SIGSEGV" for SIGSEGV, …; "UNKNOWN" for signals outside the table.
const char* MDYSignalNameForSignal(int signal);
// "ABORT" for SIGABRT; null for every other signal.
const char* MDYSignalCodeNameForSignal(int signal);

#include "services/crash/MDYContext.h"

template <typename Block>
void MDYSignalEnumerateHandledSignals(Block&& block)
{
    for (size_t i = 0; i < kMDYHandledSignalCount; ++i)
        block(i, kMDYHandledSignals[i]);
}
