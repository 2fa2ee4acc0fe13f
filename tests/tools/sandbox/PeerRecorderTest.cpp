/*
 * Checks how PeerRecorder turns an upload into one line of JSON, appends it to a file named after
 * the service, tells its observers and writes a log line. The tests read the files back from a
 * temporary folder, also after several threads have recorded at once. Further tests cover a
 * recorder made without a folder and folders that make refuses.
 */
#include "tools/sandbox/PeerRecorder.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/JSONSerialization.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <thread>

namespace sandbox {
namespace {

using platform::Value;

std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Gives 0 when stat fails, so a missing file cannot pass for one with the expected mode. The mask
// drops the file type bits that st_mode also holds.
mode_t modeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

class PeerRecorderTest : public ::testing::Test {
protected:
    platform::testing::TemporaryContainer root_;
    // Must stay below root_, whose path its initializer reads. The folder does not exist yet: make
    // creates it.
    std::string directory_ = root_.path() + "/records";
};

TEST_F(PeerRecorderTest, AppendsOneJSONLinePerUploadToTheServicesFile)
{
    // Fixes the time written into the lines. The half second is dropped, so the line shows
    // 10:00:00Z.
    platform::ScopedManualClock clock(platform::Date::fromTimeIntervalSince1970(1777629600.5));
    auto recorder = PeerRecorder::make(directory_).value();
    platform::ScopedLogCapture log;

    recorder->record("core", "POST", "/log", {platform::Dictionary{{"events", 2}, {"payload", platform::Data{'h', 'i'}}}, "2 events"});
    // A record may be an array as well as a dictionary. JSON has no form for NaN, so it is written
    // as null and read back as an empty Value.
    recorder->record("core", "POST", "/log", {platform::Array{1.5, std::nan("")}, "line\nbreak"});
    recorder->record("audience", "GET", "/m", {Value(), "hit"});

    EXPECT_EQ(modeOf(directory_), 0700U);
    EXPECT_EQ(modeOf(directory_ + "/core.jsonl"), 0600U);
    std::vector<std::string> core = linesOf(directory_ + "/core.jsonl");
    ASSERT_EQ(core.size(), 2U);
    // The whole text is compared, which also fixes the order of the keys. The two bytes of "hi"
    // appear as base64, aGk=.
    EXPECT_EQ(core[0],
        "{\"time\":\"2026-05-01T10:00:00Z\",\"service\":\"core\",\"method\":\"POST\",\"path\":\"/log\",\"summary\":\"2 events\","
        "\"record\":{\"events\":2,\"payload\":\"aGk=\"}}");
    Value second = platform::JSONSerialization::JSONObjectWithData(core[1]).value();
    EXPECT_EQ(second["summary"], Value("line\nbreak")) << "a line feed in a summary stays inside its line";
    EXPECT_EQ(second["record"], Value(platform::Array{1.5, Value()}));
    EXPECT_EQ(linesOf(directory_ + "/audience.jsonl").size(), 1U);
    EXPECT_TRUE(log.contains("ze-sandbox: recorded core: POST /log: 2 events"));
}

TEST_F(PeerRecorderTest, LinesStayWholeUnderConcurrentUploads)
{
    auto recorder = PeerRecorder::make(directory_).value();
    platform::ScopedLogCapture quiet;
    // Makes 8 × 40 = 320 lines of more than 9000 bytes, long enough that writes from several
    // threads would mix if they were not kept apart.
    constexpr int kThreads = 8, kEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                recorder->record("core", "POST", "/log",
                    {platform::Dictionary{{"thread", t}, {"i", i}, {"padding", std::string(9000, char('a' + t))}}, "x"});
        });
    // The file is read only after all threads have ended, so no line can still be on its way.
    for (std::thread& thread : threads)
        thread.join();

    std::vector<std::string> lines = linesOf(directory_ + "/core.jsonl");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    for (const std::string& line : lines) {
        auto parsed = platform::JSONSerialization::JSONObjectWithData(line);
        ASSERT_TRUE(parsed.ok()) << line.substr(0, 80);
        // The thread number in the line says which letter its padding must hold, 'c' for thread 2.
        // Bytes from another thread would break either the parsing or this comparison.
        int t = static_cast<int>(*(*parsed)["record"]["thread"].asInteger());
        EXPECT_EQ(*(*parsed)["record"]["padding"].asString(), std::string(9000, char('a' + t)));
    }
}

TEST_F(PeerRecorderTest, WithoutAFolderOnlyObserversAndTheLogHearOfUploads)
{
    auto recorder = PeerRecorder::make(std::nullopt).value();
    std::vector<RecordedUpload> seen;
    recorder->addObserver([&](const RecordedUpload& upload) { seen.push_back(upload); });
    platform::ScopedLogCapture log;
    recorder->record("events", "POST", "/upload", {platform::Dictionary{{"n", 1}}, "one"});
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].summary, "one");
    EXPECT_EQ(seen[0].record["n"], Value(1));
    // The line is built even though there is no file to put it in, so an observer can use it as it
    // stands.
    EXPECT_TRUE(seen[0].jsonLine.find("\"service\":\"events\"") != std::string::npos);
    // Nothing was kept, so the log does not say it was recorded.
    EXPECT_TRUE(log.contains("ze-sandbox: accepted events: POST /upload: one"));
    EXPECT_FALSE(log.contains("recorded"));
}

TEST_F(PeerRecorderTest, RefusesARecordFolderThatCannotBeOne)
{
    // The temporary stream closes at the end of the statement, so the file is on disk before make
    // is asked to use it as a folder.
    std::ofstream(root_.path() + "/file") << "x";
    EXPECT_FALSE(PeerRecorder::make(root_.path() + "/file").ok());
    // Only the last part of the path is created; a missing parent is an error.
    EXPECT_FALSE(PeerRecorder::make(root_.path() + "/missing/records").ok());
    // An existing folder keeps its own mode: it may be one the user shares.
    std::string shared = root_.path() + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_TRUE(PeerRecorder::make(shared).ok());
    EXPECT_EQ(modeOf(shared), 0755U);
}

} // namespace
} // namespace sandbox
