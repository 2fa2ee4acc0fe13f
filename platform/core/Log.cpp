#include "platform/core/Log.h"

#include "platform/core/Clock.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {
// Never destroyed: worker threads may still log while the process exits.
std::mutex& sinkMutex()
{
    static auto* m = new std::mutex();
    return *m;
}
std::shared_ptr<LogSink>& currentSink()
{
    static auto* sink = new std::shared_ptr<LogSink>(std::make_shared<StderrLogSink>());
    return *sink;
}
std::atomic<LogLevel> gMinimumLevel{LogLevel::Info};
} // namespace

const char* toString(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    }
    return "?";
}

std::string LogRecord::line() const
{
    if (category.empty())
        return message;
    std::string out;
    out.reserve(category.size() + 2 + message.size());
    out.append(category).append(": ").append(message);
    return out;
}

void StderrLogSink::write(const LogRecord& record)
{
    std::string line = record.line();
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void CaptureLogSink::write(const LogRecord& record)
{
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> CaptureLogSink::records() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> CaptureLogSink::lines() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(records_.size());
    for (const LogRecord& r : records_)
        out.push_back(r.line());
    return out;
}

bool CaptureLogSink::contains(std::string_view text) const
{
    std::lock_guard lock(mutex_);
    for (const LogRecord& r : records_)
        if (r.line().find(text) != std::string::npos)
            return true;
    return false;
}

void CaptureLogSink::clear()
{
    std::lock_guard lock(mutex_);
    records_.clear();
}

void Log::write(LogLevel level, std::string_view category, std::string_view message)
{
    if (level < gMinimumLevel.load(std::memory_order_relaxed))
        return;
    LogRecord record{level, std::string(category), std::string(message), Clock::current().now()};
    std::lock_guard lock(sinkMutex());
    currentSink()->write(record);
}

std::shared_ptr<LogSink> Log::setSink(std::shared_ptr<LogSink> sink)
{
    if (!sink)
        sink = std::make_shared<StderrLogSink>();
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

void Log::setMinimumLevel(LogLevel level) { gMinimumLevel.store(level); }
LogLevel Log::minimumLevel() { return gMinimumLevel.load(); }

ScopedLogCapture::ScopedLogCapture()
    : sink_(std::make_shared<CaptureLogSink>()), previous_(Log::setSink(sink_)), previousLevel_(Log::minimumLevel())
{
    Log::setMinimumLevel(LogLevel::Debug);
}

ScopedLogCapture::~ScopedLogCapture()
{
    Log::setMinimumLevel(previousLevel_);
    Log::setSink(previous_);
}

} // namespace platform
