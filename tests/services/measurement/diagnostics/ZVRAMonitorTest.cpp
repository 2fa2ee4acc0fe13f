/*
 * Checks a log monitor that prints messages by level and keeps one sampled message, with a count,
 * for later dispatch. Messages go in through logWithLevel, and tests that log call drain before
 * they look at the captured console lines or the sample. Debug flag and sample live in user
 * defaults, so a second monitor on the same defaults acts as the next start of the app. A manual
 * clock decides when a period is over, and a supplied random source makes the choice of sample
 * predictable.
 */
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>

using platform::Value;

namespace {

// Members are built in the order declared and destroyed in reverse, so the container exists before
// the defaults are opened and outlives them.
class MonitorTest : public ::testing::Test {
protected:
    // Each call stands for one start of the app: the monitor is new, while the defaults carry over
    // from earlier calls in the same test. Level 6 is the limit outside debug mode, and 3404 is
    // the number that shows up in sample texts such as "1E_3404:x".
    std::unique_ptr<ZVRAMonitor> makeMonitor(std::vector<std::string> arguments = {},
        std::function<std::uint64_t(std::uint64_t)> random = nullptr)
    {
        ZVRAMonitor::Environment environment;
        environment.arguments = std::move(arguments);
        environment.userDefaults = defaults;
        environment.random = std::move(random);
        return std::make_unique<ZVRAMonitor>(6, std::make_shared<ZVRAASLLogger>(), 3404, environment);
    }

    platform::testing::TemporaryContainer container;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::initWithSuiteName("org.zeweather.measurement.test");
    platform::ScopedManualClock clock{platform::Date::fromTimeIntervalSince1970(1'000'000)};
    platform::ScopedLogCapture log;
};

} // namespace

TEST_F(MonitorTest, ContextEncoding)
{
    struct Case {
        ZVRAMonitorContextValue context;
        std::string encoded;
    };
    // Numbers of three or more digits are blurred to the range with the same digit count, so 12345
    // becomes 10000...99999, while one or two digits pass unchanged. The int64 minimum is the edge
    // case: its magnitude does not fit in int64, and neither does the outer end of its 19-digit
    // range, though both fit in uint64. Text is masked to a dash, an absent value gives nothing,
    // and an error gives its domain.
    const Case cases[] = {
        {Value(std::int64_t(-100)), "-999...-100"},
        {Value(std::int64_t(99)), "99"},
        {Value(std::int64_t(-99)), "-99"},
        {Value(std::int64_t(100)), "100...999"},
        {Value(std::int64_t(12345)), "10000...99999"},
        {Value(std::int64_t(-500)), "-999...-100"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9999999999999999999...-1000000000000000000"},
        {Value(1000.0), "1000...9999"},
        {Value(2.5), "2.5"},
        {Value("secret user id"), "-"},
        {std::monostate{}, ""},
        {Value(platform::Array{}), "?"},
        {zvra_errorWithCode(3, "failed"), kZVRAErrorDomain},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZVRAMonitor::encodedContext(c.context), c.encoded) << c.encoded;
}

TEST_F(MonitorTest, ConsoleLines)
{
    EXPECT_EQ(ZVRAMonitor::stringWithLogMessage("Hello", 4, {}, true), "<RUZOzodidavo/WARNING> Hello");
    EXPECT_EQ(ZVRAMonitor::stringWithLogMessage("Value", 0, {Value("abc"), std::monostate{}, Value(std::int64_t(7))}, false),
        "<RUZOzodidavo/ERROR> Value: abc, (nil), 7");
    // The last argument turns on the encoding: "abc" is masked and 1234 becomes a range, whereas
    // the call above, with false, prints its values as they are.
    EXPECT_EQ(ZVRAMonitor::stringWithLogMessage("Value", 7, {Value("abc"), Value(std::int64_t(1234))}, true),
        "<RUZOzodidavo/DEBUG> Value: -, 1000...9999");
}

TEST_F(MonitorTest, SilentLevelsAreSampledButNeverPrinted)
{
    auto monitor = makeMonitor({"-RUZOzodidavoDebugEnabled"});
    ASSERT_TRUE(monitor->isDebugModeEnabled());
    monitor->logWithLevel(2, "Quiet failure");
    monitor->logWithLevel(9, "Beyond the scale");
    monitor->drain();
    EXPECT_FALSE(log.contains("Quiet failure"));
    EXPECT_FALSE(log.contains("Beyond the scale"));
    clock.clock().advance(3601);
    // The leading 1 is the number of messages counted. Level 2 was sampled although it was not
    // printed, and level 9 was not counted at all.
    EXPECT_EQ(monitor->monitoringDataForDispatch(3600, 0), std::optional<std::string>("1:1E_3404:Quiet failure"));
    // The sample went out with the dispatch.
    EXPECT_EQ(monitor->monitoringDataForDispatch(3600, 0), std::nullopt);
}

TEST_F(MonitorTest, PrintsLoggableLevelsInOrder)
{
    auto monitor = makeMonitor();
    // Level 7 lies above the normal limit of 6, so just the two lines below it are printed, in the
    // order they were logged.
    monitor->logWithLevel(7, "Not in normal mode");
    monitor->logWithLevel(0, "First");
    monitor->logWithLevel(6, "Second");
    monitor->drain();
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "<RUZOzodidavo/ERROR> First");
    EXPECT_EQ(lines[1], "<RUZOzodidavo/INFO> Second");
}

