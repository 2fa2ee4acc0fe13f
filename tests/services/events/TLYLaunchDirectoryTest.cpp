#include "services/events/TLYLaunchDirectory.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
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

// The events folder swapped for a link to a folder outside while a launch runs, where folders stand
// named like the launch's own folder and like a folder a launch that has gone left: the launch goes on
// in the events folder it reached at its start, and nothing outside is emptied or removed (a removal
// by name once went through the link and took the outside folder named like the launch's).
TEST(TLYLaunchDirectoryTest, TheEventsFolderSwappedForALinkOutsideLeadsNowhere)
{
    platform::testing::TemporaryContainer container;
    const std::string events = container.path() + "/events";
    const std::string held = container.path() + "/events-held"; // where the launch's events folder goes
    const std::string outside = container.outsidePath() + "/events";
    fs::create_directories(events);
    fs::create_directories(outside);
    bool swapped = false;
    const auto swap = [&] {
        if (swapped)
            return;
        swapped = true;
        fs::rename(events, held);
        fs::create_directory_symlink(outside, events);
    };
    const auto unswap = [&] {
        fs::remove(events);
        fs::rename(held, events);
        swapped = false;
    };

    // Swapped the moment the launch reaches for its folder to hand it back, if it reaches by name.
    {
        std::unique_ptr<TLYLaunchDirectory> directory = TLYLaunchDirectory::create(events);
        ASSERT_TRUE(directory);
        const std::string name = fs::path(directory->path()).filename();
        fs::create_directory(outside + "/" + name);
        platform::Container::setPlaceHookForTesting([&](const std::string&) { swap(); });
        directory->release();
        platform::Container::setPlaceHookForTesting(nullptr);
        swap();
        EXPECT_TRUE(fs::is_directory(outside + "/" + name)) << "the outside folder named like the launch's was removed";
        EXPECT_FALSE(fs::exists(held + "/" + name)) << "the launch's own folder stays";
        unswap();
    }

    // Swapped between the start and the adoption of what a launch that has gone left.
    const std::string left = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.launch";
    fs::create_directory(events + "/" + left);
    std::ofstream(events + "/" + left + "/1.log") << "left by a launch that has gone";
    fs::create_directory(outside + "/" + left);
    std::ofstream(outside + "/" + left + "/outside.log") << "outside";
    std::unique_ptr<TLYLaunchDirectory> directory = TLYLaunchDirectory::create(events);
    ASSERT_TRUE(directory);
    const std::string name = fs::path(directory->path()).filename();
    std::ofstream(directory->path() + "/2.log") << "this launch's";
    fs::create_directory(outside + "/" + name);
    std::ofstream(outside + "/" + name + "/outside.log") << "outside";
    swap();
    directory->adoptLeftovers();
    directory->release();
    for (const std::string& folder : {left, name}) {
        EXPECT_TRUE(fs::is_regular_file(outside + "/" + folder + "/outside.log")) << folder;
        EXPECT_EQ(std::distance(fs::directory_iterator(outside + "/" + folder), fs::directory_iterator()), 1) << folder;
    }
    EXPECT_TRUE(fs::is_regular_file(held + "/1.log")) << "what the launch that has gone left is taken up where the launch works";
    EXPECT_TRUE(fs::is_regular_file(held + "/2.log")) << "the launch's own log goes back to the events folder it holds";
    EXPECT_FALSE(fs::exists(held + "/" + left));
    EXPECT_FALSE(fs::exists(held + "/" + name));
}

} // namespace
