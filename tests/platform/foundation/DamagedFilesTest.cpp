/*
 * Checks how a damaged file, folder or link is put out of the way: moved beside itself under a
 * name with a suffix, an earlier copy replaced, and the loss told in one log line. A typical test
 * writes a real item below the container's folders, calls DamagedFiles::setAside, then compares
 * the returned path, the disk and the captured lines. The container and the log capture belong to
 * the fixture, so a count of lines covers what the test has caused so far. Links are inspected
 * without following them, since a move that went through a link would touch files elsewhere.
 */
#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "tests/support/ScopedReadOnlyFolder.h"
#include "tests/support/TemporaryContainer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so the exact line counts below begin from a new
// capture.
class DamagedFilesTest : public ::testing::Test {
protected:
    // Replaces whatever the file held. The stream is a temporary that closes at the end of its
    // statement, so the bytes are on disk before the path is returned.
    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = Container::documentsPath() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // A file that is missing reads as an empty string, so the tests compare with content that is
    // not empty.
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testing::TemporaryContainer container_;
    ScopedLogCapture log_;
};

TEST_F(DamagedFilesTest, AFileIsKeptBesideItselfWithOneLineSayingWhatWasLost)
{
    const std::string path = write("hits.sqlite", "not a database");
    Result<std::string> aside = DamagedFiles::setAside("WAT", path, "it is not a database", "3 stored hits were lost");
    ASSERT_TRUE(aside.ok());
    EXPECT_EQ(*aside, path + ".damaged");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read(*aside), "not a database");
    // Stops the test here if the count differs, as the next line indexes the first entry.
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.lines()[0], "WAT: " + path + " is damaged (it is not a database); 3 stored hits were lost; it is kept as "
            + path + ".damaged");
}

TEST_F(DamagedFilesTest, ALinkIsSetAsideAsALinkAndWhatItPointsAtIsLeftAlone)
{
    // The targets lie in a folder of their own, so a change made through either link shows there.
    const std::string outside = container_.path() + "/outside";
    fs::create_directory(outside);
    std::ofstream(outside + "/victim") << "keep me";
    const std::string file = Container::documentsPath() + "/settings.json";
    const std::string folder = Container::documentsPath() + "/Logs";
    fs::create_symlink(outside + "/victim", file);
    fs::create_directory_symlink(outside, folder);

    ASSERT_TRUE(DamagedFiles::setAside("Kit", file, "it is a link", "").ok());
    ASSERT_TRUE(DamagedFiles::setAside("Kit", folder, "it is a link", "").ok());

    // is_symlink looks at the link itself; a copy of what it points at would be a plain file or
    // folder and fail here.
    EXPECT_TRUE(fs::is_symlink(file + ".damaged"));
    EXPECT_TRUE(fs::is_symlink(folder + ".damaged"));
    EXPECT_EQ(read(outside + "/victim"), "keep me");
    // Had the suffix gone to the target and not the link, the entry would be named victim.damaged.
    EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "victim");
    // An empty loss text drops its whole clause, semicolon included; the first test shows the line
    // with one.
    EXPECT_EQ(log_.lines()[0], "Kit: " + file + " is damaged (it is a link); it is kept as " + file + ".damaged");
}

TEST_F(DamagedFilesTest, AnEarlierCopyMakesWayEvenWhenItWasAFolder)
{
    const std::string path = write("buffer", "second");
    // The earlier copy is a folder with a file in it. A file cannot be renamed over a folder, and
    // a folder that is not empty cannot be removed by itself, so its contents have to go first.
    fs::create_directory(path + ".damaged");
    std::ofstream(path + ".damaged/inside") << "first";
    ASSERT_TRUE(DamagedFiles::setAside("AMS", path, "cut short", "").ok());
    EXPECT_EQ(read(path + ".damaged"), "second");
}

// A copy set aside is never set aside again: not when a store asks, not when a folder walk meets it
// where a folder was asked for (a link set aside in place of a folder whose name is still listed).
TEST_F(DamagedFilesTest, ACopyAlreadySetAsideIsNeverSetAsideAgain)
{
    const std::string outside = container_.path() + "/outside";
    fs::create_directory(outside);
    const std::string folder = Container::cachesPath() + "/Log/greenhouse";
    fs::create_directories(Container::cachesPath() + "/Log");
    fs::create_directory_symlink(outside, folder);
    // Meeting a link where a folder is wanted, the call moves the link to greenhouse.damaged and
    // still succeeds. That is the one line the rest of the test counts from.
    ASSERT_TRUE(FileManager::defaultManager()->createDirectoryAtPath(folder, IntermediateDirectories::Create).ok());
    ASSERT_EQ(log_.lines().size(), 1u) << "the link is set aside once";
    ASSERT_TRUE(fs::is_symlink(folder + ".damaged"));

    for (int launch = 0; launch < 3; ++launch) {
        // The link already bears the suffix, so listing it fails and does not move it again.
        EXPECT_FALSE(FileManager::defaultManager()->contentsOfDirectoryAtPath(folder + ".damaged").ok());
        // Here the link is a folder in the middle of the path, and the walk must stop at it.
        EXPECT_FALSE(FileManager::defaultManager()->createDirectoryAtPath(folder + ".damaged/2", IntermediateDirectories::Create).ok());
        // Asking again succeeds and returns the path it was given, with no move and no line.
        Result<std::string> again = DamagedFiles::setAside("Log", folder + ".damaged", "it is a symbolic link, not a folder", "");
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*again, folder + ".damaged");
        EXPECT_TRUE(DamagedFiles::setAsideQuietly(folder + ".damaged").ok());
    }
    EXPECT_TRUE(fs::is_symlink(folder + ".damaged"));
    // symlink_status does not follow the link, so a second copy would be found whatever it pointed
    // at.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + ".damaged.damaged")));
    // A walk that followed the link would have made the folder "2" in here.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());
}

