#pragma once
// Logging: every console line of the system goes through one sink, so tests can capture what was
// said and the main program decides where it goes (standard error by default).
//
// A line is "<category>: <message>", the category being the class that speaks, as in
// "ZEAppDelegate: Crashed! Resetting...". Secrets, tokens and precise positions never go into a line.
//
// Thread: any. The sink is called under a lock, one record at a time.

#include "platform/core/Date.h"

#include <memory>
#include <mutex>
#include <sstream>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { Debug, Info, Warning, Error };
const char* toString(LogLevel level);

struct LogRecord {
    LogLevel level = LogLevel::Info;
    std::string category;
    std::string message;
    Date time;

    // "<category>: <message>", or the message alone when there is no category.
    std::string line() const;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// `text` safe to show on a terminal or in a log: every control character is written as an escape, so
// text from outside (a server's reply, the command line) can neither start a new line nor send the
// terminal a command (colours, cursor moves, title changes). C0 controls and DEL become "\n", "\r",
// "\t" or "\xNN"; C1 controls (U+0080 to U+009F) become "\u0080" to "\u009F"; bytes that are not
// UTF-8 become "\xNN". Everything else, line structure aside, is left as it is.
std::string escapedControlCharacters(std::string_view text);

// Writes each record's line to standard error, control characters escaped.
class StderrLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
};

// Keeps every record, for tests.
class CaptureLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    std::vector<std::string> lines() const;
    // Whether any line contains `text`.
    bool contains(std::string_view text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

class Log {
public:
    static void write(LogLevel level, std::string_view category, std::string_view message);
    static void debug(std::string_view category, std::string_view message) { write(LogLevel::Debug, category, message); }
    static void info(std::string_view category, std::string_view message) { write(LogLevel::Info, category, message); }
    static void warning(std::string_view category, std::string_view message) { write(LogLevel::Warning, category, message); }
    static void error(std::string_view category, std::string_view message) { write(LogLevel::Error, category, message); }

    // Installs `sink` (nullptr: standard error) and returns the one it replaces.
    static std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);
    // Records below `level` are dropped before they reach the sink. Default: Info.
    static void setMinimumLevel(LogLevel level);
    static LogLevel minimumLevel();
};

// Captures everything logged while it lives (all levels), then restores the previous sink and level.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    CaptureLogSink& sink() { return *sink_; }
    std::vector<std::string> lines() const { return sink_->lines(); }
    bool contains(std::string_view text) const { return sink_->contains(text); }

private:
    std::shared_ptr<CaptureLogSink> sink_;
    std::shared_ptr<LogSink> previous_;
    LogLevel previousLevel_;
};

// Joins its arguments as an ostream would print them, in the C locale whatever the process locale:
// strCat("loaded ", n, " places") == "loaded 3 places".
template <typename... Args>
std::string strCat(const Args&... args)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    (out << ... << args);
    return out.str();
}

} // namespace platform
