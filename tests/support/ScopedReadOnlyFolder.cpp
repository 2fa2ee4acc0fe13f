#include "tests/support/ScopedReadOnlyFolder.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace platform::testing {

ScopedReadOnlyFolder::ScopedReadOnlyFolder(std::string folder) : folder_(std::move(folder))
{
    if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        reason_ = "cannot bind " + folder_ + " onto itself: " + std::strerror(errno);
        return;
    }
    mounted_ = true;
    if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        reason_ = "cannot make the binding of " + folder_ + " read-only: " + std::strerror(errno);
        (void)::umount2(folder_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
}

ScopedReadOnlyFolder::~ScopedReadOnlyFolder()
{
    if (mounted_)
        (void)::umount2(folder_.c_str(), MNT_DETACH);
}

} // namespace platform::testing
