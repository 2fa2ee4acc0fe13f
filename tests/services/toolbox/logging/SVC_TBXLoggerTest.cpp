/*
 * Exercises the toolbox logger as a chain: a formatter turns function name and message into text,
 * a filter decides by level, and a writer receives what is left. The formatter and the filters are
 * first tested alone, then whole loggers are run against an in-memory recorder, files, a pipe and
 * redirected standard streams. Verbosity comes from an environment variable or a user default, so
 * tests that depend on it pin the variable, or unset it, before building a filter or logger. The
 * shared logger is process-wide state, which its tests restore or reset before they finish.
 */
#include "services/toolbox/logging/Array+TBXArrayCompositeLogWriter.h"
#include "services/toolbox/logging/FileHandle+TBXFileHandleLogWriter.h"
#include "services/toolbox/logging/SVC_TBXLogAllowedLevelFilter.h"
#include "services/toolbox/logging/SVC_TBXLogBasicFormatter.h"
#include "services/toolbox/logging/SVC_TBXLogLevelFilter.h"
#include "services/toolbox/logging/SVC_TBXLogNoFilter.h"
#include "services/toolbox/logging/SVC_TBXLogStandardFormatter.h"
#include "services/toolbox/logging/SVC_TBXLogger.h"

#include "platform/core/Clock.h"
#include "platform/core/SharedInstances.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::UserDefaults;
using platform::Value;
using platform::testing::ScopedEnvironmentVariable;

namespace {

using platform::testing::readFile;

struct Line {
    std::string text;
    TBXLogLevel level;
};

// Keeps the lines that got past the formatter and filter, in arrival order, so a test can check
// text, level and count. The message is copied because a string_view does not own the characters
// it points to. Nothing here locks, so log to it from one thread at a time.
class RecordingWriter : public TBXLogWriter {
public:
    std::vector<Line> lines;
    void logMessage(std::string_view message, TBXLogLevel level) override { lines.push_back({std::string(message), level}); }
};

// Stands in for a formatter that fails, to show that its exception does not escape the logging
// call.
class ThrowingFormatter : public TBXLogFormatter {
public:
    std::optional<std::string> stringForFunc(const std::optional<std::string>&, std::string_view, TBXLogLevel) override
    {
        throw std::runtime_error("broken formatter");
    }
};

// Points standard output and standard error at two files for one scope.
class ScopedStandardStreams {
public:
    ScopedStandardStreams(const std::string& outPath, const std::string& errPath)
    {
        // Flushes what stdio has buffered so far; otherwise earlier output would end up in the
        // redirected files when the buffers are written later.
        std::fflush(stdout);
        std::fflush(stderr);
        // Duplicates keep the original streams open while descriptors 1 and 2 point elsewhere; the
        // destructor needs them to switch back.
        savedOut_ = dup(STDOUT_FILENO);
        savedErr_ = dup(STDERR_FILENO);
        redirect(outPath, STDOUT_FILENO);
        redirect(errPath, STDERR_FILENO);
    }
    ~ScopedStandardStreams()
    {
        // dup2 closes the redirected file on its target and puts the original back in one step;
        // after that the saved duplicates are no longer needed.
        dup2(savedOut_, STDOUT_FILENO);
        dup2(savedErr_, STDERR_FILENO);
        close(savedOut_);
        close(savedErr_);
    }

private:
    static void redirect(const std::string& path, int fd)
    {
        // O_TRUNC makes the file start empty, so a test reads only what was written during the
        // scope.
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, fd);
        // The target descriptor now refers to the same open file, so closing this one does not end
        // the redirection.
        close(file);
    }
    int savedOut_;
    int savedErr_;
};

} // namespace

