/*
 * Assembles loggers from a writer, a formatter and a filter, and carries messages through them.
 * The factories all end in loggerWithWriter, whose constructor uses the setters, and these swap a
 * null part for a default. Log calls meet in logInternalFunc, which copies the three parts under
 * the mutex and runs them after releasing it.
 */
#include "services/toolbox/logging/SVC_TBXLogger.h"

#include "services/toolbox/logging/Array+TBXArrayCompositeLogWriter.h"
#include "services/toolbox/logging/FileHandle+TBXFileHandleLogWriter.h"
#include "services/toolbox/logging/SVC_TBXLogAllowedLevelFilter.h"
#include "services/toolbox/logging/SVC_TBXLogBasicFormatter.h"
#include "services/toolbox/logging/SVC_TBXLogLevelFilter.h"
#include "services/toolbox/logging/SVC_TBXLogNoFilter.h"
#include "services/toolbox/logging/SVC_TBXLogStandardFormatter.h"

#include "platform/core/SharedDefault.h"

namespace {

platform::SharedDefault<SVC_TBXLogger>& sharedLoggerSlot()
{
    // A function-local static is built on the first call, safely even when several threads arrive
    // together.
    static platform::SharedDefault<SVC_TBXLogger> logger([] { return SVC_TBXLogger::standardLogger(); });
    return logger;
}

std::shared_ptr<SVC_TBXLogger> standardLoggerWithWriter(std::shared_ptr<TBXLogWriter> writer)
{
    // Each logger gets a formatter and level filter of its own, so loggers share neither.
    return SVC_TBXLogger::loggerWithWriter(std::move(writer), std::make_shared<SVC_TBXLogStandardFormatter>(),
        std::make_shared<SVC_TBXLogLevelFilter>());
}

} // namespace

std::shared_ptr<SVC_TBXLogger> SVC_TBXLogger::sharedLogger()
{
    return sharedLoggerSlot().get();
}

void SVC_TBXLogger::setSharedLogger(std::shared_ptr<SVC_TBXLogger> logger)
{
    // Null puts back the standard logger, made afresh on next use.
    sharedLoggerSlot().replace(std::move(logger));
}

std::shared_ptr<SVC_TBXLogger> SVC_TBXLogger::standardLogger()
{
    return standardLoggerWithWriter(TBXFileHandleLogWriter::fileHandleWithStandardOutput());
}

std::shared_ptr<SVC_TBXLogger> SVC_TBXLogger::standardLoggerWithStderr()
{
    return standardLoggerWithWriter(TBXFileHandleLogWriter::fileHandleWithStandardError());
}

std::shared_ptr<SVC_TBXLogger> SVC_TBXLogger::standardLoggerWithStdoutAndStderr()
{
    // The outer logger stamps the line and applies the level filter; the inner ones only route it,
    // and their basic formatter keeps it from being stamped again. An error (3) is offered to
    // both: toStdout refuses it, as its maximum is 2, and toStderr writes it.
    auto basic = std::make_shared<SVC_TBXLogBasicFormatter>();
    auto toStdout = loggerWithWriter(TBXFileHandleLogWriter::fileHandleWithStandardOutput(), basic,
        std::make_shared<SVC_TBXLogMaximumLevelFilter>(kTBXLogLevelInfo));
    auto toStderr = loggerWithWriter(TBXFileHandleLogWriter::fileHandleWithStandardError(), basic,
        std::make_shared<SVC_TBXLogMininumLevelFilter>(kTBXLogLevelError));
    auto split = loggerWithWriter(
        std::make_shared<TBXArrayCompositeLogWriter>(std::vector<std::shared_ptr<TBXLogWriter>>{toStdout, toStderr}),
        basic, std::make_shared<SVC_TBXLogNoFilter>());
    return standardLoggerWithWriter(split);
}

