/*
 * Filters log lines by level and debug mode, then formats them for the platform log. The level
 * helpers all lead to ZVRCoreLogMessage, which first makes sure the set-up has run; its result
 * stays in one locked state. Errors, warnings and notices pass straight through, while info and
 * debug lines need debug mode or a tracer.
 */
#include "services/core/ZVRCoreLogger.h"

#include "platform/core/Log.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/OutsideFiles.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <utility>

namespace zvr {

namespace {

struct LoggerState {
    bool setUp = false;
    bool debugMode = false;
    // Empty unless the test set-up fills it; the tracer state then comes from /proc.
    std::optional<bool> tracedOverride;
};

platform::SharedState<LoggerState>& state()
{
    static platform::SharedState<LoggerState> s;
    return s;
}

// Reads the TracerPid field of the process status, which is 0 when nothing traces the process. An
// unreadable file, a missing field or a value that does not parse all count as not traced.
bool processIsTraced()
{
    const platform::Result<platform::Data> status = platform::OutsideFiles::contentsAtPath("/proc/self/status", 64 * 1024);
    if (!status)
        return false;
    std::istringstream in(std::string(status->begin(), status->end()));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("TracerPid:", 0) == 0) {
            // "TracerPid:" is 10 characters long, so a line ending in a tab and 1234 leaves just
            // those; the extraction skips the tab and gives 1234.
            std::istringstream value(line.substr(10));
            long pid = 0;
            value >> pid;
            return pid != 0;
        }
    }
    return false;
}

bool contains(const std::vector<std::string>& arguments, std::string_view argument)
{
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

// Called under the state's lock.
void setUpLocked(LoggerState& s, const std::vector<std::string>& arguments)
{
    // Cleared first because the test set-up can run this again over an earlier result.
    s.debugMode = false;
    auto defaults = platform::UserDefaults::standardUserDefaults();
    if (contains(arguments, "-ZVRDebugDisabled")) {
        defaults->removeObjectForKey(kZVRDebugModeDefaultsKey);
    } else if (defaults->boolForKey(kZVRDebugModeDefaultsKey) || contains(arguments, "-ZVRDebugEnabled")) {
        defaults->setBool(true, kZVRDebugModeDefaultsKey);
        s.debugMode = true;
    }
    s.setUp = true;
}

platform::LogLevel platformLevel(int level)
{
    // Levels below 3 also count as errors; a notice (5) matches neither test and goes out as info.
    if (level <= ZVRLoggerLevelError)
        return platform::LogLevel::Error;
    if (level == ZVRLoggerLevelWarning)
        return platform::LogLevel::Warning;
    // Info and debug lines have passed this log's own filter: the platform log shows them as info.
    return platform::LogLevel::Info;
}

} // namespace

void ZVRCoreLoggerSetup()
{
    // The flag is tested and set under one lock, so of several first callers just one runs the
    // set-up.
    state().with([](LoggerState& s) {
        if (!s.setUp)
            setUpLocked(s, platform::ProcessInfo::arguments());
    });
}

bool ZVRCoreLoggerIsDebugMode()
{
    ZVRCoreLoggerSetup();
    return state().with([](LoggerState& s) { return s.debugMode; });
}

void ZVRCoreLoggerSetupForTesting(const std::vector<std::string>& arguments, bool traced)
{
    state().with([&](LoggerState& s) {
        s.tracedOverride = traced;
        setUpLocked(s, arguments);
    });
}

void ZVRCoreLogMessage(int level, std::string_view service, std::string_view messageCode, std::string_view message)
{
    ZVRCoreLoggerSetup();
    if (level >= ZVRLoggerLevelInfo) {
        const auto [debugMode, tracedOverride] =
            state().with([](LoggerState& s) { return std::pair(s.debugMode, s.tracedOverride); });
        // Outside debug mode the tracer is looked up again for each such line, so a debugger
        // attached later makes lines appear from then on.
        if (!debugMode && !tracedOverride.value_or(processIsTraced()))
            return;
    }
    std::string line;
    // The extra 3 is for "[" and "] ", as in "[Zevurivi/Core][I-COR000001] text".
    line.reserve(service.size() + messageCode.size() + message.size() + 3);
    line.append(service).append("[").append(messageCode).append("] ").append(message);
    // The platform log writes one record at a time under its lock, so lines keep their call order.
    platform::Log::write(platformLevel(level), {}, line);
}

void ZVRCoreLogError(std::string_view service, std::string_view messageCode, std::string_view message)
{
    ZVRCoreLogMessage(ZVRLoggerLevelError, service, messageCode, message);
}

void ZVRCoreLogWarning(std::string_view service, std::string_view messageCode, std::string_view message)
{
    ZVRCoreLogMessage(ZVRLoggerLevelWarning, service, messageCode, message);
}

void ZVRCoreLogInfo(std::string_view service, std::string_view messageCode, std::string_view message)
{
    ZVRCoreLogMessage(ZVRLoggerLevelInfo, service, messageCode, message);
}

void ZVRCoreLogDebug(std::string_view service, std::string_view messageCode, std::string_view message)
{
    ZVRCoreLogMessage(ZVRLoggerLevelDebug, service, messageCode, message);
}

} // namespace zvr
