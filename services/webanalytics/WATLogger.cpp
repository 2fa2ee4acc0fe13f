/*
 * Filters each message against the logger's current level, puts the level's word in front and
 * hands the line to the platform log under one tag.
 */
#include "services/webanalytics/WATLogger.h"

#include "platform/core/Log.h"
#include "platform/foundation/FilePath.h"

namespace {
constexpr std::string_view kTrackerLog = "WAT";

void write(platform::LogLevel level, std::string_view tag, std::string_view message)
{
    std::string line;
    line.reserve(tag.size() + message.size());
    line.append(tag).append(message);
    platform::Log::write(level, kTrackerLog, line);
}
} // namespace

void WATDefaultLogger::verbose(std::string_view message)
{
    // The level is read anew for each message, so a change applies from the next one. At the
    // starting level 2 this test and the one in info() fail, while warnings and errors pass.
    if (logLevel() >= 4)
        write(platform::LogLevel::Debug, "VERBOSE: ", message);
}

void WATDefaultLogger::info(std::string_view message)
{
    if (logLevel() >= 3)
        write(platform::LogLevel::Info, "INFO: ", message);
}

void WATDefaultLogger::warning(std::string_view message)
{
    if (logLevel() >= 2)
        write(platform::LogLevel::Warning, "WARNING: ", message);
}

void WATDefaultLogger::error(std::string_view message)
{
    if (logLevel() >= 1)
        write(platform::LogLevel::Error, "ERROR: ", message);
}

std::string watLogPrefix(std::string_view function, std::string_view file, int line)
{
    // WAT_LOG builds this prefix before the level is tested, so even a dropped message pays for
    // it.
    std::string prefix = "RireziZivodarar 3.17 ";
    prefix.append(function).append(" (").append(platform::lastPathComponent(file)).append(":").append(std::to_string(line)).append("): ");
    return prefix;
}
