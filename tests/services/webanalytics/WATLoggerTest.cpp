/*
 * Drives the default logger at levels 0, 2 and 4 and compares the captured platform log lines,
 * then checks the prefix text built for a call site.
 */
#include "services/webanalytics/WATLogger.h"

#include "platform/core/Log.h"

#include <gtest/gtest.h>

namespace {

TEST(WATDefaultLogger, LevelsDecideWhatIsWritten)
{
    struct Case {
        unsigned level;
        std::vector<std::string> expected;
    };
    for (const Case& c : {Case{0, {}}, Case{2, {"WAT: ERROR: e", "WAT: WARNING: w"}},
             Case{4, {"WAT: ERROR: e", "WAT: WARNING: w", "WAT: INFO: i", "WAT: VERBOSE: v"}}}) {
        platform::ScopedLogCapture log;
        // The platform log has a threshold of its own, so it is opened down to Debug and the
        // logger's level alone decides what is captured.
        platform::Log::setMinimumLevel(platform::LogLevel::Debug);
        WATDefaultLogger logger;
        EXPECT_EQ(logger.logLevel(), 2u);
        logger.setLogLevel(c.level);
        logger.error("e");
        logger.warning("w");
        logger.info("i");
        logger.verbose("v");
        EXPECT_EQ(log.lines(), c.expected) << c.level;
    }
}

TEST(WATDefaultLogger, Prefix)
{
    EXPECT_EQ(watLogPrefix("send", "/src/services/webanalytics/WATTrackerImpl.cpp", 42),
        "RireziZivodarar 3.17 send (WATTrackerImpl.cpp:42): ");
}

} // namespace
