#pragma once
// Tells what a running process of the application holds from what a process left behind when it
// ended, for processes sharing one container. Both rest on advisory locks (flock), which the kernel
// drops when their holder ends, however it ends (a crash and SIGKILL included):
//
//   MDYRunLock        a run holds its own report folder in "active" under an exclusive lock for
//                     its whole life. A folder whose lock can be taken belongs to a run that ended;
//                     the folder of a run still going is neither processed, removed nor counted as
//                     waiting by another process.
//   MDYReportClaims   the earlier runs' report folders and the packages a process is taking to the
//                     server, each held the same way from the moment it takes them until they are
//                     sent or removed (or the process ends). A lock is on the file, not its name, so
//                     it follows a folder's move from "active" into "processing". Of two processes
//                     starting together one alone takes a report; the other leaves what a live
//                     process holds, and the next launch takes over what a process that died left.
//   MDYLaunchMarker   the launch marker, held under a shared lock from the start until the first
//                     turn of the main run loop by every process in that stretch of its launch. A
//                     marker that no one holds was left by a launch that died before its first
//                     turn (a crash); one that is held belongs to a launch still under way. The
//                     marker is made already locked (made under a hidden name, locked, then linked
//                     into place), and its last holder removes it, so it never stands unheld while
//                     a launch is under way.
//
// Thread: each MDYRunLock and MDYLaunchMarker is used by one thread at a time (the start thread,
// then the main queue); MDYReportClaims by any.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

class MDYRunLock {
public:
    MDYRunLock() = default;
    // Holds `directory` for the life of this object (of the process, for the application's run).
    explicit MDYRunLock(const std::string& directory);
    // Holds the report folder or package at `path` when no other descriptor holds it and `path`
    // still names what was locked (it was not moved or removed meanwhile); an empty lock otherwise.
    static MDYRunLock tryHold(const std::string& path);
    ~MDYRunLock();
    MDYRunLock(MDYRunLock&& other) noexcept;
    MDYRunLock& operator=(MDYRunLock&& other) noexcept;
    MDYRunLock(const MDYRunLock&) = delete;
    MDYRunLock& operator=(const MDYRunLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Whether `path` names the folder or file this lock holds.
    bool holds(const std::string& path) const;
    // Whether what this lock holds has been removed (its last name is gone).
    bool holdsRemovedFile() const;
    // Whether a running process (this one through another lock included) holds `path`, a report
    // folder or a package.
    static bool isHeldByARun(const std::string& path);

private:
    explicit MDYRunLock(int fd) : fd_(fd) {}

    int fd_ = -1;
};

// What this process holds of the reports of earlier runs: the report folders it took at its start
// (in "active" or "processing") and the packages it made or took from "prepared". Each is held until
// the server took it and it was removed, or it was removed at the delegate's or the user's request;
// a package whose upload failed stays held for the run's own retries.
//
// Thread: any; the methods are serialised by an internal mutex.
class MDYReportClaims {
public:
    // Takes `path` unless another process holds it or it is gone. True when this process holds it
    // (already held by it included).
    bool claim(const std::string& path);
    // Keeps `lock`, taken on a package before the package took its name.
    void adopt(MDYRunLock lock);
    // Whether this process holds `path`.
    bool holds(const std::string& path) const;
    // Whether another running process holds `path`: it is that process's to send.
    bool heldElsewhere(const std::string& path) const;
    // Lets `path` go: it is left to the process that takes it next.
    void release(const std::string& path);
    // Lets go of what has been removed.
    void releaseRemoved();

private:
    mutable std::mutex mutex_;
    std::vector<MDYRunLock> locks_; // under mutex_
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
    // no marker could be made and held. A marker another process keeps locked exclusively past the
    // bounded wait (FileLock.h) is no launch's: it is left as it is, unheld, and false answered
    // (heldElsewhere()).
    std::optional<bool> acquire();
    // The launch survived its first turn: the marker is removed unless another launch under way
    // still holds it. True when this call removed it.
    bool release();
    bool held() const { return fd_ >= 0; }
    // Whether acquire() gave up on a marker another process kept locked.
    bool heldElsewhere() const { return heldElsewhere_; }
    const std::string& path() const { return path_; }

private:
    // Makes the marker `name` in the open `folder`, held shared; -1 with errno set when it cannot.
    int createLocked(int folder, const std::string& name);

    const std::string path_;
    int fd_ = -1;
    bool heldElsewhere_ = false;
};
