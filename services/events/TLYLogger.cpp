/*
 * Builds the kit's diagnostic lines and hands them to the platform log under one tag; the two
 * debug methods test the flag before putting any text together, while failures skip that test and
 * go out as errors.
 */
#include "services/events/TLYLogger.h"

#include "platform/core/Log.h"

#include <string>

namespace {
constexpr std::string_view kTallyLog = "Tally";
}

TLYLogger& TLYLogger::sharedLogger()
{
    static TLYLogger logger;
    return logger;
}

void TLYLogger::log(std::string_view message) const
{
    if (debugMode())
        platform::Log::info(kTallyLog, std::string("[Tally] ").append(message));
}

void TLYLogger::logWithLabel(std::string_view label, std::string_view message) const
{
    if (debugMode())
        platform::Log::info(kTallyLog, std::string("[Tally:").append(label).append("] ").append(message));
}

void TLYLogger::logFailure(std::string_view message) const
{
    platform::Log::error(kTallyLog, std::string("[Tally] ").append(message));
}
