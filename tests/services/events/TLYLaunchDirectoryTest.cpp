#include "services/events/TLYLaunchDirectory.h"

#include "platform/core/Log.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What stands at a launch folder's name and is no folder is set aside with one line naming it, never
// followed nor taken in as a loose file (which was then removed unsaid); the next launch says nothing.
TEST(TLYLaunchDirectoryTest, WhatIsNoFolderAtALaunchFolderNameIsSetAsideOnceWithALine)
{
    const struct {
        const char* name;
        std::function<void(const std::string& path, const std::string& outside)> plant;
    } kinds[] = {
        {"a link to a folder outside", [](const std::string& path, const std::string& outside) { fs::create_directory_symlink(outside, path); }},
        {"a dangling link", [](const std::string& path, const std::string& outside) { fs::create_symlink(outside + "-absent", path); }},
        {"a named pipe", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        platform::testing::TemporaryContainer container;
        const std::string events = container.path() + "/events";
        const std::string outside = container.path() + "/outside";
        fs::create_directories(events);
        fs::create_directories(outside);
        std::ofstream(outside + "/1.log") << "outside";
        const std::string path = events + "/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.launch";
        kind.plant(path, outside);
        std::vector<std::string> lines;
        for (int launch = 0; launch < 2; ++launch) {
            platform::ScopedLogCapture log;
            std::unique_ptr<TLYLaunchDirectory> directory = TLYLaunchDirectory::create(events);
            ASSERT_TRUE(directory);
            directory->adoptLeftovers();
            directory->release();
            for (const std::string& line : log.lines())
                if (line.find(path) != std::string::npos)
                    lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(path + " is damaged ("), std::string::npos) << lines[0];
        EXPECT_TRUE(fs::exists(fs::symlink_status(path + ".damaged")));
        EXPECT_TRUE(fs::exists(outside + "/1.log"));
    }
}

// The kit keeps no folder loose in the events folder but the launch folders: one planted at a log's
// name goes with one line naming it where it stood, and what it holds goes with it.
TEST(TLYLaunchDirectoryTest, AFolderLooseAtALogsNameIsRemovedWithOneLine)
{
    platform::testing::TemporaryContainer container;
    const std::string events = container.path() + "/events";
    const std::string path = events + "/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.log";
    fs::create_directories(path);
    std::ofstream(path + "/inside") << "planted";
    std::ofstream(events + "/1.log") << "a loose log";
    std::vector<std::string> lines;
    for (int launch = 0; launch < 2; ++launch) {
        platform::ScopedLogCapture log;
        std::unique_ptr<TLYLaunchDirectory> directory = TLYLaunchDirectory::create(events);
        ASSERT_TRUE(directory);
        directory->adoptLeftovers();
        if (launch == 0) {
            EXPECT_FALSE(fs::exists(directory->path() + "/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.log"));
            EXPECT_TRUE(fs::is_regular_file(directory->path() + "/1.log")) << "the loose log is taken in as always";
        }
        directory->release();
        for (const std::string& line : log.lines())
            if (line.find("0F1E2D3C") != std::string::npos)
                lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(path + " is a folder"), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
