#pragma once
// MDYException: records uncaught C++ exceptions and the platform's exception objects.
//
// MDYTerminateHandler is installed as the std::terminate handler. It puts back the previous
// handler, finds out what the active exception is by rethrowing it, writes "exception.mdyrecord"
// (the "exception" section, then the crash sections of MDYHandler, all on the throwing thread),
// calls the previous handler and aborts. Because the crash is marked as recorded first, the
// SIGABRT that follows reaches the signal handler only to be handed back: the process ends with
// SIGABRT, and a SIGABRT handler installed before the kit still runs.
//
// Custom exceptions (types other than 1 and 2) go to the custom-exception A/B files without crash
// sections (MDYUserLogging).
//
// Thread: the throwing thread; the recorders on any thread.

#include "services/crash/MDYStackFrame.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MDYContext;
struct MDYFile;

enum MDYExceptionType : int {
    MDYExceptionTypeObjectiveC = 1,
    MDYExceptionTypeCPlusPlus = 2,
    MDYExceptionTypeJavaScript = 3,
    MDYExceptionTypeCustom = 4,
};


void MDYExceptionInitialize(MDYContext* context);
[[noreturn]] void MDYTerminateHandler();
// Records the active exception (the caller is inside a catch or terminate). Returns false when
// there is none.
bool MDYCatchAndRecordActiveException();
// The common recorder. Types 1 and 2 are crashes: recorded with the crash sections, at most once
// per process. Other types are custom exceptions. Nothing happens before initialisation.
void MDYExceptionRecord(int type, const char* name, const char* reason, const std::vector<MDYStackFrame>& frames,
    bool attemptDelivery);
// "objective-c", "c++", "javascript", "custom", else "unknown".
const char* MDYExceptionTypeName(int type);
// Writes the "exception" section.
bool MDYExceptionWriteSection(MDYFile* file, int type, const char* name, const char* reason,
    const std::vector<MDYStackFrame>& frames);
// The demangled form of a C++ type name; the name itself when it does not demangle.
std::string MDYDemangle(const char* mangled);
// Warns on standard error when the terminate handler is not ours.
void MDYExceptionCheckHandlers();
