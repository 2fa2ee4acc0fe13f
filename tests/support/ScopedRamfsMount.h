#pragma once
// ScopedRamfsMount: a ramfs mounted over a folder for the life of the object, for tests of what the
// system does on a file system without user extended attributes. The folder is made when missing;
// whatever it held is hidden while the mount lasts. Mounting needs the privilege to mount (CI runs
// the tests as root); where it is refused, mounted() is false and the test skips:
//
//   ScopedRamfsMount ramfs(container.path() + "/Application");
//   if (!ramfs.mounted())
//       GTEST_SKIP() << ramfs.reason();
//
// The mount goes (lazily detached, so an open file does not keep it) before the object does; the
// files written there go with it.
//
// Thread: the test's own.

#include "tests/support/ScopedMount.h"

#include <string>

namespace platform::testing {

class ScopedRamfsMount : public ScopedMount {
public:
    explicit ScopedRamfsMount(std::string folder);
};

} // namespace platform::testing
