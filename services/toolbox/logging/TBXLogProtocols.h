#pragma once
// The three parts a SVC_TBXLogger is made of: a formatter that turns a message into a line, a
// filter that passes or drops the line, and a writer that puts it somewhere. Any object meeting
// these interfaces can take a part's place.
//
// Thread: implementations are called from whichever thread logs, so they must be safe for that.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum TBXLogLevel : std::uint32_t {
    kTBXLogLevelUnset = 0,
    kTBXLogLevelDebug = 1,
    kTBXLogLevelInfo = 2,
    kTBXLogLevelError = 3,
    kTBXLogLevelAssert = 4,
};
// Levels 0..4 are valid.
inline constexpr std::uint32_t kTBXLogLevelCount = 5;

class TBXLogWriter {
public:
    virtual ~TBXLogWriter() = default;
    virtual void logMessage(std::string_view message, TBXLogLevel level) = 0;
};

class TBXLogFormatter {
public:
    virtual ~TBXLogFormatter() = default;
    // The line for `message`, logged from function `func` when known; nothing drops the message.
    virtual std::optional<std::string> stringForFunc(const std::optional<std::string>& func, std::string_view message,
        TBXLogLevel level) = 0;
};

class TBXLogFilter {
public:
    virtual ~TBXLogFilter() = default;
    virtual bool filterAllowsMessage(std::string_view message, TBXLogLevel level) = 0;
};
