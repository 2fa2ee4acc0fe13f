#include "platform/foundation/TemporaryFile.h"

#include "platform/foundation/FileManager.h"
#include "platform/core/Log.h"

#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <vector>
#include <sstream>

using namespace platform;
using platform::testing::TemporaryContainer;

namespace {

namespace fs = std::filesystem;

std::string readString(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode;
}

// The id of a process that has ended (and been reaped), as a writer killed by a signal leaves it.
pid_t endedProcessID()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace

TEST(TemporaryFileTest, IsANewPrivateFileBesideItsTargetUnderAFreshName)
{
    TemporaryContainer container;
    const std::string target = container.path() + "/settings.plist";
    TemporaryFile first = TemporaryFile::createBeside(target).value();
    TemporaryFile second = TemporaryFile::createBeside(target).value();

    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(fs::path(first.path()).parent_path(), fs::path(container.path()));
    const std::string name = fs::path(first.path()).filename().string();
    EXPECT_TRUE(name.starts_with(".settings.plist.")) << name;
    EXPECT_TRUE(TemporaryFile::isTemporaryFileName(name)) << name;
    EXPECT_TRUE(S_ISREG(modeOf(first.path())));
    EXPECT_EQ(modeOf(first.path()) & 0777, 0600u);
}

TEST(TemporaryFileTest, CommitReplacesTheTargetAndAnythingElseLeavesNoTrace)
{
    TemporaryContainer container;
    const std::string folder = container.path();
    const std::string target = folder + "/ca.pem";
    // A link at the target is replaced, never written through.
    const std::string victim = folder + "/victim";
    std::ofstream(victim) << "untouched";
    fs::create_symlink(victim, target);

    {
        TemporaryFile file = TemporaryFile::createBeside(target).value();
        ASSERT_TRUE(file.write("certificate").ok());
        ASSERT_TRUE(file.commit(target, 0644).ok());
    }
    EXPECT_EQ(readString(target), "certificate");
    EXPECT_TRUE(S_ISREG(modeOf(target)));
    EXPECT_EQ(modeOf(target) & 0777, 0644u);
    EXPECT_EQ(readString(victim), "untouched");

    {
        TemporaryFile dropped = TemporaryFile::createBeside(target).value();
        ASSERT_TRUE(dropped.write("half").ok());
    }
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"ca.pem", "victim"}));

    std::string kept;
    {
        TemporaryFile download = TemporaryFile::createIn(folder, "download").value();
        ASSERT_TRUE(download.write("bytes").ok());
        kept = download.path();
        ASSERT_TRUE(download.release().ok());
    }
    EXPECT_EQ(readString(kept), "bytes");
}

TEST(TemporaryFileTest, NoFileInAMissingFolder)
{
    TemporaryContainer container;
    EXPECT_FALSE(TemporaryFile::createBeside(container.path() + "/missing/file").ok());
}

// A writer killed between creating its temporary file and the rename left the file for ever.
TEST(TemporaryFileTest, StaleFilesOfEndedWritersAreRemovedAndNothingElse)
{
    TemporaryContainer container;
    const std::string folder = container.path();
    const std::string dead = std::to_string(endedProcessID());
    const std::string alive = std::to_string(::getpid());
    const std::string random = "abcdefghij12";
    const std::string leftover = ".no.ze.weather.plist.ze-tmp-" + dead + "-" + random;
    const std::string beingWritten = ".no.ze.weather.plist.ze-tmp-" + alive + "-" + random;
    const std::string folderOfTheRunning = "x.ze-tmp-" + alive + "-" + random;
    for (const std::string& name : {leftover, beingWritten, std::string("no.ze.weather.plist"),
             std::string(".other.tmp-") + dead, std::string("a.ze-tmp-") + dead + "-short"})
        std::ofstream(folder + "/" + name) << "x";
    fs::create_directory(folder + "/" + folderOfTheRunning);

    EXPECT_EQ(TemporaryFile::removeStaleFiles(folder), 1u);
    const std::set<std::string> names = namesIn(folder);
    EXPECT_FALSE(names.contains(leftover));
    EXPECT_TRUE(names.contains(beingWritten));
    EXPECT_TRUE(names.contains("no.ze.weather.plist"));
    EXPECT_TRUE(names.contains(folderOfTheRunning));
    EXPECT_EQ(names.size(), 5u);

    EXPECT_EQ(TemporaryFile::removeStaleFiles(folder + "/missing"), 0u);
}

