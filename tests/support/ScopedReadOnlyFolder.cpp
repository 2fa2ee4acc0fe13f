/*
 * Makes a folder read-only in two steps, a bind onto itself and a remount of that binding.
 */
#include "tests/support/ScopedReadOnlyFolder.h"

#include <sys/mount.h>

namespace platform::testing {

ScopedReadOnlyFolder::ScopedReadOnlyFolder(std::string folder) : ScopedMount(std::move(folder))
{
    if (!mountOver(folder_.c_str(), nullptr, MS_BIND, nullptr, "bind " + folder_ + " onto itself"))
        return;
    // The bind call ignores MS_RDONLY, hence the remount; if that is refused, the still writable
    // binding is detached and mounted() turns false.
    if (!mountOver(nullptr, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr, "make the binding of " + folder_ + " read-only"))
        unmount();
}

} // namespace platform::testing
