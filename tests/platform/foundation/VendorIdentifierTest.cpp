// The identifier for vendor, as the application's own bundle gets it: kept in its group's container,
// the same for every call and every process of the group, made again only when its file is damaged.

#include "platform/foundation/VendorIdentifier.h"

#include "platform/core/Log.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Container.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/ScopedSmallDisk.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace platform;

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class VendorIdentifierTest : public ::testing::Test {
protected:
    void SetUp() override { SharedInstances::resetAll(); }
    void TearDown() override { SharedInstances::resetAll(); }

    std::string identifierPath(const std::string& group) const
    {
        return container_.path() + "/AppGroup/" + group + "/Library/" + VendorIdentifier::kFileName;
    }

    // The application's own resources: its bundle names the group "group.no.ze.weather".
    platform::testing::ScopedEnvironmentVariable resources_{"ZE_RESOURCES", std::nullopt};
    platform::testing::TemporaryContainer container_;
};

TEST_F(VendorIdentifierTest, TheApplicationsGroupKeepsOneIdentifierInItsContainer)
{
    const std::optional<UUID> first = VendorIdentifier::identifierForVendor();
    ASSERT_TRUE(first);
    EXPECT_EQ(VendorIdentifier::identifierForVendor(), first);
    EXPECT_EQ(fileText(identifierPath("group.no.ze.weather")), first->UUIDString());

    // Another group is another vendor's.
    const std::optional<UUID> elsewhere = VendorIdentifier::identifierForGroup("group.example.other");
    ASSERT_TRUE(elsewhere);
    EXPECT_NE(elsewhere, first);
}

TEST_F(VendorIdentifierTest, ProcessesStartingTogetherAgreeOnOne)
{
    // The children wait at a gate so that their first looks at the empty container meet.
    const std::string gate = container_.path() + "/gate";
    std::vector<std::unique_ptr<platform::testing::ChildProcess>> children;
    for (int i = 0; i < 12; ++i)
        children.push_back(std::make_unique<platform::testing::ChildProcess>([gate] {
            while (!std::filesystem::exists(gate))
                std::this_thread::yield();
            std::optional<UUID> made = VendorIdentifier::identifierForGroup("group.no.ze.weather");
            std::cout << (made ? made->UUIDString() : std::string("none")) << std::endl;
            return 0;
        }));
    std::ofstream(gate) << "go";
    std::set<std::string> seen;
    for (auto& child : children) {
        seen.insert(child->readLine(30).value_or("no answer"));
        EXPECT_EQ(child->waitForExit(30), 0);
    }
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(*seen.begin(), fileText(identifierPath("group.no.ze.weather")));
}

// A file that holds no identifier (cut short, emptied, overwritten) or is no file of the store's at
// all (a link, a pipe, a file far too large) is set aside with one line and a new identifier is made
// in its place; what a link led to is neither read nor changed.
TEST_F(VendorIdentifierTest, ADamagedFileIsSetAsideAndANewIdentifierMade)
{
    const std::string path = identifierPath("group.no.ze.weather");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string outside = container_.path() + "/outside";
    const std::string victim = "6F1E0B54-4A3C-4F0B-9C1D-2E3F4A5B6C7D";
    std::ofstream(outside) << victim;
    const auto write = [&](const std::string& bytes) { return [&path, bytes] { std::ofstream(path, std::ios::binary) << bytes; }; };
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string why;
    };
    const Case cases[] = {
        {"empty", write(""), "it holds no identifier"},
        {"cut short", write("6F1E0B54-4A3C-4F0B"), "it holds no identifier"},
        {"overwritten", write("not an identifier at all, but long enough to be one"), "it holds no identifier"},
        {"a link to an identifier outside", [&] { std::filesystem::create_symlink(outside, path); },
            "it is a symbolic link, not a regular file"},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }, "it is a symbolic link, not a regular file"},
        {"a named pipe", [&] { ::mkfifo(path.c_str(), 0600); }, "it is a named pipe, not a regular file"},
        {"a sparse file of 20 GB",
            [&] {
                std::ofstream(path).flush();
                std::filesystem::resize_file(path, std::uintmax_t{20} << 30);
            },
            "it holds 20 GB, more than the 4 KB a file of its kind holds"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path);
        c.plant();
        const std::string line = "VendorIdentifier: " + path + " is damaged (" + c.why + "); a new identifier is made; it is kept as "
            + path + ".damaged";
        // A process of its own, as a launch: identifiers are kept per process once read.
        platform::testing::ChildProcess fresh([&] {
            ScopedLogCapture log;
            std::optional<UUID> made = VendorIdentifier::identifierForGroup("group.no.ze.weather");
            if (!made || UUID::fromString(fileText(path)) != made || made->UUIDString() == victim)
                return 1;
            return log.lines() == std::vector<std::string>{line} ? 0 : 2;
        });
        EXPECT_EQ(fresh.waitForExit(30), 0) << c.name << " (2: not the one line " << line << ")";
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << c.name;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path + ".damaged"))) << c.name;
    }
    EXPECT_EQ(fileText(outside), victim);
}

// A disk that fills: the new identifier cannot be kept, which a launch says once however often it
// asks; the next launch, with the space back, makes it.
TEST_F(VendorIdentifierTest, AFullDiskIsSaidOnceALaunch)
{
    const std::string library = std::filesystem::path(identifierPath("group.no.ze.weather")).parent_path().string();
    std::filesystem::create_directories(library);
    platform::testing::ScopedSmallDisk disk(library, 256 * 1024);
    ASSERT_TRUE(disk.mounted()) << disk.reason();
    ASSERT_TRUE(disk.fill()) << disk.reason();
    platform::testing::ChildProcess full([&] {
        ScopedLogCapture log;
        for (int asked = 0; asked < 20; ++asked)
            if (VendorIdentifier::identifierForGroup("group.no.ze.weather"))
                return 1;
        return log.lines().size() == 1 && log.lines()[0].starts_with("VendorIdentifier: cannot write ")
                && log.lines()[0].find("no space left on the device") != std::string::npos
            ? 0
            : 2;
    });
    EXPECT_EQ(full.waitForExit(30), 0) << "2: not one line about the full disk";
    disk.giveSpaceBack();
    platform::testing::ChildProcess next([&] { return VendorIdentifier::identifierForGroup("group.no.ze.weather") ? 0 : 1; });
    EXPECT_EQ(next.waitForExit(30), 0);
}

TEST_F(VendorIdentifierTest, ABundleWithoutAGroupHasNone)
{
    const std::string bundle = container_.path() + "/resources";
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle + "/Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>no.ze.grouples</string></dict></plist>)";
    platform::testing::ScopedEnvironmentVariable own("ZE_RESOURCES", bundle);
    SharedInstances::resetAll();
    EXPECT_FALSE(VendorIdentifier::identifierForVendor());
    EXPECT_FALSE(VendorIdentifier::identifierForGroup("../escape"));
}

} // namespace
