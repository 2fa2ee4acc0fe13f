#pragma once
// LockHolder: a lock another process keeps, as another launch or another program on the machine
// would. A forked child opens the file or folder, takes the lock and keeps it until the holder is
// destroyed (or released), so the test's own process meets it as it meets a stranger's lock: from
// its own descriptors, across the process boundary.
//
//   platform::testing::LockHolder holder(path, platform::testing::LockHolder::Kind::Flock);
//   ASSERT_TRUE(holder.holds());
//   ... the code under test meets the lock ...
//   holder.release();
//
// Thread: the test's thread.

#include "ChildProcess.h"

#include <memory>
#include <string>

namespace platform::testing {

class LockHolder {
public:
    // Flock: flock(LOCK_EX) on the file or folder opened read-only. Fcntl: a write lock (F_SETLK)
    // over the whole file, opened for reading and writing, as SQLite and other record-lock users meet it.
    enum class Kind { Flock, Fcntl };

    // Starts the holder and waits (up to 30 s) until it has the lock.
    LockHolder(const std::string& path, Kind kind);

    // True once the child said it holds the lock; false when it could not open or lock the path.
    bool holds() const { return holds_; }
    // Ends the child, and with it the lock.
    void release() { child_.reset(); }

private:
    std::unique_ptr<ChildProcess> child_;
    bool holds_ = false;
};

} // namespace platform::testing
