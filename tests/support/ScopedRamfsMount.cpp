#include "tests/support/ScopedRamfsMount.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform::testing {

ScopedRamfsMount::ScopedRamfsMount(std::string folder) : folder_(std::move(folder))
{
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) {
        reason_ = "cannot make " + folder_ + ": " + error.message();
        return;
    }
    if (::mount("ramfs", folder_.c_str(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0) {
        reason_ = "cannot mount a ramfs on " + folder_ + ": " + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

ScopedRamfsMount::~ScopedRamfsMount()
{
    if (mounted_)
        (void)::umount2(folder_.c_str(), MNT_DETACH);
}

} // namespace platform::testing
