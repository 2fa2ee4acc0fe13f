#pragma once
// Advisory locks (flock(2)) on open files and folders: how processes sharing one container tell a
// file another live process is using from one an ended process left behind. The kernel lets a lock
// go when the last descriptor holding it closes, so a killed process never leaves one held.
//
// A lock is taken on a descriptor opened by name, and the name may have been removed or replaced
// by another process between the open and the lock: a caller that acts on the name afterwards asks
// namesOpenFile first.
//
// Thread: any; the functions keep no state.

#include <string>

namespace platform {

enum class FileLockKind { Shared, Exclusive };

enum class FileLockWait { No, Yes };

// Takes a lock of `kind` on the open descriptor `fd`, or converts the one it holds. With
// FileLockWait::No it fails at once (errno EWOULDBLOCK) when another descriptor holds a conflicting
// lock. An interrupted call is retried. Returns whether the lock is held.
bool lockFile(int fd, FileLockKind kind, FileLockWait wait = FileLockWait::No);

// Whether `path`, not followed if it is a link, names the file open at `fd`.
bool namesOpenFile(const std::string& path, int fd);

} // namespace platform
