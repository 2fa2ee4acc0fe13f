/*
 * Checks how launch arguments, a stored flag and a traced process decide which log levels are
 * shown, and what stays in the user defaults for the next launch. Setup reads the stored flag and
 * may change it, so a test stores the flag first, then runs setup, and only then opens a log
 * capture.
 */
#include "services/core/ZVRCoreLogger.h"

#include "platform/core/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/services/core/CoreTestEnvironment.h"

#include <gtest/gtest.h>

namespace zvr {
namespace {

using testing::CoreTestEnvironment;

// Which lines pass, and what debug mode becomes and leaves in the user defaults, for each launch.
TEST(ZVRCoreLoggerTest, DebugModeTable)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<bool> storedBefore;
        bool traced;
        bool debugMode;
        bool infoAndDebugShown;
        std::optional<bool> storedAfter;
    };
    // Being traced shows info and debug lines without turning debug mode on or storing anything.
    // Disabling removes the key instead of storing false, which is why the last column tells an
    // absent value from false.
    const Case cases[] = {
        {"plain launch", {}, std::nullopt, false, false, false, std::nullopt},
        {"under a debugger", {}, std::nullopt, true, false, true, std::nullopt},
        {"enabled", {"-ZVRDebugEnabled"}, std::nullopt, false, true, true, true},
        {"remembered from an earlier launch", {}, true, false, true, true, true},
        {"disabled forgets it", {"-ZVRDebugDisabled"}, true, false, false, false, std::nullopt},
        {"disabled wins over enabled", {"-ZVRDebugEnabled", "-ZVRDebugDisabled"}, true, false, false, false, std::nullopt},
        {"stored off", {}, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so a flag stored by one row is not found by the next.
        CoreTestEnvironment environment;
        auto defaults = platform::UserDefaults::standardUserDefaults();
        if (c.storedBefore)
            defaults->setBool(*c.storedBefore, kZVRDebugModeDefaultsKey);
        // The program name comes first, as in a real argument list.
        std::vector<std::string> arguments{"ze-weather"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ZVRCoreLoggerSetupForTesting(arguments, c.traced);
        EXPECT_EQ(ZVRCoreLoggerIsDebugMode(), c.debugMode);
        std::optional<bool> storedAfter;
        // Reading the flag as a bool gives false for a missing key too, so absence has to be
        // checked on the object.
        if (!defaults->objectForKey(kZVRDebugModeDefaultsKey).isNull())
            storedAfter = defaults->boolForKey(kZVRDebugModeDefaultsKey);
        EXPECT_EQ(storedAfter, c.storedAfter);

        platform::ScopedLogCapture capture;
        ZVRCoreLogError(kZVRLoggerCore, "I-COR000020", "an error");
        ZVRCoreLogWarning(kZVRLoggerCore, "I-COR000021", "a warning");
        ZVRCoreLogInfo(kZVRLoggerCore, "I-COR000008", "some information");
        ZVRCoreLogDebug(kZVRLoggerCore, "I-COR000001", "a detail");
        EXPECT_TRUE(capture.contains("[Zevurivi/Core][I-COR000020] an error"));
        EXPECT_TRUE(capture.contains("[Zevurivi/Core][I-COR000021] a warning"));
        // Comparing with the flag tests both ways: a line that should be hidden must be absent.
        EXPECT_EQ(capture.contains("[Zevurivi/Core][I-COR000008] some information"), c.infoAndDebugShown);
        EXPECT_EQ(capture.contains("[Zevurivi/Core][I-COR000001] a detail"), c.infoAndDebugShown);
    }
}

TEST(ZVRCoreLoggerTest, LinesKeepTheirCallOrderAndLevels)
{
    CoreTestEnvironment environment;
    // Debug mode is needed for the first line below to pass; without it only two records would
    // arrive.
    ZVRCoreLoggerSetupForTesting({"ze-weather", "-ZVRDebugEnabled"}, false);
    platform::ScopedLogCapture capture;
    ZVRCoreLogDebug(kZVRLoggerCore, "I-COR000001", "first");
    ZVRCoreLogError(kZVRLoggerCore, "I-COR000002", "second");
    ZVRCoreLogWarning(kZVRLoggerCore, "I-COR000003", "third");
    std::vector<platform::LogRecord> records = capture.sink().records();
    // Stops the test here, since the records are indexed next.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "[Zevurivi/Core][I-COR000001] first");
    EXPECT_EQ(records[1].level, platform::LogLevel::Error);
    EXPECT_EQ(records[2].level, platform::LogLevel::Warning);
}

} // namespace
} // namespace zvr
