// The check of the container at the start writes its probe file in the application folder it
// reached: that folder swapped for a link to a folder outside once reached leads nowhere.

#include "tools/app/ContainerCheck.h"

#include "platform/foundation/Container.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/inotify.h>
#include <unistd.h>

namespace weather {
namespace {

namespace fs = std::filesystem;

TEST(ContainerCheckTest, AFolderSwappedForALinkOnceReachedGetsNoProbe)
{
    platform::testing::TemporaryContainer container;
    const std::string folder = platform::Container::applicationPath();
    const fs::path outside = container.path() + "-outside";
    fs::create_directories(outside);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, outside.c_str(), IN_CREATE | IN_DELETE | IN_OPEN), 0);

    bool swapped = false;
    platform::Container::setPlaceHookForTesting([&](const std::string&) {
        if (swapped)
            return;
        swapped = true;
        fs::rename(folder, folder + ".real");
        fs::create_directory_symlink(outside, folder);
    });
    EXPECT_EQ(containerFault(folder), std::nullopt);
    platform::Container::setPlaceHookForTesting(nullptr);

    EXPECT_TRUE(swapped) << "the check went round the resolver";
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "a probe was made in the folder outside";
    EXPECT_TRUE(fs::is_empty(outside));
    ::close(watch);
    if (swapped) {
        fs::remove(folder);
        fs::rename(folder + ".real", folder);
    }
    fs::remove_all(outside);
}

} // namespace
} // namespace weather
