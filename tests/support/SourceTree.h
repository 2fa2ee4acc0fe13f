#pragma once
// SourceTree: the clone the test programs were built from, for fixtures kept beside the suites
// (tests/<path>/fixtures). Only SourceTree.cpp is compiled with the clone's path, so the rest of a
// test program compiles alike in every clone and the compiler cache serves a clone at another path.

#include <string>

namespace platform::testing {

// The clone's root folder, e.g. sourceTree() + "/tests/platform/foundation/fixtures".
const std::string& sourceTree();

} // namespace platform::testing
