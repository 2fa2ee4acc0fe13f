/*
 * Log::write drops records below the minimum level, stamps the rest with the time and hands them
 * to the sink in force under that sink's lock. One sink escapes control characters and prints to
 * standard error, while the other keeps records in memory behind its own mutex. ScopedLogCapture
 * swaps in the second kind and lowers the level, then undoes both in its destructor. The sink and
 * the level are shared by the whole process.
 */
#include "platform/core/Log.h"

#include "platform/core/Clock.h"
#include "platform/core/SharedDefault.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {
// Never destroyed, nor the sink it holds: worker threads may still log while the process exits.
// Tests capture the log themselves and put it back, around resetAll() calls that stand for a restart.
SharedDefault<LogSink>& currentSink()
{
    static NeverDestroyed<SharedDefault<LogSink>> sink([] { return std::make_shared<StderrLogSink>(); },
                                                     OnResetAll::Untouched);
    return *sink;
}
// Atomic, so write() can reject a record without taking the sink's lock.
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
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new level is not handled.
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

namespace {

// Writes exactly `digits` hex digits, highest first: value 0x1B with 2 digits shifts by 4, then 0,
// and gives "1B". Higher bits of a wider value are dropped.
void appendHexEscape(std::string& out, const char* prefix, unsigned value, int digits)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hex[(value >> shift) & 0xF];
}

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point; 0 when
// the bytes there are no such sequence (stray continuation, overlong form, surrogate, cut short).
std::size_t decodeUTF8(std::string_view text, char32_t& codePoint)
{
    // Where char is signed, bytes from 0x80 up would be negative and miss the range tests below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Requires non-empty text; the caller's loop condition ensures it.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of code points below
    // 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800; ED A0 80 to the
    // surrogate 0xD800; F4 90 80 80 to 0x110000.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string escapedControlCharacters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = decodeUTF8(text, codePoint);
        // Only one byte is consumed, so decoding picks up again at the next one: E2 followed by
        // "A" becomes "\xE2A".
        if (length == 0) {
            appendHexEscape(out, "\\x", static_cast<unsigned char>(text.front()), 2);
            text.remove_prefix(1);
            continue;
        }
        switch (codePoint) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (codePoint < 0x20 || codePoint == 0x7F)
                appendHexEscape(out, "\\x", static_cast<unsigned>(codePoint), 2);
            else if (codePoint >= 0x80 && codePoint <= 0x9F)
                appendHexEscape(out, "\\u", static_cast<unsigned>(codePoint), 4);
            else
                out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

void StderrLogSink::write(const LogRecord& record)
{
    // Escaped before the newline is added, or the record's own line end would be escaped too.
    std::string line = escapedControlCharacters(record.line());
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
    // The copy is made under the lock, so the caller can read it while other threads go on
    // logging.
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
    // Searches the joined line, so `text` may span the category and the message.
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
    // Relaxed is enough, as the level guards no other data.
    if (level < gMinimumLevel.load(std::memory_order_relaxed))
        return;
    // Built before the sink's lock is taken, so records from several threads can reach the sink
    // out of time order.
    LogRecord record{level, std::string(category), std::string(message), Clock::current().now()};
    // One record at a time: a sink need not take writes from several threads at once.
    currentSink().withLock([&record](const std::shared_ptr<LogSink>& sink) { sink->write(record); });
}

std::shared_ptr<LogSink> Log::setSink(std::shared_ptr<LogSink> sink)
{
    if (!sink)
        sink = std::make_shared<StderrLogSink>();
    // The first sink in force is made now if it was not yet, so the caller always gets one back.
    currentSink().get();
    return currentSink().replace(std::move(sink));
}

void Log::setMinimumLevel(LogLevel level) { gMinimumLevel.store(level); }
LogLevel Log::minimumLevel() { return gMinimumLevel.load(); }

// Relies on the members' declaration order: sink_ must exist before setSink() receives it, and the
// old level is read before the body lowers it.
ScopedLogCapture::ScopedLogCapture()
    : sink_(std::make_shared<CaptureLogSink>()), previous_(Log::setSink(sink_)), previousLevel_(Log::minimumLevel())
{
    Log::setMinimumLevel(LogLevel::Debug);
}

// Nested captures must end in reverse order, since each puts back what it found.
ScopedLogCapture::~ScopedLogCapture()
{
    // The level goes back first; otherwise debug records logged between the two calls could reach
    // the restored sink.
    Log::setMinimumLevel(previousLevel_);
    Log::setSink(previous_);
}

} // namespace platform
