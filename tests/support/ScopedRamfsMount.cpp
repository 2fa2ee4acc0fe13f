/*
 * Mounts a ramfs over the folder through ScopedMount, making the folder first and opening it to
 * its owner alone.
 */
#include "tests/support/ScopedRamfsMount.h"

#include <sys/mount.h>

namespace platform::testing {

ScopedRamfsMount::ScopedRamfsMount(std::string folder) : ScopedMount(std::move(folder))
{
    mountOver("ramfs", "ramfs", MS_NOSUID | MS_NODEV, "mode=0700", "mount a ramfs on " + folder_, true);
}

} // namespace platform::testing
