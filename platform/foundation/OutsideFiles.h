#pragma once
// OutsideFiles: the one door through which the application and its services read what lies outside
// their container on purpose: the kernel's facts (/proc, /sys), the program's own binaries and the
// libraries it loaded, their debug files, a file the user names. Everything of the container's own
// goes through the container's gate (ContainerFile, FileManager, Container), which reaches it beneath
// the held root without following a link; apart from the gate, this door is the only way the
// application's and the services' code reaches a file by its path (a test that scans the sources
// holds them to that).
//
// The door reads and does nothing else: it never makes, writes, moves or removes a file. It follows
// links, as what lies outside is laid out by the user and the system as they like. It never waits:
// an open does not block on a named pipe.
//
// A path beneath the container's root is refused (error 256 with EXDEV as its cause): nothing of
// the container's goes round the gate through here. The two calls a crash handler may make
// (openDescriptor and readLink) cannot know the root without allocating; they are for fixed paths of
// the system's (/proc, /sys) and check nothing.
//
//   platform::Result<platform::Data> status = platform::OutsideFiles::contentsAtPath("/proc/self/status", 64 * 1024);
//   const int tasks = platform::OutsideFiles::openDescriptor("/proc/self/task", O_DIRECTORY); // in a handler
//
// Thread: any. openDescriptor and readLink are async-signal-safe, the rest is not.

#include "platform/core/Result.h"
#include "platform/core/Value.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

class OutsideFiles {
public:
    OutsideFiles() = delete;

    // Opens the item at `path` for reading (O_RDONLY | O_CLOEXEC | O_NONBLOCK, with those of
    // O_DIRECTORY, O_NOFOLLOW, O_NOATIME and O_PATH given in `flags`; any other flag is dropped, so
    // nothing is ever made or written). The descriptor (caller owns), or -1 with errno set.
    // Async-signal-safe; checks nothing of the container (see above).
    static int openDescriptor(const char* path, int flags = 0) noexcept
    {
        constexpr int kReadingFlags = O_DIRECTORY | O_NOFOLLOW | O_NOATIME | O_PATH;
        int fd;
        do {
            fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (flags & kReadingFlags));
        } while (fd < 0 && errno == EINTR);
        return fd;
    }

    // The target of the link at `path` into `out` (at most `capacity` - 1 bytes, then a NUL): its
    // length, or -1 with errno set (`out` then holds ""). Async-signal-safe.
    static ssize_t readLink(const char* path, char* out, std::size_t capacity) noexcept
    {
        if (capacity == 0)
            return -1;
        const ssize_t length = ::readlink(path, out, capacity - 1);
        out[length > 0 ? length : 0] = '\0';
        return length;
    }

    // The item at `path` opened for reading as openDescriptor opens it, once `path` is found to lie
    // outside the container. Errors: 260 when nothing is there, 257 without permission, 256 for a
    // path beneath the container's root (cause EXDEV) and any other failure.
    static Result<FileDescriptor> open(const std::string& path, int flags = 0);

    // The whole contents of the regular file at `path`, at most `maximumSize` bytes (263 past that);
    // 259 for what is no regular file (a folder, a device, a pipe); other errors as open().
    static Result<Data> contentsAtPath(const std::string& path, std::uint64_t maximumSize);

    // The attributes of what `path` leads to (links followed). Errors as open().
    static Result<FileAttributes> attributesOfItemAtPath(const std::string& path);
};

} // namespace platform