std::shared_ptr<SVC_TBXLogger> SVC_TBXLogger::standardLoggerWithPath(const std::string& path)
{
    auto file = TBXFileHandleLogWriter::fileHandleForLoggingAtPath(path, 0644);
    // A failed open has to be caught here: passed on, the null writer would be replaced by
    // standard output.
    return file ? standardLoggerWithWriter(std::move(file)) : nullptr;
}

std::shared_ptr<SVC_TBXLogger> SVC_TBXLogger::loggerWithWriter(std::shared_ptr<TBXLogWriter> writer,
    std::shared_ptr<TBXLogFormatter> formatter, std::shared_ptr<TBXLogFilter> filter)
{
    return std::make_shared<SVC_TBXLogger>(std::move(writer), std::move(formatter), std::move(filter));
}

std::shared_ptr<SVC_TBXLogger> SVC_TBXLogger::logger()
{
    return loggerWithWriter(nullptr, nullptr, nullptr);
}

SVC_TBXLogger::SVC_TBXLogger(std::shared_ptr<TBXLogWriter> writer, std::shared_ptr<TBXLogFormatter> formatter,
    std::shared_ptr<TBXLogFilter> filter)
{
    setWriter(std::move(writer));
    setFormatter(std::move(formatter));
    setFilter(std::move(filter));
}

std::shared_ptr<TBXLogWriter> SVC_TBXLogger::writer() const
{
    std::lock_guard lock(mutex_);
    return writer_;
}

void SVC_TBXLogger::setWriter(std::shared_ptr<TBXLogWriter> writer)
{
    // Replacing null keeps writer_ non-null, which logInternalFunc relies on when it calls the
    // part unchecked. The same holds for the formatter and the filter below.
    if (!writer)
        writer = TBXFileHandleLogWriter::fileHandleWithStandardOutput();
    std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
}

std::shared_ptr<TBXLogFormatter> SVC_TBXLogger::formatter() const
{
    std::lock_guard lock(mutex_);
    return formatter_;
}

void SVC_TBXLogger::setFormatter(std::shared_ptr<TBXLogFormatter> formatter)
{
    if (!formatter)
        formatter = std::make_shared<SVC_TBXLogBasicFormatter>();
    std::lock_guard lock(mutex_);
    formatter_ = std::move(formatter);
}

std::shared_ptr<TBXLogFilter> SVC_TBXLogger::filter() const
{
    std::lock_guard lock(mutex_);
    return filter_;
}

void SVC_TBXLogger::setFilter(std::shared_ptr<TBXLogFilter> filter)
{
    if (!filter)
        filter = std::make_shared<SVC_TBXLogNoFilter>();
    std::lock_guard lock(mutex_);
    filter_ = std::move(filter);
}

void SVC_TBXLogger::logMessage(std::string_view message, TBXLogLevel level)
{
    // A line from an outer logger arrives already formatted, so there is no function name to pass
    // on.
    if (level >= kTBXLogLevelDebug && level <= kTBXLogLevelAssert)
        logInternalFunc(std::nullopt, message, level);
}

void SVC_TBXLogger::logInternalFunc(const std::optional<std::string>& func, std::string_view message, TBXLogLevel level)
{
    // These copies keep the parts alive if a setter replaces them meanwhile. Calling them without
    // mutex_ held also lets a part use this logger's getters and setters without deadlock.
    std::shared_ptr<TBXLogWriter> writer;
    std::shared_ptr<TBXLogFormatter> formatter;
    std::shared_ptr<TBXLogFilter> filter;
    {
        std::lock_guard lock(mutex_);
        writer = writer_;
        formatter = formatter_;
        filter = filter_;
    }
    try {
        std::optional<std::string> line = formatter->stringForFunc(func, message, level);
        // The filter judges the formatted line, not the raw message, so even a message it refuses
        // has been formatted first.
        if (!line || !filter->filterAllowsMessage(*line, level))
            return;
        writer->logMessage(*line, level);
    } catch (...) {
        // A broken part must not take its caller down with it.
    }
}
