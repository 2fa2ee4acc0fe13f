#include "platform/foundation/Container.h"
#include "tests/support/HermeticEnvironment.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

using platform::Container;
using platform::testing::HermeticEnvironment;
using platform::testing::ScopedEnvironmentVariable;

namespace {

bool isInside(const std::string& path, const std::string& folder)
{
    const auto relative = std::filesystem::path(path).lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

// A test that forgets its TemporaryContainer, or that unsets ZE_CONTAINER to reach the fallback,
// must still write inside the program's temporary root and never into the developer's own folders.
TEST(HermeticEnvironmentTest, EveryPlaceToWriteLiesInsideTheTemporaryRoot)
{
    const std::string root = HermeticEnvironment::root();
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(std::filesystem::is_directory(root));
    if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir) {
        EXPECT_NE(variable("HOME"), account->pw_dir);
    }

    for (const char* name : {"ZE_CONTAINER", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        EXPECT_TRUE(isInside(variable(name), root)) << name << " = " << variable(name);
    EXPECT_TRUE(isInside(std::filesystem::temp_directory_path(), root));

    EXPECT_TRUE(isInside(Container::rootPath(), root));
    {
        ScopedEnvironmentVariable noContainer("ZE_CONTAINER", std::nullopt);
        EXPECT_TRUE(isInside(Container::rootPath(), root));
        ScopedEnvironmentVariable noDataHome("XDG_DATA_HOME", std::nullopt);
        EXPECT_TRUE(isInside(Container::rootPath(), root));
    }
}

// The cases of one suite run in one process: each starts in folders of its own, so a file left by
// one case is not there for the next (they run in the order written).
TEST(HermeticEnvironmentTest, ACaseLeavesAFileInItsContainer)
{
    std::ofstream(std::filesystem::path(variable("ZE_CONTAINER")) / "left-behind") << "x";
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(variable("ZE_CONTAINER")) / "left-behind"));
}

TEST(HermeticEnvironmentTest, TheNextCaseStartsInFoldersOfItsOwn)
{
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(variable("ZE_CONTAINER")) / "left-behind"));
    EXPECT_TRUE(isInside(variable("ZE_CONTAINER"), HermeticEnvironment::root()));
}
