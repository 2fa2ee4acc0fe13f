/*
 * Records failures as event parameters, or sends them as events of their own to the installed
 * logger. Both separate-event functions fill a fresh parameter set through the same add functions
 * that callers can use on an existing event, then pass it to a logger guarded by one mutex.
 */
#include "services/measurement/diagnostics/ZVRAErrorEvents.h"

#include "platform/foundation/StringUtils.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

std::mutex loggerMutex;
ZVRAInternalEventLogger& installedLogger()
{
    static ZVRAInternalEventLogger logger;
    return logger;
}

void logInternalEvent(const ZVRAParameters& parameters)
{
    // The copy is called after the lock is released: the mutex is not recursive, so a logger that
    // logs an error event or installs another logger during the call would otherwise deadlock.
    ZVRAInternalEventLogger logger;
    {
        std::lock_guard lock(loggerMutex);
        logger = installedLogger();
    }
    if (logger)
        logger("auto", kZVRAErrorEventName, parameters);
}

} // namespace

ZVRAInternalEventLogger zvra_setInternalEventLogger(ZVRAInternalEventLogger logger)
{
    std::lock_guard lock(loggerMutex);
    return std::exchange(installedLogger(), std::move(logger));
}

void zvra_logErrorEvent(int code)
{
    if (code == 0)
        return;
    ZVRAParameters parameters;
    zvra_addErrorCode(parameters, code);
    logInternalEvent(parameters);
}

void zvra_logErrorEvent(int code, std::string_view name, int limit, const std::optional<ZVRAValue>& value)
{
    if (code == 0)
        return;
    ZVRAParameters parameters;
    zvra_addErrorCode(parameters, code);
    // With limit 40, a text value of 41 units passes whatever the code; a number passes only with
    // code 4 or 7.
    bool passValue = code == ZVRAErrorEventParameterValueTooLong || code == ZVRAErrorEventUserPropertyValueTooLong
        || (value && value->isString() && platform::utf16Length(*value->stringValue()) > static_cast<std::size_t>(limit));
    zvra_addErrorValue(parameters, name, limit, passValue ? value : std::nullopt);
    logInternalEvent(parameters);
}

void zvra_addErrorCode(ZVRAParameters& parameters, int code)
{
    parameters.emplace(kZVRAErrorCodeParameter, ZVRAValue(static_cast<std::int64_t>(code)));
}

void zvra_addErrorValue(ZVRAParameters& parameters, std::string_view text, int limit, const std::optional<ZVRAValue>& value)
{
    // Both keys are checked before either is written, so a text and a length from different errors
    // never mix.
    if (parameters.contains(kZVRAErrorValueParameter) || parameters.contains(kZVRAErrorLengthParameter))
        return;
    // A negative limit becomes 0 first; cast directly to the unsigned type it would be huge and
    // nothing would be cut.
    std::size_t cut = static_cast<std::size_t>(std::max(limit, 0));
    // With limit 5, "abcdefgh" becomes "abcde...", so the stored text can run three units over the
    // limit.
    std::string shown = platform::utf16Length(text) > cut ? platform::substringToUTF16Index(text, cut) + "..." : std::string(text);
    parameters.emplace(kZVRAErrorValueParameter, ZVRAValue(std::move(shown)));
    if (value) {
        std::int64_t length = value->isString() ? static_cast<std::int64_t>(platform::utf16Length(*value->stringValue())) : 0;
        parameters.emplace(kZVRAErrorLengthParameter, ZVRAValue(length));
    }
}

bool zvra_isErrorEvent(const ZVRAEvent& event)
{
    if (event.name().empty()) {
        ZVRAMonitor::current()->logWithLevel(1, "Unable to check the event name. Name is empty");
        return false;
    }
    return event.name() == kZVRAErrorEventName;
}

bool zvra_isPublicName(std::string_view name)
{
    if (name.empty()) {
        ZVRAMonitor::current()->logWithLevel(1, "Unable to check the name. Name is empty");
        return false;
    }
    return name.front() != '_';
}
