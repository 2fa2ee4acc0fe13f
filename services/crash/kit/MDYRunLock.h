#pragma once
// Tells what a running process of the application holds from what a process left behind when it
// ended, for processes sharing one container. Both rest on advisory locks (flock), which the kernel
// drops when their holder ends, however it ends (a crash and SIGKILL included):
//
//   MDYRunLock        a run holds its own report folder in "active" under an exclusive lock for
//                     its whole life. A folder whose lock can be taken belongs to a run that ended;
//                     the folder of a run still going is neither processed, removed nor counted as
//                     waiting by another process.
//   MDYLaunchMarker   the launch marker, held under a shared lock from the start until the first
//                     turn of the main run loop by every process in that stretch of its launch. A
//                     marker that no one holds was left by a launch that died before its first
//                     turn (a crash); one that is held belongs to a launch still under way. The
//                     marker is made already locked (made under a hidden name, locked, then linked
//                     into place), and its last holder removes it, so it never stands unheld while
//                     a launch is under way.
//
// Thread: each object is used by one thread at a time (the start thread, then the main queue).

#include <optional>
#include <string>

class MDYRunLock {
public:
    MDYRunLock() = default;
    // Holds `directory` for the life of this object (of the process, for the application's run).
    explicit MDYRunLock(const std::string& directory);
    ~MDYRunLock();
    MDYRunLock(MDYRunLock&& other) noexcept;
    MDYRunLock& operator=(MDYRunLock&& other) noexcept;
    MDYRunLock(const MDYRunLock&) = delete;
    MDYRunLock& operator=(const MDYRunLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Whether a running process (this one through another lock included) holds `directory`.
    static bool isHeldByARun(const std::string& directory);

private:
    int fd_ = -1;
};

class MDYLaunchMarker {
public:
    explicit MDYLaunchMarker(std::string path) : path_(std::move(path)) {}
    // The lock goes with the object; the file stays, as a process that ended before its first
    // run-loop turn leaves it.
    ~MDYLaunchMarker();
    MDYLaunchMarker(const MDYLaunchMarker&) = delete;
    MDYLaunchMarker& operator=(const MDYLaunchMarker&) = delete;

    // Makes the marker, or joins the one a launch under way holds, and holds it. Answers whether a
    // marker was there that no running process held (the previous launch died early); nothing when
    // no marker could be made and held.
    std::optional<bool> acquire();
    // The launch survived its first turn: the marker is removed unless another launch under way
    // still holds it. True when this call removed it.
    bool release();
    bool held() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

private:
    int createLocked();

    const std::string path_;
    int fd_ = -1;
};
