#pragma once
// SVC_TBXLogger: a small pluggable logger. Each message goes through the formatter (which may drop
// it), then the filter, then the writer. Logging never fails its caller: a dropped message, a
// throwing part or a failed write all end the call quietly.
//
// A process-wide shared logger writes to standard output through the standard formatter and the
// level filter (debug never, info only when verbose, errors always). A logger is itself a writer,
// so loggers can be chained and fanned out.
//
// Thread: any. The parts can be replaced at any time; a message in progress keeps the parts it
// started with.
//
//   SVC_TBXLogger::sharedLogger()->logFuncError(__func__, "Unable to get reachability flags");

#include "services/toolbox/logging/TBXLogProtocols.h"

#include "platform/core/ThreadAnnotations.h"

#include <memory>
#include <mutex>
#include <string>

class SVC_TBXLogger : public TBXLogWriter {
public:
    // Made on first use as standardLogger(), kept for the process unless replaced; null puts the
    // standard one back. SharedInstances::resetAll() forgets both the replacement and the one made,
    // with whatever parts were set on it: the next use makes a fresh standard logger.
    static std::shared_ptr<SVC_TBXLogger> sharedLogger();
    static void setSharedLogger(std::shared_ptr<SVC_TBXLogger> logger);

    // Standard output, standard formatter, level filter.
    static std::shared_ptr<SVC_TBXLogger> standardLogger();
    // The same on standard error.
    static std::shared_ptr<SVC_TBXLogger> standardLoggerWithStderr();
    // The same, with lines of level 2 or less on standard output and levels 3 and 4 on standard error.
    static std::shared_ptr<SVC_TBXLogger> standardLoggerWithStdoutAndStderr();
    // The same, appending to the file at `path` (created with mode 0644); nothing when it cannot be opened.
    static std::shared_ptr<SVC_TBXLogger> standardLoggerWithPath(const std::string& path);
    static std::shared_ptr<SVC_TBXLogger> loggerWithWriter(std::shared_ptr<TBXLogWriter> writer,
        std::shared_ptr<TBXLogFormatter> formatter, std::shared_ptr<TBXLogFilter> filter);
    // Standard output, basic formatter, no filter.
    static std::shared_ptr<SVC_TBXLogger> logger();

    // Missing parts get the defaults: standard output, the basic formatter, no filter.
    SVC_TBXLogger(std::shared_ptr<TBXLogWriter> writer, std::shared_ptr<TBXLogFormatter> formatter,
        std::shared_ptr<TBXLogFilter> filter);

    std::shared_ptr<TBXLogWriter> writer() const;
    void setWriter(std::shared_ptr<TBXLogWriter> writer);
    std::shared_ptr<TBXLogFormatter> formatter() const;
    void setFormatter(std::shared_ptr<TBXLogFormatter> formatter);
    std::shared_ptr<TBXLogFilter> filter() const;
    void setFilter(std::shared_ptr<TBXLogFilter> filter);

    void logDebug(std::string_view message) { logInternalFunc(std::nullopt, message, kTBXLogLevelDebug); }
    void logInfo(std::string_view message) { logInternalFunc(std::nullopt, message, kTBXLogLevelInfo); }
    void logError(std::string_view message) { logInternalFunc(std::nullopt, message, kTBXLogLevelError); }
    void logAssert(std::string_view message) { logInternalFunc(std::nullopt, message, kTBXLogLevelAssert); }
    void logFuncDebug(std::string_view func, std::string_view message) { logInternalFunc(std::string(func), message, kTBXLogLevelDebug); }
    void logFuncInfo(std::string_view func, std::string_view message) { logInternalFunc(std::string(func), message, kTBXLogLevelInfo); }
    void logFuncError(std::string_view func, std::string_view message) { logInternalFunc(std::string(func), message, kTBXLogLevelError); }
    void logFuncAssert(std::string_view func, std::string_view message) { logInternalFunc(std::string(func), message, kTBXLogLevelAssert); }

    // As another logger's writer: levels 1..4 are logged at that level; others are ignored.
    void logMessage(std::string_view message, TBXLogLevel level) override;

private:
    void logInternalFunc(const std::optional<std::string>& func, std::string_view message, TBXLogLevel level);

    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    std::shared_ptr<TBXLogWriter> writer_ GUARDED_BY(mutex_);
    std::shared_ptr<TBXLogFormatter> formatter_ GUARDED_BY(mutex_);
    std::shared_ptr<TBXLogFilter> filter_ GUARDED_BY(mutex_);
};
