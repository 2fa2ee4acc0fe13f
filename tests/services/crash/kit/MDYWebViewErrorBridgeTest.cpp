/*
 * Tests a bridge that turns JavaScript errors from web pages into crash-kit records. Its address
 * parsing, script text and message truncation are checked as plain string functions, with no crash
 * context. The recording tests use a fixture that starts a context on a temporary report folder,
 * pass errors in as load requests, script messages or direct calls, and read the result back from
 * the record files. The context and the rate-limit count outlive a single call, so the fixture
 * resets both around each test.
 */
#include "services/crash/kit/MDYWebViewErrorBridge.h"

#include "services/crash/MDYContext.h"
#include "tests/services/crash/kit/CrashKitTestSupport.h"

#include "platform/core/Clock.h"
#include "platform/core/SharedInstances.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace {

TEST(MDYWebViewErrorBridgeTest, LoadRequestsOfTheBridgeAreParsedAndConsumed)
{
    // No value means the address is not the bridge's, while an empty dictionary means a bridge
    // request without parameters. Values keep their percent escapes, as in "Oops%20here". A piece
    // that is not exactly one name and one value ("bad", "also=bad=bad") is dropped and the rest
    // kept.
    const struct {
        const char* address;
        std::optional<platform::Dictionary> expected;
    } cases[] = {
        {"https://example.test/page?msg=x", std::nullopt},
        {"mayday://exception/uiwebkit?msg=Oops%20here&url=app.js&line=3",
            platform::Dictionary{{"msg", "Oops%20here"}, {"url", "app.js"}, {"line", "3"}}},
        {"mayday://exception/uiwebkit?msg=a&url=b&line=1&column=9",
            platform::Dictionary{{"msg", "a"}, {"url", "b"}, {"line", "1"}, {"column", "9"}}},
        {"mayday://exception/uiwebkit?url=b&line=1&bad&also=bad=bad", platform::Dictionary{{"url", "b"}, {"line", "1"}}},
        {"mayday://exception/uiwebkit", platform::Dictionary{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MDYWebViewErrorBridge::parametersOfLoadRequest(c.address), c.expected) << c.address;
}

TEST(MDYWebViewErrorBridgeTest, ScriptsCarryTheHandlerNamesAndTheColumnOnlyWhenGiven)
{
    const std::string urlScript = MDYWebViewErrorBridge::commonScript() + MDYWebViewErrorBridge::urlLoadingScript();
    // The scripts are searched as text, not run, and a name may come from either half.
    for (const char* name : {"maydayOnError", "maydayOnLoad", "maydayExecute", "maydayOriginalOnLoad", "maydayOriginalOnError",
             "mayday://exception/uiwebkit?msg=", "&column=", "\"loaded\";"})
        EXPECT_NE(urlScript.find(name), std::string::npos) << name;
    EXPECT_NE(MDYWebViewErrorBridge::messagePostingScript().find("messageHandlers.mayday.postMessage"), std::string::npos);
}

TEST(MDYWebViewErrorBridgeTest, MessagesAreCutAtACharacterBoundary)
{
    EXPECT_EQ(MDYWebViewErrorBridge::truncatedMessage("short", 10), "short");
    // The limit counts bytes, and nothing is added to mark the cut.
    EXPECT_EQ(MDYWebViewErrorBridge::truncatedMessage("abcdef", 3), "abc");
    // "é" is two bytes: a cut through it keeps neither byte.
    EXPECT_EQ(MDYWebViewErrorBridge::truncatedMessage("ab\xC3\xA9z", 3), "ab");
    // The two bytes of "é" are the third and fourth, so a limit of 4 ends just after it.
    EXPECT_EQ(MDYWebViewErrorBridge::truncatedMessage("ab\xC3\xA9z", 4), "ab\xC3\xA9");
}

class MDYWebViewErrorRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(report_);
        data_.reportPath = report_.c_str();
        // The open does not create the folder, so it has to exist by now.
        data_.reportFolder = ::open(report_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        data_.sessionIdentifier = "web";
        data_.installCrashHandlersForTesting = false;
        data_.maxCustomExceptions = 100;
        // A failure here skips the test's body, but TearDown still runs.
        ASSERT_TRUE(MDYContextInitialize(&data_));
        MDYWebViewErrorBridge::resetRateLimit();
    }
    void TearDown() override
    {
        MDYContextResetForTesting();
        MDYWebViewErrorBridge::resetRateLimit();
    }
    // Gives the "exception" part of each record, one JSON document per line. Records of file a
    // come before those of file b, so indexes follow the order of recording only while a is filled
    // first.
    std::vector<nlohmann::json> exceptions()
    {
        std::vector<nlohmann::json> found;
        for (const char* name : {"custom_exception_a.mdyrecord", "custom_exception_b.mdyrecord"}) {
            std::istringstream lines(mdykit::readFile(report_ + name));
            for (std::string line; std::getline(lines, line);)
                found.push_back(nlohmann::json::parse(line)["exception"]);
        }
        return found;
    }

    // Time stands still unless a test advances it, so a slow run cannot slip into the next minute.
    platform::ScopedManualClock clock_;
    platform::testing::TemporaryContainer container_;
    // Built from container_, so it must stay declared after it.
    std::string report_ = container_.path() + "/report/";
    MDYContextInitData data_;
};

TEST_F(MDYWebViewErrorRecordTest, EachErrorBecomesAJavaScriptExceptionUpToTheLimit)
{
    EXPECT_TRUE(MDYWebViewErrorBridge::handleLoadRequest("mayday://exception/uiwebkit?msg=boom&url=a.js&line=2"));
    EXPECT_TRUE(MDYWebViewErrorBridge::handleLoadRequest("mayday://exception/uiwebkit?url=a.js"));
    EXPECT_TRUE(MDYWebViewErrorBridge::handleScriptMessage(platform::Dictionary{{"msg", std::string(40000, 'x')}}));
    EXPECT_FALSE(MDYWebViewErrorBridge::handleScriptMessage(platform::Value("not a dictionary")));
    auto recorded = exceptions();
    // The fourth message was no dictionary: it was refused and left no record.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0]["type"], "javascript");
    EXPECT_EQ(MDYFileHexDecodeString(recorded[0]["name"].get<std::string>()), "exception");
    EXPECT_EQ(MDYFileHexDecodeString(recorded[0]["reason"].get<std::string>()), "boom");
    // Without a "msg" the error is still recorded, with a null reason instead of a hex string.
    EXPECT_TRUE(recorded[1]["reason"].is_null());
    EXPECT_EQ(MDYFileHexDecodeString(recorded[2]["reason"].get<std::string>())->size(), MDYWebViewErrorBridge::kMaximumMessageBytes);

    // A page that keeps failing is recorded at most so many times a minute.
    for (unsigned i = 0; i < 2 * MDYWebViewErrorBridge::kMaximumMessagesPerMinute; ++i)
        EXPECT_TRUE(MDYWebViewErrorBridge::handleLoadRequest("mayday://exception/uiwebkit?msg=loop"));
    // The three earlier records count towards the same minute, so the total stops at the limit,
    // not three above it. The dropped requests still returned true, because the bridge consumes
    // its own addresses either way.
    EXPECT_EQ(exceptions().size(), MDYWebViewErrorBridge::kMaximumMessagesPerMinute);
    clock_->advance(60);
    EXPECT_TRUE(MDYWebViewErrorBridge::recordMessage("later"));
    EXPECT_EQ(exceptions().size(), MDYWebViewErrorBridge::kMaximumMessagesPerMinute + 1);
}

// The count is shared state: the reset between tests starts the next test with none counted, as a
// fresh process does (a test after one that used up the minute's messages had its own dropped).
TEST_F(MDYWebViewErrorRecordTest, AResetBetweenTestsForgetsTheMessagesCounted)
{
    for (unsigned i = 0; i < MDYWebViewErrorBridge::kMaximumMessagesPerMinute; ++i)
        EXPECT_TRUE(MDYWebViewErrorBridge::recordMessage("loop"));
    // Unlike handleLoadRequest, recordMessage reports a dropped message by returning false.
    EXPECT_FALSE(MDYWebViewErrorBridge::recordMessage("one too many"));
    // The clock has not moved, so only this reset can let the next message through.
    platform::SharedInstances::resetAll();
    EXPECT_TRUE(MDYWebViewErrorBridge::recordMessage("a new start"));
}

} // namespace
