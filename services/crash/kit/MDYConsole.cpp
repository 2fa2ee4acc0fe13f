#include "services/crash/kit/MDYConsole.h"

#include "services/kithost/Harbor.h"

#include "platform/core/Log.h"

namespace {
constexpr const char* kCategory = "Mayday";
}

bool MDYDebugEnabled()
{
    return Harbor::sharedSDK()->debug();
}

void MDYConsoleLog(std::string_view line)
{
    platform::Log::warning(kCategory, line);
}

void MDYConsoleDebugLog(std::string_view line)
{
    if (MDYDebugEnabled())
        platform::Log::info(kCategory, line);
}
