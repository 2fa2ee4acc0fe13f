#pragma once
// ScopedReadOnlyFolder: a folder bound onto itself read-only for the life of the object, as
// `mount --bind F F; mount -o remount,bind,ro F` makes it: every write under it fails with EROFS, for
// root too (whom permission bits do not stop). Mounting needs the privilege to mount (the tests run
// as root, here and in CI); where it is refused, mounted() is false and reason() says why, and the
// test skips with that reason:
//
//   ScopedReadOnlyFolder readOnly(container);
//   if (!readOnly.mounted())
//       GTEST_SKIP() << readOnly.reason();
//
// The mount goes (lazily detached) before the object does; the folder is writable again.
//
// Thread: the test's own.

#include "tests/support/ScopedMount.h"

#include <string>

namespace platform::testing {

class ScopedReadOnlyFolder : public ScopedMount {
public:
    explicit ScopedReadOnlyFolder(std::string folder);
};

} // namespace platform::testing
