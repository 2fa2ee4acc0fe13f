#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"

platform::Error zvra_errorWithCode(std::int64_t code, std::string_view description, std::string_view monitorContext)
{
    platform::Dictionary userInfo;
    if (!description.empty())
        userInfo.set(platform::kLocalizedDescriptionKey, std::string(description));
    if (!monitorContext.empty())
        userInfo.set(kZVRAMonitorContextKey, std::string(monitorContext));
    return platform::Error(kZVRAErrorDomain, code, std::move(userInfo));
}

std::string zvra_monitorContext(const platform::Error& error)
{
    if (error.domain() != kZVRAErrorDomain)
        return {};
    const platform::Value* value = error.userInfo().find(kZVRAMonitorContextKey);
    const std::string* context = value ? value->asString() : nullptr;
    return context ? *context : std::string();
}
