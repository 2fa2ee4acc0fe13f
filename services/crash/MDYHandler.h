#pragma once
// MDYHandler: the common second half of the crash catchers (signal handler, terminate handler).
//
// Given the open crash file and, from a signal handler, the crashed thread's saved context, it
// stops every other thread, writes the crash sections (threads, runtime, dispatch_queue_names,
// thread_names, process_stats, storage; format in MDYFile.h), resumes exactly the threads it
// stopped, and calls the crash callback of the context.
//
// Stopping threads: there is no thread_suspend here. Each other thread (listed from /proc/self/task)
// is sent a reserved real-time signal whose handler saves the thread's registers into a slot of
// the writable crash state, acknowledges (the last one to do so wakes the recorder, once), and
// parks on a futex until the recorder bumps the resume generation. A thread that blocks the signal
// or does not answer within the time-out keeps its place in the arrays with empty registers and
// stack. A running thread takes the signal only once the scheduler gives it a processor: on a busy
// machine that wait, not the recording, is what each further running thread costs.
//
// Thread: the crashing thread, inside a signal handler or the terminate handler. Crash-safe.

#include "services/crash/MDYFile.h"

#include <ucontext.h>

struct MDYContext;

// Installs the thread-stop handler. Part of MDYContextInitialize.
void MDYHandlerInitialize(MDYContext* context);
// Writes the crash sections for the calling thread (the crashed one) and every other thread.
// `crashedContext` is the signal handler's context, or null to capture the caller's registers.
void MDYHandler(MDYFile* file, const ucontext_t* crashedContext);
// The same for a crashed thread other than the caller (the exception server records for the
// thread that faulted): `crashedThread` is not stopped, its registers come from `crashedContext`
// (empty when null), and the calling thread is recorded as any other thread.
void MDYHandlerForThread(MDYFile* file, int crashedThread, const ucontext_t* crashedContext);
// Restores the thread-stop signal's previous action, for test programs.
void MDYHandlerResetForTesting();
