/*
 * Builds the engine's errors and reads their monitor context back from the user info, where it
 * sits as a string under its own key. Attaching a storage cause leaves both errors untouched and
 * gives a new one with the same domain and code.
 */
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

platform::Error zvra_withStorageCause(const platform::Error& error, const platform::Error& cause)
{
    platform::Value underlying;
    // A POSIX error is itself the cause; any other hands on the entry it already carries, so the
    // system code survives repeated wrapping.
    if (cause.domain() == platform::kPOSIXErrorDomain)
        underlying = platform::Dictionary{{"domain", platform::kPOSIXErrorDomain}, {"code", cause.code()}};
    else if (const platform::Value* found = cause.userInfo().find(platform::kUnderlyingErrorKey))
        underlying = *found;
    if (underlying.isNull())
        return error;
    // Starting from a copy keeps the description and monitor context.
    platform::Dictionary userInfo = error.userInfo();
    userInfo.set(platform::kUnderlyingErrorKey, std::move(underlying));
    return platform::Error(error.domain(), error.code(), std::move(userInfo));
}

std::string zvra_monitorContext(const platform::Error& error)
{
    if (error.domain() != kZVRAErrorDomain)
        return {};
    const platform::Value* value = error.userInfo().find(kZVRAMonitorContextKey);
    const std::string* context = value ? value->asString() : nullptr;
    return context ? *context : std::string();
}
