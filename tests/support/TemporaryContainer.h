#pragma once
// TemporaryContainer: a fresh, empty container root for one test. It points ZE_CONTAINER at a new
// folder under the system's temporary directory while it lives, then restores the previous value
// and removes the folder with everything in it.
//
//   TEST(PlaceStoreTest, SavesFavourite) {
//       TemporaryContainer container;
//       ... code that writes Documents, Library/Preferences ...
//       EXPECT_TRUE(std::filesystem::exists(container.path() + "/Application/Library/Preferences"));
//   }
//
// Objects that cache paths (such as the main bundle) follow the new root after the test calls
// SharedInstances::resetAll(), or when they look the root up again themselves.
//
// Thread: the test's own; setting the environment is not safe while other threads read it.

#include "tests/support/ScopedEnvironmentVariable.h"

#include <string>

namespace platform::testing {

class TemporaryContainer {
public:
    TemporaryContainer();
    ~TemporaryContainer();
    TemporaryContainer(const TemporaryContainer&) = delete;
    TemporaryContainer& operator=(const TemporaryContainer&) = delete;

    // The root folder; exists while the object lives.
    const std::string& path() const { return path_; }
    // A folder beside the root, outside the container, made and removed with it: where a test puts
    // what the system reads as the user's or the system's own (binaries, debug files), never its own.
    const std::string& outsidePath() const { return outsidePath_; }

private:
    std::string path_;
    std::string outsidePath_;
    ScopedEnvironmentVariable containerVariable_;
};

} // namespace platform::testing
