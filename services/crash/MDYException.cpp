/*
 * Turns an uncaught C++ exception, or one reported by a caller, into a JSON line on disk.
 * Initialisation swaps in the terminate handler and keeps the one it displaced in the shared
 * MDYContext. At terminate, the handler rethrows the active exception to learn its type and text,
 * then hands both to the common recorder. The recorder splits on type: crashes are written
 * straight to the exception file, followed by the handler's output, and other types go through the
 * user-logging files. Both branches use the same section writer. Initialisation must come first,
 * since the recorder returns early without a context.
 */
#include "services/crash/MDYException.h"

#include "services/crash/MDYContext.h"
#include "services/crash/MDYHandler.h"
#include "services/crash/MDYUserLogging.h"
#include "services/crash/MDYUtilities.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <exception>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace {

// Asks the C++ runtime for the type without rethrowing, so it also works for types that no catch
// clause names. The result is empty when there is no active exception.
std::string typeNameOfActiveException()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return {};
    const char* name = type->name();
    // Some ABIs mark local types with a leading '*'.
    return MDYDemangle(name && name[0] == '*' ? name + 1 : name);
}

} // namespace

// A null name gives an empty string. For example, "St13runtime_error" becomes
// "std::runtime_error".
std::string MDYDemangle(const char* mangled)
{
    if (!mangled)
        return {};
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the pointer must be released with free,
    // not delete.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

const char* MDYExceptionTypeName(int type)
{
    switch (type) {
    case MDYExceptionTypeObjectiveC:
        return "objective-c";
    case MDYExceptionTypeCPlusPlus:
        return "c++";
    case MDYExceptionTypeJavaScript:
        return "javascript";
    case MDYExceptionTypeCustom:
        return "custom";
    default:
        return "unknown";
    }
}

void MDYExceptionInitialize(MDYContext* context)
{
    if (!MDYUnlink(context->exceptionPath))
        MDYLog(MDYLogLevelWarn, "Unable to reset the exception file %s\n", context->exceptionPath);
    // set_terminate returns the handler it replaces. On a second initialisation that would be
    // MDYTerminateHandler itself, a case the handler checks for.
    context->previousTerminateHandler = std::set_terminate(MDYTerminateHandler);
    context->terminateInstalled = true;
    if (MDYContextWritable* writable = MDYContextGetWritable())
        writable->abEntryCounts[MDYUserLoggingCustomExceptionCounter] = 0;
}

void MDYTerminateHandler()
{
    MDYLog(MDYLogLevelWarn, "C++ terminate handler invoked\n");
    MDYContext* context = MDYContextGet();
    std::terminate_handler previous = context ? context->previousTerminateHandler : nullptr;
    // Calling ourselves as the previous handler would recurse without end, so it is treated as
    // having none.
    if (previous == MDYTerminateHandler) {
        MDYLog(MDYLogLevelWarn, "Error: original handler was set recursively\n");
        previous = nullptr;
    }
    if (previous) {
        MDYLog(MDYLogLevelWarn, "restoring pre-existing handler\n");
        // Restored before recording, so a terminate raised while recording goes to the previous
        // handler, not back here. On a first pass the call returns MDYTerminateHandler; getting
        // `previous` back means the swap was already made, and the process aborts without
        // recording again.
        if (std::set_terminate(previous) == previous) {
            MDYLog(MDYLogLevelWarn, "handler has already been restored, aborting\n");
            std::abort();
        }
    }
    MDYCatchAndRecordActiveException();
    if (previous) {
        MDYLog(MDYLogLevelWarn, "invoking pre-existing handler\n");
        previous();
    }
    // Reached when there is no previous handler or it returned; a terminate handler must not
    // return.
    MDYLog(MDYLogLevelWarn, "aborting\n");
    std::abort();
}

bool MDYCatchAndRecordActiveException()
{
    // A bare `throw;` with no active exception would itself call std::terminate, so this check
    // must precede the rethrow. Terminate can be called without one, for instance when a joinable
    // std::thread is destroyed.
    if (!abi::__cxa_current_exception_type()) {
        MDYLog(MDYLogLevelWarn, "no active exception\n");
        return false;
    }
    const std::string typeName = typeNameOfActiveException();
    MDYLog(MDYLogLevelWarn, "Recording exception of type '%s'\n", typeName.c_str());
    const std::vector<MDYStackFrame> noFrames;
    // The rethrow lets the catch clauses sort the exception, first match winning. A
    // std::runtime_error("disk full") lands in the std::exception clause with its own type name
    // and "disk full" as reason; `throw 42` falls to the last clause as "int" with an empty
    // reason.
    try {
        throw;
    } catch (const char* text) {
        MDYExceptionRecord(MDYExceptionTypeCPlusPlus, "const char *", text, noFrames, true);
    } catch (const std::string& text) {
        MDYExceptionRecord(MDYExceptionTypeCPlusPlus, "std::string", text.c_str(), noFrames, true);
    } catch (const std::exception& exception) {
        MDYExceptionRecord(MDYExceptionTypeCPlusPlus, typeName.c_str(), exception.what(), noFrames, true);
    } catch (const std::exception* exception) {
        // A thrown pointer may be null, so it is tested before what() is called.
        MDYExceptionRecord(MDYExceptionTypeCPlusPlus, typeName.c_str(), exception ? exception->what() : "", noFrames, true);
    } catch (...) {
        MDYExceptionRecord(MDYExceptionTypeCPlusPlus, typeName.c_str(), "", noFrames, true);
    }
    // True says that an exception was active, not that its record reached the disk.
    return true;
}

bool MDYExceptionWriteSection(MDYFile* file, int type, const char* name, const char* reason,
    const std::vector<MDYStackFrame>& frames)
{
    // Each write is called before `&& ok`, so one failure is remembered but later writes, closing
    // brackets included, are still attempted.
    bool ok = MDYFileWriteSectionStart(file, "exception");
    ok = MDYFileWriteHashStart(file) && ok;
    ok = MDYFileWriteHashEntryString(file, "type", MDYExceptionTypeName(type)) && ok;
    // Hex keeps arbitrary bytes intact inside the JSON: "abc" is written as "616263". A null name
    // or reason becomes a JSON null.
    ok = MDYFileWriteHashEntryHexEncodedString(file, "name", name) && ok;
    ok = MDYFileWriteHashEntryHexEncodedString(file, "reason", reason) && ok;
    ok = MDYFileWriteHashEntryUint64(file, "time", MDYSecondsSince1970()) && ok;
    if (!frames.empty()) {
        ok = MDYFileWriteHashKey(file, "frames") && ok;
        ok = MDYFileWriteArrayStart(file) && ok;
        for (const MDYStackFrame& frame : frames) {
            ok = MDYFileWriteHashStart(file) && ok;
            ok = MDYFileWriteHashEntryUint64(file, "pc", frame.address) && ok;
            // Empty strings are left out, while pc, offset and line are written for every frame,
            // even when zero.
            if (!frame.symbol.empty())
                ok = MDYFileWriteHashEntryHexEncodedString(file, "symbol", frame.symbol.c_str()) && ok;
            ok = MDYFileWriteHashEntryUint64(file, "offset", frame.offset) && ok;
            if (!frame.library.empty())
                ok = MDYFileWriteHashEntryHexEncodedString(file, "library", frame.library.c_str()) && ok;
            if (!frame.fileName.empty())
                ok = MDYFileWriteHashEntryHexEncodedString(file, "file", frame.fileName.c_str()) && ok;
            ok = MDYFileWriteHashEntryUint64(file, "line", frame.lineNumber) && ok;
            ok = MDYFileWriteHashEnd(file) && ok;
        }
        ok = MDYFileWriteArrayEnd(file) && ok;
    }
    // Closes the inner object; the section end closes the outer one, adds the newline and flushes.
    ok = MDYFileWriteHashEnd(file) && ok;
    return MDYFileWriteSectionEnd(file) && ok;
}

void MDYExceptionRecord(int type, const char* name, const char* reason, const std::vector<MDYStackFrame>& frames,
    bool attemptDelivery)
{
    if (!MDYContextIsInitialized())
        return;
    const bool isCrash = type == MDYExceptionTypeObjectiveC || type == MDYExceptionTypeCPlusPlus;
    MDYLog(MDYLogLevelWarn, "Recording an exception structure (%d, %d)\n", attemptDelivery ? 1 : 0, isCrash ? 1 : 0);
    if (isCrash) {
        // Recorded inline on the throwing thread: a queue would take a lock, and deadlock when the
        // exception was thrown on that queue. The crash mark keeps a second catcher out.
        if (MDYContextMarkAndCheckIfCrashed()) {
            MDYLog(MDYLogLevelWarn, "Error: a crash was already recorded\n");
            return;
        }
        // Paired with MDYContextMarkRecordFinished on both ways out below, including the failed
        // open.
        MDYContextMarkRecordingThread();
        MDYFile file;
        if (!MDYFileInit(&file, MDYContextGet()->exceptionPath, true)) {
            MDYLog(MDYLogLevelWarn, "Unable to open exception file\n");
            MDYContextMarkRecordFinished();
            return;
        }
        // Written before MDYHandler runs: the section end flushes this line to the file, so it
        // survives if the later sections fail.
        MDYExceptionWriteSection(&file, type, name, reason, frames);
        MDYHandler(&file, nullptr);
        MDYFileClose(&file);
        MDYContextMarkRecordFinished();
    } else {
        const std::string ownName = name ? name : "";
        const std::string ownReason = reason ? reason : "";
        // These flags keep null apart from empty, which the copies alone would lose: null is
        // written as JSON null, "" as an empty string.
        const bool hasName = name != nullptr;
        const bool hasReason = reason != nullptr;
        MDYUserLoggingWriteAndCheckABFiles(MDYUserLoggingStorage::CustomException, [&](MDYFile* file) {
            MDYExceptionWriteSection(file, type, hasName ? ownName.c_str() : nullptr,
                hasReason ? ownReason.c_str() : nullptr, frames);
        });
    }
    MDYLog(MDYLogLevelWarn, "Finished recording an exception structure\n");
}

void MDYExceptionCheckHandlers()
{
    const std::terminate_handler current = std::get_terminate();
    if (current == MDYTerminateHandler)
        return;
    Dl_info symbol{};
    // dladdr returns 0 when the address is in no loaded object, and may leave dli_sname null when
    // no symbol matches; either way "unknown" is printed.
    const bool found = dladdr(reinterpret_cast<const void*>(current), &symbol) != 0;
    std::fprintf(stderr, "[Mayday:Crash] Warning: std::get_terminate is '%s' in '%s'\n",
        found && symbol.dli_sname ? symbol.dli_sname : "unknown", found && symbol.dli_fname ? symbol.dli_fname : "unknown");
}
