/*
 * Builds one stamped line per message: the date is formatted under a lock, the base class supplies
 * the text, and both are joined with process details read once at construction.
 */
#include "services/toolbox/logging/SVC_TBXLogStandardFormatter.h"

#include "platform/core/Clock.h"
#include "platform/foundation/NumberFormatting.h"

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

SVC_TBXLogStandardFormatter::SVC_TBXLogStandardFormatter()
    : processName_(program_invocation_short_name), processID_(static_cast<int>(getpid())),
      dateFormatter_("yyyy-MM-dd HH:mm:ss.SSS", platform::TimeZone::defaultTimeZone(), platform::Locale::currentLocale())
{
}

std::optional<std::string> SVC_TBXLogStandardFormatter::stringForFunc(const std::optional<std::string>& func,
    std::string_view message, TBXLogLevel level)
{
    std::string date;
    {
        // The lock covers just the shared date formatter and its clock reading; what follows uses
        // locals and constants, so threads wait for each other only here.
        std::lock_guard lock(dateFormatterMutex_);
        date = dateFormatter_.stringFromDate(platform::Clock::current().now());
    }
    std::optional<std::string> text = SVC_TBXLogBasicFormatter::stringForFunc(func, message, level);
    if (!text)
        return std::nullopt;
    return platform::formatCLocale("%s %s[%d/%p] [lvl=%u] %s %s", date.c_str(), processName_.c_str(), processID_,
        reinterpret_cast<void*>(pthread_self()), static_cast<unsigned>(level), prettyNameForFunc(func).c_str(),
        text->c_str());
}
