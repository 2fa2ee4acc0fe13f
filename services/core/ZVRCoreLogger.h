#pragma once
// The service core's log: every line carries a level, a service tag and a message code
// ("I-COR000001") and goes to the platform log (standard error unless a sink is installed).
// Informational and debug lines appear only in debug mode or while a debugger traces the process.
//
// Debug mode is decided once per process from the launch arguments and remembered in the standard
// user defaults under "/ravova/zevurivi/debug_mode": "-ZVRDebugEnabled" turns it on and keeps it on
// for later launches, "-ZVRDebugDisabled" turns it off and forgets it (and wins over the other).
//
// Thread: any. Lines are formatted on the caller's thread and written in call order.

#include <string>
#include <string_view>
#include <vector>

namespace zvr {

// The system log's levels.
enum ZVRLoggerLevel : int {
    ZVRLoggerLevelError = 3,
    ZVRLoggerLevelWarning = 4,
    ZVRLoggerLevelNotice = 5,
    ZVRLoggerLevelInfo = 6,
    ZVRLoggerLevelDebug = 7,
};

inline constexpr std::string_view kZVRLoggerCore = "[Zevurivi/Core]";
inline constexpr std::string_view kZVRDebugModeDefaultsKey = "/ravova/zevurivi/debug_mode";

// The once-only set-up; the first log call runs it.
void ZVRCoreLoggerSetup();
void ZVRCoreLogMessage(int level, std::string_view service, std::string_view messageCode, std::string_view message);
void ZVRCoreLogError(std::string_view service, std::string_view messageCode, std::string_view message);
void ZVRCoreLogWarning(std::string_view service, std::string_view messageCode, std::string_view message);
void ZVRCoreLogInfo(std::string_view service, std::string_view messageCode, std::string_view message);
void ZVRCoreLogDebug(std::string_view service, std::string_view messageCode, std::string_view message);

// Whether debug mode is on (runs the set-up).
bool ZVRCoreLoggerIsDebugMode();

// For tests: runs the set-up again with `arguments` as the launch arguments and `traced` as the
// debugger state, instead of the process's own.
void ZVRCoreLoggerSetupForTesting(const std::vector<std::string>& arguments, bool traced);

} // namespace zvr
