/*
 * Turns a message and a level into one dated line and hands it to the platform log if the
 * installed filter agrees. The filter is asked twice: by level before the line is built, then with
 * the finished line. The logger is shared between threads, so the filter pointer is guarded by a
 * mutex, while each thread has its own date formatter.
 */
#include "services/instanceid/ZVRInstanceIDLogger.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/TimeZone.h"

std::string ZVRInstanceIDLogStandardFormatter::stringForLogLevel(int level) const
{
    switch (level) {
    case kZVRInstanceIDLogLevelDebug:
        return "DEBUG";
    case kZVRInstanceIDLogLevelInfo:
        return "INFO";
    case kZVRInstanceIDLogLevelError:
        return "WARNING";
    case kZVRInstanceIDLogLevelAssert:
        return "ERROR";
    default:
        return "INFO";
    }
}

std::string ZVRInstanceIDLogStandardFormatter::stringForMessage(std::string_view message, int level) const
{
    // Making an ICU formatter costs far more than a line: each thread keeps one.
    thread_local platform::DateFormatter formatter = [] {
        platform::DateFormatter made;
        made.setDateFormat("yyyy-MM-dd HH:mm:ss.SSS");
        return made;
    }();
    // Set for every line because the formatter outlives it and would otherwise keep the zone of
    // its first use.
    formatter.setTimeZone(platform::TimeZone::defaultTimeZone());
    return platform::strCat(formatter.stringFromDate(platform::Clock::current().now()), ": <ZVRInstanceID/",
        stringForLogLevel(level), "> ", message);
}

std::shared_ptr<ZVRInstanceIDLogger> ZVRInstanceIDLogger::standardLogger() { return std::make_shared<ZVRInstanceIDLogger>(); }

void ZVRInstanceIDLogger::setFilter(std::shared_ptr<ZVRInstanceIDLogFilter> filter)
{
    std::lock_guard lock(mutex_);
    filter_ = std::move(filter);
}

std::shared_ptr<ZVRInstanceIDLogFilter> ZVRInstanceIDLogger::filter() const
{
    std::lock_guard lock(mutex_);
    return filter_;
}

void ZVRInstanceIDLogger::log(std::string_view message, int level)
{
    // The lock is held only while the pointer is copied. The copy keeps the filter alive if
    // setFilter replaces it meanwhile, and a filter may call back into the logger without
    // deadlock.
    std::shared_ptr<ZVRInstanceIDLogFilter> filter = this->filter();
    if (!filter || !filter->mayAllowLevel(level))
        return;
    try {
        const std::string line = formatter_.stringForMessage(message, level);
        // The filter sees the full line, date and level name included, not the bare message.
        if (!filter->filterAllowsMessage(line, level))
            return;
        // Levels 2 and 3 are written as Error, 0 and 1 as Info, so a line marked DEBUG arrives as
        // Info.
        platform::Log::write(level >= kZVRInstanceIDLogLevelError ? platform::LogLevel::Error : platform::LogLevel::Info, "",
            line);
    } catch (...) {
        // Logging never raises.
    }
}

std::shared_ptr<ZVRInstanceIDLogger> ZVRInstanceIDSharedLogger()
{
    static platform::SharedDefault<ZVRInstanceIDLogger> logger([] { return ZVRInstanceIDLogger::standardLogger(); });
    return logger.get();
}

std::string ZVRInstanceIDRedacted(std::string_view secret)
{
    if (secret.empty())
        return "(none)";
    // The number is the size of the whole value in bytes, not of the part left out.
    return platform::strCat(secret.substr(0, 4), "…(", secret.size(), ")");
}
