// The identifier for vendor, as the application's own bundle gets it: kept in its group's container,
// the same for every call and every process of the group, made again only when its file is damaged.

#include "platform/foundation/VendorIdentifier.h"

#include "platform/core/SharedInstances.h"
#include "platform/foundation/Container.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

TEST_F(VendorIdentifierTest, ADamagedFileIsReplacedByANewIdentifier)
{
    const std::string path = identifierPath("group.no.ze.weather");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    for (const std::string damaged : {"", "6F1E0B54-4A3C-4F0B", "not an identifier at all, but long enough to be one"}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
        platform::testing::ChildProcess fresh([&] {
            std::optional<UUID> made = VendorIdentifier::identifierForGroup("group.no.ze.weather");
            return made && UUID::fromString(fileText(path)) == made ? 0 : 1;
        });
        EXPECT_EQ(fresh.waitForExit(30), 0) << damaged;
    }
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
