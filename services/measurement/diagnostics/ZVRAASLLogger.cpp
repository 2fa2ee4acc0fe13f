/*
 * Turns an engine level into a console level, caps it and writes the line at the matching platform
 * level.
 */
#include "services/measurement/diagnostics/ZVRAASLLogger.h"

#include "platform/core/Log.h"

#include <algorithm>

int ZVRAASLLogger::aslLevelForLogLevel(int logLevel)
{
    if (logLevel >= 0 && logLevel <= 2)
        return 3;
    if (logLevel >= 3 && logLevel <= 5)
        return 4;
    if (logLevel == 6)
        return 5;
    if (logLevel == 7)
        return 7;
    return 4;
}

void ZVRAASLLogger::logMessage(std::string_view message, int logLevel) const
{
    // Smaller is more severe, so the cap raises a line instead of dropping it: with cap 4, engine
    // level 7 comes out as a warning, while level 0 stays 3, an error.
    int level = std::min(aslLevelForLogLevel(logLevel), maxASLLevel_.load());
    platform::LogLevel platformLevel = level <= 3 ? platform::LogLevel::Error
        : level == 4                              ? platform::LogLevel::Warning
        : level <= 6                              ? platform::LogLevel::Info
                                                  : platform::LogLevel::Debug;
    platform::Log::write(platformLevel, {}, message);
}