// No writer leaves anything but a file at a temporary name: whatever else stands at the name of one
// whose writer has gone (after a crash) was planted, and goes with one line, never followed.
TEST(TemporaryFileTest, WhatIsNoFileAtAStaleNameIsRemovedItselfWithOneLine)
{
    struct Case {
        const char* kind;
        std::function<void(const fs::path& at, const fs::path& outside)> plant;
    };
    const std::vector<Case> cases{
        {"a symbolic link", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "victim", at); }},
        {"a symbolic link", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "absent", at); }},
        {"a symbolic link", [](const fs::path& at, const fs::path& outside) { fs::create_directory_symlink(outside, at); }},
        {"a named pipe", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a socket", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mknod(at.c_str(), S_IFSOCK | 0600, 0), 0); }},
        {"a folder", [](const fs::path& at, const fs::path&) {
             fs::create_directory(at);
             std::ofstream(at / "inside") << "planted";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TemporaryContainer container;
        const fs::path folder = fs::path(container.path()) / "tmp";
        const fs::path outside = fs::path(container.path()) / "outside";
        fs::create_directories(folder);
        fs::create_directories(outside);
        std::ofstream(outside / "victim") << "outside";
        const fs::path at = folder / ("URLSessionDownload.ze-tmp-" + std::to_string(endedProcessID()) + "-abcdefghij12");
        c.plant(at, outside);
        ScopedLogCapture log;

        EXPECT_EQ(TemporaryFile::removeStaleFiles(folder.string()), 1u);

        std::error_code error;
        EXPECT_FALSE(fs::exists(fs::symlink_status(at, error))) << at << " is still there";
        ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
        EXPECT_NE(log.lines()[0].find(at.string() + " is " + c.kind), std::string::npos) << log.lines()[0];
        EXPECT_EQ(readString((outside / "victim").string()), "outside");
        EXPECT_EQ(namesIn(outside.string()), (std::set<std::string>{"victim"}));

        // Nothing is left to say at the next start.
        ScopedLogCapture next;
        EXPECT_EQ(TemporaryFile::removeStaleFiles(folder.string()), 0u);
        EXPECT_TRUE(next.lines().empty());
    }
}

TEST(TemporaryFileTest, PiecesAreWrittenInOrderPastTheSystemsLimitOfPiecesPerWrite)
{
    TemporaryContainer container;
    const std::string target = container.path() + "/pieces";
    // More pieces than one gather write takes, with empty ones among them and at both ends.
    std::vector<std::string> texts{""};
    for (int i = 0; i < 3000; ++i)
        texts.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + (i % 500 == 0 ? std::string(100000, 'z') : ","));
    texts.emplace_back();
    const std::vector<std::string_view> pieces(texts.begin(), texts.end());
    std::string expected;
    for (const std::string& text : texts)
        expected += text;

    TemporaryFile file = TemporaryFile::createBeside(target).value();
    ASSERT_TRUE(file.write(pieces).ok());
    ASSERT_TRUE(file.write(std::span<const std::string_view>()).ok());
    ASSERT_TRUE(file.commit(target).ok());
    EXPECT_EQ(readString(target), expected);
}

// A file marked as excluded from backup and replaced atomically stays marked: the mark used to go
// with the first write after it was set. An unmarked file stays unmarked.
TEST(TemporaryFileTest, CommitKeepsTheBackupMarkOfTheFileItReplaces)
{
    TemporaryContainer container;
    const std::string marked = container.path() + "/marked.plist";
    const std::string unmarked = container.path() + "/unmarked.plist";
    std::ofstream(marked) << "first";
    std::ofstream(unmarked) << "first";
    auto files = FileManager::defaultManager();
    ASSERT_TRUE(files->setExcludedFromBackup(marked, true).ok());
    if (!files->isExcludedFromBackup(marked))
        GTEST_SKIP() << "the file system here keeps no user extended attributes";
    ASSERT_FALSE(files->isExcludedFromBackup(unmarked));
    for (int write = 0; write < 3; ++write) {
        for (const std::string& target : {marked, unmarked}) {
            TemporaryFile file = TemporaryFile::createBeside(target).value();
            ASSERT_TRUE(file.write("again").ok());
            ASSERT_TRUE(file.commit(target).ok());
        }
        EXPECT_TRUE(files->isExcludedFromBackup(marked)) << "after write " << write;
        EXPECT_FALSE(files->isExcludedFromBackup(unmarked)) << "after write " << write;
    }
}