// A name too long to take the suffix is set aside under a name cut to fit, once: names that start
// alike each keep a copy of their own, and setting one aside again replaces its earlier copy.
TEST_F(DamagedFilesTest, ANameTooLongForTheSuffixIsSetAsideUnderOneThatFits)
{
    // A file name holds at most 255 bytes. The suffix takes 8, so 247 letters fit exactly (247 + 8
    // = 255) and 248 are the first that need a cut.
    const struct {
        const char* label;
        std::string name;
    } cases[] = {
        {"just fits", std::string(255 - DamagedFiles::kSuffix.size(), 'a')},
        {"one too many", std::string(255 - DamagedFiles::kSuffix.size() + 1, 'b')},
        {"250 characters", std::string(250, 'c')},
        {"the longest name", std::string(255, 'd')},
        // Two-byte characters: the cut keeps each whole.
        {"250 bytes of two-byte characters", [] {
             // Each character is two bytes, so 125 of them make 250; a cut at an odd byte would
             // split one.
             std::string name;
             while (name.size() < 250)
                 name += "\u00e9";
             return name;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one fixture, so the lines of the case before are dropped to keep the
        // count below per case.
        log_.sink().clear();
        const std::string path = write(c.name, "damaged");
        // A second item whose name starts alike and ends otherwise.
        std::string other = c.name;
        // The names differ in their last byte alone, which a cut takes away. Names that were
        // merely shortened would collide, and the second copy would replace the first.
        other.back() = 'z';
        const std::string otherPath = write(other, "other");
        Result<std::string> aside = DamagedFiles::setAside("Kit", path, "it is cut short", "");
        ASSERT_TRUE(aside.ok()) << aside.error().description();
        Result<std::string> otherAside = DamagedFiles::setAside("Kit", otherPath, "it is cut short", "");
        ASSERT_TRUE(otherAside.ok()) << otherAside.error().description();
        EXPECT_NE(*aside, *otherAside);
        EXPECT_LE(fs::path(*aside).filename().string().size(), 255u);
        EXPECT_TRUE(DamagedFiles::isSetAside(*aside));
        // The name follows from the path alone: it comes out the same now that the file has moved.
        EXPECT_EQ(*aside, DamagedFiles::asidePath(path));
        EXPECT_EQ(read(*aside), "damaged");
        EXPECT_EQ(read(*otherAside), "other");
        EXPECT_FALSE(fs::exists(path));
        // Only the 247-letter name keeps its full length before the suffix.
        if (c.name.size() + DamagedFiles::kSuffix.size() <= 255) {
            EXPECT_EQ(*aside, path + ".damaged");
        }
        // Back at the next launch: its earlier copy makes way, no third copy is made.
        write(c.name, "again");
        ASSERT_TRUE(DamagedFiles::setAside("Kit", path, "it is cut short", "").ok());
        EXPECT_EQ(read(*aside), "again");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Container::documentsPath()))
            ++entries;
        // One copy of each item: the third call replaced the first copy and made no new one.
        EXPECT_EQ(entries, 2u);
        // One line for each of the three calls: the item, its neighbour, and the item again.
        EXPECT_EQ(log_.lines().size(), 3u) << ::testing::PrintToString(log_.lines());
        for (const auto& entry : fs::directory_iterator(Container::documentsPath()))
            fs::remove(entry.path());
    }
}

TEST_F(DamagedFilesTest, NothingThereIsNoSuchFileWithoutALine)
{
    // With nothing to move there is nothing lost, so the caller gets an error and the log stays
    // empty.
    Result<std::string> aside = DamagedFiles::setAside("AMS", Container::documentsPath() + "/none", "cut short", "");
    ASSERT_FALSE(aside.ok());
    EXPECT_TRUE(aside.error().is(kCocoaErrorDomain, kFileNoSuchFileError));
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(DamagedFilesTest, AFileThatCannotBeMovedIsLeftWhereItIsAndTheLineSaysSo)
{
    const std::string path = write("items.sealed", "x");
    // Comes after the write, which needs the folder writable. Renaming changes the folder's
    // entries, so a read-only folder is what stops the move.
    testing::ScopedReadOnlyFolder readOnly(Container::documentsPath());
    if (!readOnly.mounted())
        GTEST_SKIP() << readOnly.reason();
    Result<std::string> aside = DamagedFiles::setAside("Keychain", path, "it does not unseal", "");
    EXPECT_FALSE(aside.ok());
    EXPECT_TRUE(fs::exists(path));
    ASSERT_EQ(log_.lines().size(), 1u);
    // Only two fixed phrases are looked for, which leaves the wording around them free to change.
    EXPECT_NE(log_.lines()[0].find("could not be set aside"), std::string::npos);
    EXPECT_NE(log_.lines()[0].find("is left where it is"), std::string::npos);
}

} // namespace
} // namespace platform
