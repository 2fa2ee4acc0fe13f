#pragma once
// ScopedSmallDisk: a small tmpfs mounted over a folder for the life of the object, which a test can
// fill to the last byte and give back, to see what the system does on a full disk. A ramfs cannot
// serve here: it grows for as long as the machine has memory, so it is never full. Mounting needs
// the privilege to mount (the tests run as root, here and in CI); where it is refused, mounted() is
// false and the test says why:
//
//   ScopedSmallDisk disk(container.path() + "/Application", 16 * 1024 * 1024);
//   ASSERT_TRUE(disk.mounted()) << disk.reason();
//   ASSERT_TRUE(disk.fill());      // no byte left
//   ... runs on the full disk ...
//   disk.giveSpaceBack();
//
// The mount goes (lazily detached, so an open file does not keep it) before the object does; the
// files written there go with it.
//
// Thread: the test's own.

#include "tests/support/ScopedMount.h"

#include <cstdint>
#include <string>

namespace platform::testing {

class ScopedSmallDisk : public ScopedMount {
public:
    ScopedSmallDisk(std::string folder, std::uint64_t bytes);
    // Writes a filler file until the file system refuses another byte; false (with a reason) when
    // that did not happen.
    bool fill() { return fill(0); }
    // Fills it, then frees `leaving` bytes of the filler: a disk with that little left, which the
    // next writes fill.
    bool fill(std::uint64_t leaving);
    // Removes the filler file: the space it took is free again.
    void giveSpaceBack();
    // Bytes free on the file system now.
    std::uint64_t freeBytes() const;

private:
    std::string filler_;
};

} // namespace platform::testing