// Surrounding white space is trimmed, and a name that is absent or blank becomes "(unknown)". A
// bare name gets "()", as " main\n" becomes "main()", while names already in bracketed method form
// or with a parameter list stay as they are.
TEST(SVC_TBXLogBasicFormatterTest, PrettyFunctionNames)
{
    struct Case {
        std::optional<std::string> func;
        const char* expected;
    } cases[] = {
        {std::nullopt, "(unknown)"},
        {"  \n ", "(unknown)"},
        {"main", "main()"},
        {" main\n", "main()"},
        {"-[SVCReachability start]", "-[SVCReachability start]"},
        {"+[SVC_TBXLogger sharedLogger]", "+[SVC_TBXLogger sharedLogger]"},
        {"void run(int)", "void run(int)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SVC_TBXLogBasicFormatter::prettyNameForFunc(c.func), c.expected) << c.func.value_or("(none)");
}

TEST(SVC_TBXLogAllowedLevelFilterTest, LevelSets)
{
    // One level out of range is enough to refuse the whole set: {1, 7} gives no filter even though
    // 1 is valid.
    EXPECT_EQ(SVC_TBXLogAllowedLevelFilter::filterWithAllowedLevels({5}), nullptr);
    EXPECT_EQ(SVC_TBXLogAllowedLevelFilter::filterWithAllowedLevels({1, 7}), nullptr);
    auto some = SVC_TBXLogAllowedLevelFilter::filterWithAllowedLevels({1, 3});
    SVC_TBXLogMininumLevelFilter minimum(3);
    SVC_TBXLogMaximumLevelFilter maximum(2);
    SVC_TBXLogAllowedLevelFilter all;
    std::string allowed;
    // Builds one string with a letter for each filter that lets a level through: s for the set {1,
    // 3}, m for the minimum, M for the maximum, a for the unrestricted one. The loop goes one past
    // the highest valid level, 4.
    for (std::uint32_t level = 0; level <= 5; ++level) {
        const auto l = static_cast<TBXLogLevel>(level);
        allowed += std::to_string(level) + ":" + (some->filterAllowsMessage("", l) ? "s" : "")
            + (minimum.filterAllowsMessage("", l) ? "m" : "") + (maximum.filterAllowsMessage("", l) ? "M" : "")
            + (all.filterAllowsMessage("", l) ? "a" : "") + " ";
    }
    // Both bounds are inclusive: 3 passes the minimum of 3 and 2 passes the maximum of 2. Level 0
    // passes the maximum but not the set, and level 5 is refused even by the filter without
    // restrictions.
    EXPECT_EQ(allowed, "0:Ma 1:sMa 2:Ma 3:sma 4:ma 5: ");
}

// The environment variable wins whenever it is set, even when empty: "" with a user default of
// true is not verbose. Its text is trimmed and accepts forms such as "y", "T" and "2". Only when
// it is unset does the user default count, and with neither present the filter is not verbose.
TEST(SVC_TBXLogLevelFilterTest, VerboseFromEnvironmentThenUserDefault)
{
    platform::testing::TemporaryContainer container;
    struct Case {
        const char* environment; // nullptr: unset
        std::optional<bool> userDefault;
        bool verbose;
    } cases[] = {
        {"y", false, true},
        {"T", false, true},
        {" true \n", false, true},
        {"Yes", std::nullopt, true},
        {"2", false, true},
        {"0", true, false},
        {"no", true, false},
        {"", true, false},
        {nullptr, true, true},
        {nullptr, false, false},
        {nullptr, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.environment ? c.environment : "(unset)") << " / "
                                        << (c.userDefault ? (*c.userDefault ? "YES" : "NO") : "absent"));
        ScopedEnvironmentVariable environment(
            kTBXVerboseLoggingKey, c.environment ? std::optional<std::string>(c.environment) : std::nullopt);
        auto defaults = UserDefaults::initWithSuiteName("TBXLoggerTest");
        // Every round opens the suite under the same name, so the "absent" cases remove the key
        // explicitly instead of relying on what an earlier round left.
        if (c.userDefault)
            defaults->setBool(*c.userDefault, kTBXVerboseLoggingKey);
        else
            defaults->removeObjectForKey(kTBXVerboseLoggingKey);
        SVC_TBXLogLevelFilter filter(defaults);
        EXPECT_EQ(filter.isVerbose(), c.verbose);
        EXPECT_EQ(filter.filterAllowsMessage("x", kTBXLogLevelInfo), c.verbose);
        // Verbose mode opens the info level only: debug stays blocked in either mode, while error,
        // assert and unset messages pass in both.
        EXPECT_FALSE(filter.filterAllowsMessage("x", kTBXLogLevelDebug));
        EXPECT_TRUE(filter.filterAllowsMessage("x", kTBXLogLevelError));
        EXPECT_TRUE(filter.filterAllowsMessage("x", kTBXLogLevelAssert));
        EXPECT_TRUE(filter.filterAllowsMessage("x", kTBXLogLevelUnset));
    }
}

// A user default written as text is read as the user defaults read a boolean: "Y" or "t" alone
// is not true there, so it must not turn verbose mode on either.
TEST(SVC_TBXLogLevelFilterTest, ReadsATextUserDefaultAsTheUserDefaultsDo)
{
    platform::testing::TemporaryContainer container;
    ScopedEnvironmentVariable environment(kTBXVerboseLoggingKey, std::nullopt);
    auto defaults = UserDefaults::initWithSuiteName("TBXLoggerTest");
    for (const char* text : {"YES", "true", "1", " 7", "Y", "t", "no", "0", ""}) {
        defaults->setObject(Value(std::string(text)), kTBXVerboseLoggingKey);
        SVC_TBXLogLevelFilter filter(defaults);
        // The expected answer is taken from the user defaults themselves, so the two readings are
        // held together without this test spelling out the rules for text.
        EXPECT_EQ(filter.isVerbose(), defaults->boolForKey(kTBXVerboseLoggingKey)) << '"' << text << '"';
    }
}

// A single filter lives through all the changes, so it has to notice them after construction.
// Removing the key counts as a change too and turns verbose mode off again.
TEST(SVC_TBXLogLevelFilterTest, FollowsTheUserDefault)
{
    platform::testing::TemporaryContainer container;
    ScopedEnvironmentVariable environment(kTBXVerboseLoggingKey, std::nullopt);
    auto defaults = UserDefaults::initWithSuiteName("TBXLoggerTest");
    defaults->setBool(false, kTBXVerboseLoggingKey);
    SVC_TBXLogLevelFilter filter(defaults);
    EXPECT_FALSE(filter.isVerbose());
    defaults->setBool(true, kTBXVerboseLoggingKey);
    EXPECT_TRUE(filter.isVerbose());
    defaults->removeObjectForKey(kTBXVerboseLoggingKey);
    EXPECT_FALSE(filter.isVerbose());
}

// Changes made on two threads can be reported out of order: the filter must end up following
// the default's final value, not the last report to arrive.
TEST(SVC_TBXLogLevelFilterTest, FollowsTheUserDefaultWhenReportsArriveOutOfOrder)
{
    platform::testing::TemporaryContainer container;
    ScopedEnvironmentVariable environment(kTBXVerboseLoggingKey, std::nullopt);
    auto defaults = UserDefaults::initWithSuiteName("TBXLoggerTest");
    defaults->setBool(false, kTBXVerboseLoggingKey);

    // Registered before the filter, so it is told first: it holds back the report of "true" until
    // the later change to "false" has been reported in full.
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    // Runs for changes to the key and blocks only on "true"; the report of "false" returns at once
    // and can overtake it. The lambda captures locals by reference, so it must be removed before
    // they go out of scope.
    const int token = defaults->addObserver(kTBXVerboseLoggingKey, [&](const Value& value) {
        if (value.asBool() != true)
            return;
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the main thread see `holding` and later set
        // `released`.
        changed.wait(lock, [&] { return released; });
    });
    SVC_TBXLogLevelFilter filter(defaults);

    // The change to true needs its own thread, because its report stays blocked until the main
    // thread releases it.
    std::thread first([&] { defaults->setBool(true, kTBXVerboseLoggingKey); });
    {
        std::unique_lock lock(mutex);
        // Makes sure the report of "true" is already held back before the value changes to false.
        // The predicate also covers a notification sent before this wait began.
        changed.wait(lock, [&] { return holding; });
    }
    defaults->setBool(false, kTBXVerboseLoggingKey);
    // Here the report of "true" is still held back, so the filter has to agree with the newer
    // value already.
    EXPECT_FALSE(filter.isVerbose());
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    // Joining lets the late report of "true" run to its end, so the checks below see the filter
    // after the stale report and not before it.
    first.join();
    defaults->removeObserver(token);

    EXPECT_FALSE(defaults->boolForKey(kTBXVerboseLoggingKey));
    EXPECT_FALSE(filter.isVerbose());
}

TEST(SVC_TBXLoggerTest, FormatterThenFilterThenWriter)
{
    auto writer = std::make_shared<RecordingWriter>();
    // A minimum of 2 drops debug, which is level 1, and keeps info, error and assert, hence three
    // recorded lines. The null formatter selects the basic one, which leaves "info" without a
    // stamp or level.
    auto logger = SVC_TBXLogger::loggerWithWriter(writer, nullptr, std::make_shared<SVC_TBXLogMininumLevelFilter>(2));
    logger->logDebug("dropped");
    logger->logInfo("info");
    logger->logFuncError("main", "error");
    logger->logAssert("assert");
    ASSERT_EQ(writer->lines.size(), 3u);
    EXPECT_EQ(writer->lines[0].text, "info");
    EXPECT_EQ(writer->lines[1].level, kTBXLogLevelError);

    logger->setFormatter(std::make_shared<ThrowingFormatter>());
    // The exception from the formatter is swallowed inside the logger: the call returns normally
    // and the message is lost, so the count stays at three.
    logger->logError("lost quietly");
    EXPECT_EQ(writer->lines.size(), 3u);
    // Null never leaves a logger without a part: each setter puts a default in its place, namely
    // the basic formatter, the filter that lets messages through, and a file handle writer.
    logger->setFormatter(nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<SVC_TBXLogBasicFormatter>(logger->formatter()), nullptr);
    logger->setFilter(nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<SVC_TBXLogNoFilter>(logger->filter()), nullptr);
    logger->setWriter(nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<TBXFileHandleLogWriter>(logger->writer()), nullptr);
}

TEST(SVC_TBXLoggerTest, LoggersChainAndFanOut)
{
    auto low = std::make_shared<RecordingWriter>();
    auto high = std::make_shared<RecordingWriter>();
    auto basic = std::make_shared<SVC_TBXLogBasicFormatter>();
    // A logger is itself a writer, so one can be the target of another. These two apply their own
    // filters to what `split` passes on: up to level 2 goes to `low`, from level 3 to `high`.
    auto toLow = SVC_TBXLogger::loggerWithWriter(low, basic, std::make_shared<SVC_TBXLogMaximumLevelFilter>(2));
    auto toHigh = SVC_TBXLogger::loggerWithWriter(high, basic, std::make_shared<SVC_TBXLogMininumLevelFilter>(3));
    // The null entry between the two loggers checks that the fan-out skips it and still reaches
    // the writer after it.
    auto split = SVC_TBXLogger::loggerWithWriter(
        std::make_shared<TBXArrayCompositeLogWriter>(std::vector<std::shared_ptr<TBXLogWriter>>{toLow, nullptr, toHigh}),
        basic, nullptr);
    split->logInfo("to low");
    split->logError("to high");
    // 9 is outside the known levels, so the message reaches neither recorder, although it is above
    // the minimum of 3.
    split->logMessage("ignored level", static_cast<TBXLogLevel>(9));
    ASSERT_EQ(low->lines.size(), 1u);
    EXPECT_EQ(low->lines[0].text, "to low");
    ASSERT_EQ(high->lines.size(), 1u);
    EXPECT_EQ(high->lines[0].level, kTBXLogLevelError);
}

TEST(SVC_TBXLoggerTest, StandardLoggerWritesStampedLinesToAFile)
{
    platform::testing::TemporaryContainer container;
    // Setting "0" keeps the info line out whatever the user default says.
    ScopedEnvironmentVariable environment(kTBXVerboseLoggingKey, "0");
    platform::ScopedManualClock clock;
    const std::string path = container.path() + "/toolbox.log";
    auto logger = SVC_TBXLogger::standardLoggerWithPath(path);
    ASSERT_TRUE(logger);
    logger->logDebug("never");
    logger->logInfo("not verbose");
    logger->logFuncError("-[SVC_Reachability start]", "Unable to get reachability flags");
    logger->logError("second");
    // regex_match has to cover the whole text, so the two error lines must be everything in the
    // file; a stray debug or info line would fail it. The line breaks inside the raw string are
    // part of the pattern.
    const std::string text = readFile(path);
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+/0x[0-9a-f]+\] \[lvl=3\] -\[SVC_Reachability start\] Unable to get reachability flags
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+/0x[0-9a-f]+\] \[lvl=3\] \(unknown\) second
)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_write, std::filesystem::perms::none);
    // Missing directories are not created: the factory returns null instead of a logger that
    // cannot write.
    EXPECT_EQ(SVC_TBXLogger::standardLoggerWithPath(container.path() + "/missing/dir/x.log"), nullptr);
}

