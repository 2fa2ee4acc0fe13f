#include "services/events/TLYLogOperations.h"
#include "services/events/TLYTallyController.h"
#include "services/events/TLYWriteEventOperation.h"

#include "services/toolbox/compression/Data+TBXZLibAdditions.h"

#include "platform/foundation/UUID.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using platform::testing::readFile;

namespace fs = std::filesystem;

// The number of lines in a log, checking every line is whole and well framed; each custom event
// line (unique by its eventId) is counted in `custom`.
std::size_t countWholeLines(const std::string& text, std::map<std::string, int>& custom)
{
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "a partial line";
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(start, end - start);
        const std::size_t c = line.find('\t', line.find('\t', line.find('\t') + 1) + 1);
        EXPECT_NE(c, std::string::npos) << line;
        if (c != std::string::npos && line.find("\tcustom\t") != std::string::npos)
            ++custom[line];
        ++lines;
        start = end + 1;
    }
    return lines;
}

std::string logOfPackage(const std::string& body)
{
    const std::string head = "Content-Transfer-Encoding: binary\r\n\r\n";
    const std::size_t from = body.find(head);
    const std::size_t to = body.rfind("\r\n--");
    if (from == std::string::npos || to == std::string::npos || to < from)
        return "(not a package)";
    const std::string gz = body.substr(from + head.size(), to - from - head.size());
    const auto log = tbx_dataByInflatingBytes(gz.data(), gz.size(), 1 << 24);
    return log ? std::string(log->begin(), log->end()) : "(not a gzip stream)";
}

class FixedMetadata final : public TLYMetadataSerializable {
public:
    std::string eventName() const override { return "metadata"; }
    platform::Dictionary dictionaryRepresentationWithStartTime(std::uint64_t startTime) const override
    {
        return platform::Dictionary{{"session_id", "killed"}, {"started_at", static_cast<std::int64_t>(startTime)}};
    }
};

TEST(TLYKilledLaunchTest, NothingWholeIsLostWhenALaunchIsKilledMidWriteOrMidRotation)
{
    platform::testing::TemporaryContainer container;
    const std::string root = container.path() + "/analytics/v2";
    const std::string events = root + "/events";
    fs::create_directories(events);

    // A launch that appends events and rotates its logs as fast as it can, reporting each event
    // once it is written, until it is killed.
    platform::testing::ChildProcess launch([&]() -> int {
        auto metadata = std::make_shared<FixedMetadata>();
        for (int batch = 0;; ++batch) {
            const std::string log = events + "/" + platform::UUID().UUIDString() + ".log";
            for (int i = 0; i < 40; ++i) {
                TLYWriteEventOperation write(std::make_shared<TLYCustomEvent>("tap", platform::Dictionary{{"n", i}}),
                    metadata, log);
                write.main();
                if (write.success())
                    std::printf("written\n");
                std::fflush(stdout);
            }
            TLYCompressLogOperation compress(log, TLYCompressLogOperation::compressedURLForUncompressedURL(log));
            compress.main();
            if (compress.success())
                fs::remove(log);
            const std::string boundary = platform::UUID().UUIDString();
            TLYPackageLogOperation package(compress.compressedLogURL(),
                TLYPackageLogOperation::multipartURLForCompressedURL(log, boundary), boundary);
            package.main();
            if (package.success())
                fs::remove(compress.compressedLogURL());
        }
    });
    std::size_t written = 0;
    while (written < 300 && launch.readLine(30))
        ++written;
    launch.stop(SIGKILL);
    ASSERT_GE(written, 300u);

    // The next launch resumes whatever the kill left; with no settings yet, everything waits as
    // packages on disk.
    TLYHostFacts host;
    host.installID = "hello";
    host.executionIdentifier = "next";
    auto controller = TLYTallyController::create(std::nullopt, root, host);
    ASSERT_TRUE(controller->shutdown());

    std::map<std::string, int> custom;
    for (const auto& entry : fs::directory_iterator(events)) {
        const std::string name = entry.path().filename().string();
        const std::string extension = entry.path().extension().string();
        if (extension == ".multipartmime")
            countWholeLines(logOfPackage(readFile(entry.path().string())), custom);
        else if (extension == ".log")
            countWholeLines(readFile(entry.path().string()), custom);
        else if (extension == ".damaged")
            continue; // a log the kill cut inside a line: its whole lines went on in a new log
        else
            ADD_FAILURE() << "left behind: " << name;
    }
    // Every event the killed launch reported written is still there (it went on writing while the
    // test read), and each once: a gzip file a package carries is not packaged again.
    EXPECT_GE(custom.size(), written);
    for (const auto& [line, copies] : custom)
        EXPECT_EQ(copies, 1) << line;
}

} // namespace
