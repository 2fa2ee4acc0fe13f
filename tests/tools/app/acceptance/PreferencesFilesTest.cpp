// ze-weather's preferences files on a used container.
//
// Flipped in place so that they still parse, they used to be read as they stood: a place that no
// longer decoded was skipped ("Ignoring unreadable ZEPlaceManagerFavouriteKey", no copy), a flipped
// key or value of the group's preferences went unnoticed. A preferences file that does not read back
// as it was written is set aside in one line saying what was lost, and the next run is quiet.
//
// The measurement engine marks its preferences file as excluded from backup once; every later write
// replaced the file, and the mark went with the first replacement. It stays on the file through
// every write.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rewrites the file at `path` in place (the same file, as a disk's fault would leave it).
void writeInPlace(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `bytes` with one letter of its longest run of letters changed in case: a key or a string value of
// a property list still reads, as another one.
std::string withALetterFlipped(std::string bytes)
{
    std::size_t bestStart = 0;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t j = i;
        while (j < bytes.size() && std::isalpha(static_cast<unsigned char>(bytes[j])))
            ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j + 1;
    }
    if (bestLength > 0)
        bytes[bestStart + bestLength / 2] ^= 0x20;
    return bytes;
}

// `bytes` with 48 bytes in the middle flipped, where a preferences file holds its values.
std::string withTheMiddleFlipped(std::string bytes)
{
    const std::size_t count = std::min<std::size_t>(48, bytes.size());
    for (std::size_t i = (bytes.size() - count) / 2; i < (bytes.size() - count) / 2 + count; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
    return bytes;
}

std::vector<std::string> linesStartingWith(const TimedRun& run, const std::string& speaker)
{
    std::vector<std::string> said;
    for (const std::string& line : run.lines)
        if (line.starts_with(speaker))
            said.push_back(line);
    return said;
}

class PreferencesFilesTest : public AcceptanceRuns {
protected:
    // Two runs: the first sees the introduction and keeps Oslo, the second makes Bergen the favourite
    // for a while and keeps it among the recently visited places.
    // The same in every case: played once and copied.
    void SetUp() override
    {
        AcceptanceRuns::SetUp();
        startFromUsedContainer("PreferencesFilesTest: Oslo, then Bergen", [this] {
            for (const char* place : {"Oslo", "Bergen"}) {
                const TimedRun used = run({place});
                ASSERT_TRUE(used.ended) << used.tail();
                ASSERT_EQ(used.status, 0) << used.tail();
            }
        });
    }

    const fs::path application_ = fs::path(container_.path()) / "Application/Library/Preferences/no.ze.weather.plist";
    const fs::path group_ = fs::path(container_.path()) / "AppGroup/group.no.ze.weather/Library/Preferences/group.no.ze.weather.plist";
};

TEST_F(PreferencesFilesTest, AFlippedPreferencesFileIsSetAsideOnceSayingWhatWasLost)
{
    const struct {
        const char* name;
        fs::path file;
        std::function<std::string(std::string)> flip;
    } cases[] = {
        {"the application's, a letter", application_, withALetterFlipped},
        {"the application's, its middle", application_, withTheMiddleFlipped},
        {"the group's, a letter", group_, withALetterFlipped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fs::is_regular_file(c.file));
        const std::string flipped = c.flip(bytesOf(c.file));
        writeInPlace(c.file, flipped);

        const TimedRun damaged = run({"Oslo"});
        EXPECT_TRUE(damaged.ended) << damaged.tail();
        EXPECT_FALSE(damaged.hasLineContaining("Ignoring unreadable")) << damaged.linesWith("Ignoring unreadable");
        const std::vector<std::string> said = linesStartingWith(damaged, "UserDefaults: ");
        ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
        EXPECT_TRUE(said[0].starts_with("UserDefaults: " + c.file.string() + " is damaged (")) << said[0];
        EXPECT_NE(said[0].find("; the suite starts empty; it is kept as " + c.file.string() + ".damaged"), std::string::npos)
            << said[0];
        EXPECT_EQ(bytesOf(c.file.string() + ".damaged"), flipped) << "the bytes are kept";

        const TimedRun next = run({"Oslo"});
        EXPECT_TRUE(next.ended) << next.tail();
        EXPECT_EQ(next.status, 0) << next.tail(40);
        EXPECT_EQ(linesStartingWith(next, "UserDefaults: "), std::vector<std::string>{}) << "the next run is quiet";
        EXPECT_FALSE(next.hasLineContaining("Ignoring unreadable"));
    }
}

TEST_F(PreferencesFilesTest, TheMeasurementPreferencesKeepTheirBackupMark)
{
    const fs::path measurement = fs::path(container_.path()) / "Application/Library/Preferences/org.zeweather.measurement.state.plist";
    const auto marked = [&measurement] {
        char value = 0;
        return ::getxattr(measurement.c_str(), "user.ze.exclude-from-backup", &value, 1) == 1 && value == '1';
    };
    ASSERT_TRUE(fs::is_regular_file(measurement));
    EXPECT_TRUE(marked()) << "after two runs";
    const TimedRun third = run({"Oslo"});
    ASSERT_TRUE(third.ended) << third.tail();
    EXPECT_TRUE(marked()) << "after a third";
}

} // namespace
} // namespace weather::testing
