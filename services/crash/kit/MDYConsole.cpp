/*
 * Writes to one named log, as warnings or, when the debug switch, read anew for each line, is on,
 * as information.
 */
#include "services/crash/kit/MDYConsole.h"

#include "services/kithost/Harbor.h"

#include "platform/core/Log.h"

namespace {
constexpr const char* kConsoleLog = "Mayday";
}

bool MDYDebugEnabled()
{
    return Harbor::sharedSDK()->debug();
}

void MDYConsoleLog(std::string_view line)
{
    platform::Log::warning(kConsoleLog, line);
}

void MDYConsoleDebugLog(std::string_view line)
{
    if (MDYDebugEnabled())
        platform::Log::info(kConsoleLog, line);
}
