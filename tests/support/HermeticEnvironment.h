#pragma once
// HermeticEnvironment: seals a test program off from the developer's machine. Before the first test
// it makes a fresh temporary root and points every variable through which code finds a place to
// write (ZE_CONTAINER, HOME, the XDG folders, TMPDIR) into it, and pins the locale and time zone
// variables so results do not depend on the host's settings; after the last test it puts the
// variables back and removes the root with everything in it.
//
// Every GoogleTest program built with ze_test registers it through the shared test main, so a test
// that forgets its TemporaryContainer still writes nowhere outside the root.
//
// A death-test child started again from the program's own file inherits the variables of its
// parent: it keeps the parent's root instead of making (and, as it dies, leaking) one of its own.
//
// FreshSharedState, registered beside it, starts every test from the shared state of a new process
// (SharedInstances::resetAll()) and, in the program that made the root, in folders of its own inside
// it, so no test depends on what an earlier one of the same process left behind, in any order. A
// child process keeps the folders it inherited, which are those of the test that started it.
//
// Thread: GoogleTest's main thread, before and after the tests.

#include "tests/support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

class HermeticEnvironment final : public ::testing::Environment {
public:
    // Names the root's folder in the child processes a test starts and in death-test children.
    static constexpr const char* kRootVariable = "ZE_TEST_ROOT";

    void SetUp() override;
    void TearDown() override;

    // The temporary root of the running program; empty before SetUp.
    static const std::string& root();

    // Points the variables of the places to write (ZE_CONTAINER, HOME, the XDG folders, TMPDIR) at a
    // fresh folder inside the root, when this process made the root; the next test starts there.
    static void startFreshFolders();

private:
    void set(const std::string& name, const std::optional<std::string>& value);

    std::vector<std::unique_ptr<ScopedEnvironmentVariable>> variables_;
};

class FreshSharedState final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& test) override;
};

} // namespace platform::testing
