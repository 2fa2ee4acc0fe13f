/*
 * Mounts a tmpfs of a given size and fills it through one filler file: fill() appends until writes
 * are refused and may then cut the file's end off, and giveSpaceBack() deletes it.
 */
#include "tests/support/ScopedSmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform::testing {

ScopedSmallDisk::ScopedSmallDisk(std::string folder, std::uint64_t bytes)
    : ScopedMount(std::move(folder)), filler_(folder_ + "/.filler")
{
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mountOver("tmpfs", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str(), "mount a tmpfs on " + folder_, true);
}

bool ScopedSmallDisk::fill(std::uint64_t leaving)
{
    // O_APPEND lets a later fill() go on at the end of the filler already there.
    const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason_ = "cannot make " + filler_ + ": " + std::strerror(errno);
        return false;
    }
    // Large writes first, then single bytes, so that not even a small file's tail fits afterwards.
    const std::vector<char> block(64 * 1024, 0);
    int refusal = 0;
    // Each size repeats until it is refused; a short write counts as progress.
    for (std::size_t size : {block.size(), std::size_t{4096}, std::size_t{1}}) {
        for (;;) {
            const ssize_t written = ::write(fd, block.data(), size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                // A write of 0 bytes sets no errno, so it is taken as a full disk.
                refusal = written < 0 ? errno : ENOSPC;
                break;
            }
        }
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // Leaving 4096 of a 1048576-byte filler cuts it to 1044480; a filler smaller than `leaving`
    // cannot give that much back.
    const bool freed = leaving == 0 || (size >= static_cast<off_t>(leaving) && ::ftruncate(fd, size - static_cast<off_t>(leaving)) == 0);
    ::close(fd);
    // Each size overwrites refusal, so the answer to the single bytes decides.
    if (refusal != ENOSPC) {
        reason_ = "filling " + folder_ + " stopped with " + std::strerror(refusal) + ", not a full disk";
        return false;
    }
    if (!freed) {
        reason_ = "the filler of " + folder_ + " could not give back " + std::to_string(leaving) + " bytes";
        return false;
    }
    return true;
}

void ScopedSmallDisk::giveSpaceBack() { (void)::unlink(filler_.c_str()); }

std::uint64_t ScopedSmallDisk::freeBytes() const
{
    struct statvfs status {};
    if (::statvfs(folder_.c_str(), &status) != 0)
        return 0;
    // 4096 available blocks of 4096 bytes give 16777216.
    return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

} // namespace platform::testing
