/*
 * Makes and detaches the one mount a guard holds over its folder: mountOver() sets mounted_ or
 * explains itself in reason_, and the destructor detaches whatever still stands.
 */
#include "tests/support/ScopedMount.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform::testing {

ScopedMount::~ScopedMount()
{
    unmount();
}

bool ScopedMount::mountOver(const char* source, const char* type, unsigned long flags, const char* data, const std::string& what, bool create)
{
    if (create) {
        std::error_code error;
        std::filesystem::create_directories(folder_, error);
        if (error) {
            reason_ = "cannot make " + folder_ + ": " + error.message();
            return false;
        }
    }
    if (::mount(source, folder_.c_str(), type, flags, data) != 0) {
        // A failure leaves mounted_ as it was, so a guard whose second call fails still has its
        // first mount to detach.
        reason_ = "cannot " + what + ": " + std::strerror(errno);
        return false;
    }
    mounted_ = true;
    return true;
}

void ScopedMount::unmount()
{
    if (mounted_)
        (void)::umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
}

} // namespace platform::testing
