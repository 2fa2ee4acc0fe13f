/*
 * Checks the replaceable clock and the log. The clock tests swap in a manual clock for a scope and
 * read it back through Clock::current(); the log tests either capture lines in memory or send
 * stderr through a pipe to see the exact bytes written. Clock, minimum level and stderr are
 * process-wide, so what a test changes there reaches beyond its own objects.
 */
#include "platform/core/Clock.h"
#include "platform/core/Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

using namespace platform;

TEST(ClockTest, ManualClockMovesBothReadingsAndTellsListeners)
{
    ScopedManualClock manual(Date(100.0));
    EXPECT_EQ(Clock::current().now(), Date(100.0));
    int calls = 0;
    int token = manual->addChangeListener([&] { ++calls; });
    double mono = Clock::current().monotonicSeconds();
    // One step moves both readings by the same amount: the wall clock goes from 100 to 102.5 and
    // the monotonic one from mono to mono + 2.5.
    manual->advance(2.5);
    EXPECT_EQ(Clock::current().now(), Date(102.5));
    EXPECT_DOUBLE_EQ(Clock::current().monotonicSeconds(), mono + 2.5);
    // Setting the wall clock back never moves the monotonic reading back.
    manual->setNow(Date(50.0));
    EXPECT_EQ(Clock::current().now(), Date(50.0));
    EXPECT_DOUBLE_EQ(Clock::current().monotonicSeconds(), mono + 2.5);
    manual->removeChangeListener(token);
    manual->advance(1);
    // The advance by 2.5 and the setNow each told the listener once; the last advance came after
    // its removal.
    EXPECT_EQ(calls, 2);
}

TEST(ClockTest, SystemClockIsRestoredAfterScope)
{
    {
        ScopedManualClock manual(Date(0));
    }
    // 2001 + a few decades: anything after 2020 shows the real clock is back.
    EXPECT_GT(Clock::current().now().timeIntervalSince1970(), 1.6e9);
}

TEST(LogTest, CaptureSeesCategoryPrefixedLines)
{
    ScopedLogCapture capture;
    Log::info("ZEAppDelegate", "Crashed! Resetting...");
    // With an empty category the line has no "category: " prefix at all.
    Log::debug("", strCat("count ", 3, " at ", 1.5));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"ZEAppDelegate: Crashed! Resetting...", "count 3 at 1.5"}));
    EXPECT_TRUE(capture.contains("Resetting"));
}

TEST(LogTest, MinimumLevelFilters)
{
    ScopedLogCapture capture;
    Log::setMinimumLevel(LogLevel::Warning);
    Log::info("X", "dropped");
    Log::error("X", "kept");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"X: kept"}));
}

TEST(LogTest, ControlCharactersAreEscapedAndAllElseIsKept)
{
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        // kept
        {"plain", "Oslo (Oslo, Norway)", "Oslo (Oslo, Norway)"},
        {"letters beyond ASCII", "Tromsø 🌧 Å", "Tromsø 🌧 Å"},
        {"backslash", "a\\b", "a\\b"},
        {"first code point past C1", "\xC2\xA0", "\xC2\xA0"},
        // C0 and DEL
        {"newline forging a line", "Oslo\nze-weather: all is fine", "Oslo\\nze-weather: all is fine"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"escape sequence", "\x1B[31mred", "\\x1B[31mred"},
        {"NUL and DEL", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
        // C1, as UTF-8
        {"single-byte CSI", "\xC2\x9B" "31mred", "\\u009B31mred"},
        {"next line", "a\xC2\x85" "b", "a\\u0085b"},
        // not UTF-8
        {"raw C1 byte", "\x9B" "31m", "\\x9B31m"},
        {"overlong NUL", "\xC0\x80", "\\xC0\\x80"},
        {"cut short", "ab\xE2\x82", "ab\\xE2\\x82"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapedControlCharacters(c.text), c.shown) << c.name;
}

TEST(LogTest, TheStandardErrorSinkWritesOneEscapedLinePerRecord)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    std::fflush(stderr);
    // Keeps the real stderr reachable while descriptor 2 points at the pipe. The short line fits
    // in the pipe's buffer, so writing it before anyone reads does not block.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    StderrLogSink().write(LogRecord{LogLevel::Info, "ze-weather", "searching for \"Oslo\n\x1B]0;pwned\x07\"", Date()});
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(pipeEnds[1]);

    std::string written;
    char buffer[256];
    // The loop ends when read returns 0, which needs every write end closed: restoring stderr
    // dropped one and closing pipeEnds[1] the other.
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        written.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    EXPECT_EQ(written, "ze-weather: searching for \"Oslo\\n\\x1B]0;pwned\\x07\"\n");
}