// A log file that is a pipe whose reader has gone: the write fails quietly, without SIGPIPE ending
// the process, and the other writers of a fan-out still get the message.
TEST(SVC_TBXLoggerTest, WritingToAPipeWithoutReaderIsDropped)
{
    platform::testing::TemporaryContainer container;
    const std::string pipePath = container.path() + "/toolbox.pipe";
    const std::string filePath = container.path() + "/toolbox.log";
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    // The block runs in a child process, so a signal or _Exit ends only that child. SIGPIPE is set
    // to its default action, which would kill the child and fail the exit code check. The reader
    // is opened first, without blocking, so that the pipe can be opened for writing, then closed
    // to break it. The pipe comes before the file in the fan-out, so its failure must not stop the
    // file write. Exit code 2 means a writer could not be opened, 1 that the file lacks a line.
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            const int reader = open(pipePath.c_str(), O_RDONLY | O_NONBLOCK);
            auto toPipe = TBXFileHandleLogWriter::fileHandleForLoggingAtPath(pipePath, 0600);
            auto toFile = TBXFileHandleLogWriter::fileHandleForLoggingAtPath(filePath, 0600);
            close(reader);
            if (!toPipe || !toFile)
                std::_Exit(2);
            TBXArrayCompositeLogWriter both({toPipe, toFile});
            both.logMessage("one", kTBXLogLevelError);
            both.logMessage("two", kTBXLogLevelError);
            std::_Exit(readFile(filePath) == "one\ntwo\n" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A symbolic link planted at the log's path, to an existing file or to none yet, is refused: no
// line may reach the file it names, and nothing is created there.
TEST(SVC_TBXLoggerTest, ALinkAtTheLogPathIsNotFollowed)
{
    platform::testing::TemporaryContainer container;
    const std::string victim = container.path() + "/victim.txt";
    const std::string absent = container.path() + "/absent.txt";
    {
        // The inner scope closes the stream, so "kept" is on disk before any link to the file is
        // tried.
        std::ofstream out(victim);
        out << "kept";
    }
    struct Case {
        const char* name;
        std::string target;
    };
    for (const Case& c : {Case{"existing", victim}, Case{"dangling", absent}}) {
        SCOPED_TRACE(c.name);
        const std::string link = container.path() + "/" + c.name + ".log";
        ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
        // Both ways in are checked, the bare writer and the standard logger built for a path, and
        // each must give null.
        EXPECT_EQ(TBXFileHandleLogWriter::fileHandleForLoggingAtPath(link, 0600), nullptr);
        EXPECT_EQ(SVC_TBXLogger::standardLoggerWithPath(link), nullptr);
    }
    EXPECT_EQ(readFile(victim), "kept");
    EXPECT_FALSE(std::filesystem::exists(absent));
}

TEST(SVC_TBXLoggerTest, SharedLoggerCanBeReplaced)
{
    auto original = SVC_TBXLogger::sharedLogger();
    EXPECT_EQ(SVC_TBXLogger::sharedLogger(), original);
    auto writer = std::make_shared<RecordingWriter>();
    SVC_TBXLogger::setSharedLogger(SVC_TBXLogger::loggerWithWriter(writer, nullptr, nullptr));
    SVC_TBXLogger::sharedLogger()->logError("captured");
    // The original goes back before the assertions, since a failing ASSERT leaves the test at once
    // and would otherwise leave the recorder in place.
    SVC_TBXLogger::setSharedLogger(original);
    ASSERT_EQ(writer->lines.size(), 1u);
    EXPECT_EQ(writer->lines[0].text, "captured");
}

// A test that leaves a recorder in the shared logger, by replacing it or by changing the one made,
// must not pass it on to the next test: resetAll() (run between tests) brings a standard one back.
TEST(SVC_TBXLoggerTest, ResetAllForgetsWhatATestDidToTheSharedLogger)
{
    struct Case {
        const char* name;
        std::function<void(std::shared_ptr<RecordingWriter>)> leave;
    };
    const Case cases[] = {
        {"replaced", [](auto writer) { SVC_TBXLogger::setSharedLogger(SVC_TBXLogger::loggerWithWriter(writer, nullptr, nullptr)); }},
        {"changed in place", [](auto writer) { SVC_TBXLogger::sharedLogger()->setWriter(writer); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = std::make_shared<RecordingWriter>();
        c.leave(writer);
        // Holding on to the old logger keeps its address in use, so the comparison with `fresh`
        // cannot match by accident through reused memory.
        const auto left = SVC_TBXLogger::sharedLogger();
        platform::SharedInstances::resetAll();

        const auto fresh = SVC_TBXLogger::sharedLogger();
        ASSERT_NE(fresh, nullptr);
        EXPECT_NE(fresh, left);
        EXPECT_NE(std::dynamic_pointer_cast<SVC_TBXLogStandardFormatter>(fresh->formatter()), nullptr);
        EXPECT_NE(std::dynamic_pointer_cast<SVC_TBXLogLevelFilter>(fresh->filter()), nullptr);
        EXPECT_NE(fresh->writer(), writer);
        // Discards the logger made for the checks, so the next case, and whatever runs after this
        // test, starts from a new one.
        platform::SharedInstances::resetAll();
    }
}

TEST(SVC_TBXLoggerTest, StdoutAndStderrLoggerSplitsByLevel)
{
    platform::testing::TemporaryContainer container;
    // Verbose mode is needed for the info line to appear at all, which makes the missing debug
    // line a result of its level and not of a quiet setting.
    ScopedEnvironmentVariable environment(kTBXVerboseLoggingKey, "yes");
    const std::string outPath = container.path() + "/out.txt", errPath = container.path() + "/err.txt";
    {
        auto logger = SVC_TBXLogger::standardLoggerWithStdoutAndStderr();
        // The logger is built before the streams are redirected, so its output must follow
        // descriptors 1 and 2 as they stand when a line is written. The end of this block puts the
        // real streams back before the files are read and failures are printed.
        ScopedStandardStreams streams(outPath, errPath);
        logger->logDebug("debug is never written");
        logger->logInfo("info line");
        logger->logError("error line");
        logger->logAssert("assert line");
    }
    const std::string out = readFile(outPath), err = readFile(errPath);
    // Info, level 2, belongs to standard output alone; error and assert, levels 3 and 4, belong to
    // standard error. The checks for absence make sure no line is sent to both.
    EXPECT_NE(out.find("[lvl=2] (unknown) info line\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("error line"), std::string::npos) << out;
    EXPECT_NE(err.find("[lvl=3] (unknown) error line\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[lvl=4] (unknown) assert line\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("info line"), std::string::npos) << err;
    EXPECT_EQ((out + err).find("debug"), std::string::npos);
}
