#include "platform/foundation/OutsideFiles.h"

#include "platform/foundation/FoundationErrors.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// The door reads what lies outside the container, links followed, and nothing of the container's:
// that is the gate's, and a path beneath the root (the root itself too) is refused however it is
// spelt. Files of /proc, which say they are empty, are read to their end.
TEST(OutsideFilesTest, ReadsWhatLiesOutsideAndRefusesTheContainer)
{
    platform::testing::TemporaryContainer container;
    const std::string outside = container.outsidePath();
    std::ofstream(outside + "/profile.json") << "{\"idiom\":\"pad\"}";
    std::ofstream(outside + "/large") << std::string(2048, 'x');
    fs::create_symlink(outside + "/profile.json", outside + "/linked.json");
    fs::create_directories(container.path() + "/Application/Library");
    std::ofstream(container.path() + "/Application/Library/secret") << "the container's";

    const struct {
        std::string path;
        std::optional<std::string> contents; // read whole, or
        std::int64_t code;                   // refused with this code
        int cause;                           // and this POSIX cause (0: any)
    } cases[] = {
        {outside + "/profile.json", "{\"idiom\":\"pad\"}", 0, 0},
        {outside + "/linked.json", "{\"idiom\":\"pad\"}", 0, 0},
        {outside + "/missing", std::nullopt, platform::kFileReadNoSuchFileError, ENOENT},
        {outside, std::nullopt, platform::kFileReadCorruptFileError, 0},
        {outside + "/large", std::nullopt, platform::kFileReadTooLargeError, 0},
        {container.path() + "/Application/Library/secret", std::nullopt, platform::kFileReadUnknownError, EXDEV},
        {container.path() + "/Application/../Application/Library/secret", std::nullopt, platform::kFileReadUnknownError, EXDEV},
        {container.path(), std::nullopt, platform::kFileReadUnknownError, EXDEV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const platform::Result<platform::Data> read = platform::OutsideFiles::contentsAtPath(c.path, 1024);
        if (c.contents) {
            ASSERT_TRUE(read) << read.error().description();
            EXPECT_EQ(std::string(read->begin(), read->end()), *c.contents);
            EXPECT_TRUE(platform::OutsideFiles::attributesOfItemAtPath(c.path));
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code(), c.code) << read.error().description();
        if (c.cause != 0) {
            EXPECT_EQ(platform::posixCauseOf(read.error()), c.cause);
        }
        if (c.cause == EXDEV) {
            EXPECT_FALSE(platform::OutsideFiles::attributesOfItemAtPath(c.path));
        }
    }

    const platform::Result<platform::Data> status = platform::OutsideFiles::contentsAtPath("/proc/self/status", 64 * 1024);
    ASSERT_TRUE(status);
    EXPECT_NE(std::string(status->begin(), status->end()).find("TracerPid:"), std::string::npos);
}

} // namespace