TEST_F(MonitorTest, DebugModeFollowsArgumentsAndStoredFlag)
{
    EXPECT_FALSE(makeMonitor()->isDebugModeEnabled());
    // The switch is recognised anywhere in the argument list, here after another argument.
    auto on = makeMonitor({"app", "-RUZOzodidavoDebugEnabled"});
    EXPECT_TRUE(on->isDebugModeEnabled());
    EXPECT_EQ(on->logLevel(), 7);
    EXPECT_EQ(on->logger()->maxASLLevel(), 4);
    // The flag is stored, so the next start is in debug mode without the argument...
    EXPECT_TRUE(makeMonitor()->isDebugModeEnabled());
    // ...until the off switch, which wins and clears the stored flag.
    auto off = makeMonitor({"-RUZOzodidavoDebugEnabled", "-noRUZOzodidavoDebugEnabled"});
    EXPECT_FALSE(off->isDebugModeEnabled());
    EXPECT_EQ(off->logLevel(), 6);
    EXPECT_FALSE(makeMonitor()->isDebugModeEnabled());
}

TEST_F(MonitorTest, SampleKeepsEngineErrorContexts)
{
    auto monitor = makeMonitor();
    // The error is written as its domain in its own place, the string "id" is masked to a dash,
    // and the error's own context is appended last, unmasked.
    monitor->logWithLevel(4, "Unable to delete stale data. Error",
        {zvra_errorWithCode(3, "failed", "delete record,10,A,3"), Value("id")});
    monitor->drain();
    clock.clock().advance(10);
    EXPECT_EQ(monitor->monitoringDataForDispatch(5, 0),
        std::optional<std::string>("1:1W_3404:Unable to delete stale data. Error:" + std::string(kZVRAErrorDomain) + ",-,delete record,10,A,3"));
}

TEST_F(MonitorTest, ReservoirReplacesTheSampleWithChanceOneInPopulation)
{
    // The n-th message replaces the kept one exactly when a draw below n comes out 0: each of the
    // messages of a period then ends up kept with the same chance.
    std::vector<std::uint64_t> bounds;
    // The first message is kept without a draw; the others use these values in turn. With 2
    // messages the draw 0 keeps m2, with 3 the draw 1 changes nothing, with 4 the draw 0 keeps m4,
    // and with 5 the draw 3 leaves m4. One entry is needed for each message after the first, since
    // the lambda indexes without a check.
    std::vector<std::uint64_t> draws = {0, 1, 0, 3};
    auto random = [&](std::uint64_t bound) {
        bounds.push_back(bound);
        return draws[bounds.size() - 1];
    };
    auto monitor = makeMonitor({}, random);
    // Odd messages have level 1 and even ones level 4, so the W in the stored text shows that the
    // level was replaced along with the message.
    for (int i = 1; i <= 5; ++i)
        monitor->logWithLevel(i % 2 ? 1 : 4, "m" + std::to_string(i));
    monitor->drain();
    EXPECT_EQ(bounds, (std::vector<std::uint64_t>{2, 3, 4, 5}));
    std::optional<platform::Array> stored = defaults->arrayForKey(kZVRAHealthMonitorKey);
    ASSERT_TRUE(stored);
    // Index 1 holds the count of all messages in the period, replaced ones included; index 2 holds
    // the kept text.
    EXPECT_EQ((*stored)[1].asInteger(), 5);
    EXPECT_EQ(*(*stored)[2].asString(), "1W_3404:m4"); // replaced by m2, then by m4
}

TEST_F(MonitorTest, StoredSampleOfTheWrongShapeIsDiscarded)
{
    // This array has three elements and lacks the date that the valid one below has in fourth
    // place.
    defaults->setObject(platform::Array{"", std::int64_t(3), "1E_3404:x"}, kZVRAHealthMonitorKey);
    auto monitor = makeMonitor();
    // The clock moves far past the period, so the missing result cannot be put down to too little
    // time having passed.
    clock.clock().advance(100000);
    EXPECT_EQ(monitor->monitoringDataForDispatch(10, 0), std::nullopt);

    defaults->setObject(platform::Array{"", std::int64_t(3), "1E_3404:x", platform::Date::fromTimeIntervalSince1970(0)},
        kZVRAHealthMonitorKey);
    EXPECT_EQ(makeMonitor()->monitoringDataForDispatch(10, 0), std::optional<std::string>("3:1E_3404:x"));
}

TEST_F(MonitorTest, EmptyPeriodDispatchesZero)
{
    auto monitor = makeMonitor();
    double now = clock.clock().now().timeIntervalSince1970();
    // A last dispatch time of 0 is not taken as a moment long ago: with no sample, nothing is
    // sent. With a real time, 100 seconds is too short for the 3600-second period, and 3601 is
    // enough to report a count of zero with no text.
    EXPECT_EQ(monitor->monitoringDataForDispatch(3600, 0), std::nullopt);
    EXPECT_EQ(monitor->monitoringDataForDispatch(3600, now - 100), std::nullopt);
    EXPECT_EQ(monitor->monitoringDataForDispatch(3600, now - 3601), std::optional<std::string>("0:"));
}

TEST_F(MonitorTest, LastEngineSymbolOfAnException)
{
    ZVRAExceptionContext exception{"NSRangeException", "index 3 beyond bounds", {
        "0   CoreFoundation  0x1 __exceptionPreprocess + 1",
        "1   libobjc.A.dylib 0x2 objc_exception_throw + 2",
        "2   App             0x3 short",
        "3   App             0x4 -[ZVRADatabase readAll] + 40",
    }};
    EXPECT_EQ(ZVRAMonitor::lastZVRASymbolFromException(exception), "-[ZVRADatabase readAll]");
    // Dropping the fourth frame leaves no engine symbol in the stack, so the exception's name is
    // returned instead.
    exception.callStackSymbols.resize(3);
    EXPECT_EQ(ZVRAMonitor::lastZVRASymbolFromException(exception), "NSRangeException");
}
