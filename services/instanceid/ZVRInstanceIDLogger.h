#pragma once
// ZVRInstanceIDLogger: the instance-identity library's logger: a filter decides, a formatter builds
// the line "<date>: <ZVRInstanceID/LEVEL> message", a writer writes it (through the platform's log
// sink). One process-wide logger is reached with ZVRInstanceIDSharedLogger().
//
// Levels: 0 debug, 1 info, 2 error, 3 assert; the formatter names them "DEBUG", "INFO", "WARNING",
// "ERROR" (as the library always has). The level filter the library installs lets no line through,
// so the library is silent unless a program or test installs a filter of its own. Whatever the
// filter, no caller passes a secret, token or key to the logger: values are shown with
// ZVRInstanceIDRedacted.
//
// Thread: any. Logging never throws; the parts are replaced at start-up only.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

enum ZVRInstanceIDLogLevel : std::int8_t {
    kZVRInstanceIDLogLevelDebug = 0,
    kZVRInstanceIDLogLevelInfo = 1,
    kZVRInstanceIDLogLevelError = 2,
    kZVRInstanceIDLogLevelAssert = 3,
};

class ZVRInstanceIDLogFilter {
public:
    virtual ~ZVRInstanceIDLogFilter() = default;
    virtual bool filterAllowsMessage(std::string_view message, int level) const = 0;
    // False when no message of `level` could pass, so the line need not be formatted at all.
    virtual bool mayAllowLevel(int /*level*/) const { return true; }
};

// Keeps its level for callers that read it; allows no message.
class ZVRInstanceIDLogLevelFilter final : public ZVRInstanceIDLogFilter {
public:
    ZVRInstanceIDLogLevelFilter() = default;
    explicit ZVRInstanceIDLogLevelFilter(std::int8_t level) : level_(level) {}
    bool filterAllowsMessage(std::string_view, int) const override { return false; }
    bool mayAllowLevel(int) const override { return false; }
    std::int8_t level() const { return level_; }
    void setLevel(std::int8_t level) { level_ = level; }

private:
    std::int8_t level_ = 0;
};

class ZVRInstanceIDLogStandardFormatter {
public:
    std::string stringForLogLevel(int level) const;
    std::string stringForMessage(std::string_view message, int level) const;
};

class ZVRInstanceIDLogger {
public:
    static std::shared_ptr<ZVRInstanceIDLogger> standardLogger();

    void setFilter(std::shared_ptr<ZVRInstanceIDLogFilter> filter);
    std::shared_ptr<ZVRInstanceIDLogFilter> filter() const;

    void logFuncDebug(std::string_view message) { log(message, kZVRInstanceIDLogLevelDebug); }
    void logFuncInfo(std::string_view message) { log(message, kZVRInstanceIDLogLevelInfo); }
    void logFuncError(std::string_view message) { log(message, kZVRInstanceIDLogLevelError); }
    void logFuncAssert(std::string_view message) { log(message, kZVRInstanceIDLogLevelAssert); }

private:
    void log(std::string_view message, int level);
    mutable std::mutex mutex_;
    std::shared_ptr<ZVRInstanceIDLogFilter> filter_ = std::make_shared<ZVRInstanceIDLogLevelFilter>();
    ZVRInstanceIDLogStandardFormatter formatter_;
};

// The process-wide logger, made on first use.
std::shared_ptr<ZVRInstanceIDLogger> ZVRInstanceIDSharedLogger();

inline void ZVRInstanceIDLogDebug(std::string_view message) { ZVRInstanceIDSharedLogger()->logFuncDebug(message); }
inline void ZVRInstanceIDLogInfo(std::string_view message) { ZVRInstanceIDSharedLogger()->logFuncInfo(message); }
inline void ZVRInstanceIDLogError(std::string_view message) { ZVRInstanceIDSharedLogger()->logFuncError(message); }

// A secret shown without giving it away: its first four characters and its length ("abcd…(152)");
// "(none)" for an empty one.
std::string ZVRInstanceIDRedacted(std::string_view secret);
