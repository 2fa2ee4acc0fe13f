#pragma once
// ScopedMount: what the tests' mount guards (ScopedReadOnlyFolder, ScopedRamfsMount, ScopedSmallDisk)
// share: a mount over one folder for the life of the object, made by the guard's constructor through
// mountOver(); mounted() says whether it stands and reason() why not. The mount goes (lazily
// detached, so an open file does not keep it) before the object does. Mounting needs the privilege to
// mount (the tests run as root, here and in CI).
//
// Thread: the test's own.

#include <string>
#include <utility>

namespace platform::testing {

class ScopedMount {
public:
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    bool mounted() const { return mounted_; }
    // Why the mount was not made (or, for a guard that does more, why that failed).
    const std::string& reason() const { return reason_; }

protected:
    explicit ScopedMount(std::string folder) : folder_(std::move(folder)) {}
    ~ScopedMount();

    // Makes the folder when `create` and it is missing, then mounts over it as mount(2) does; on
    // failure mounted() is false and reason() says "cannot <what> ...".
    bool mountOver(const char* source, const char* type, unsigned long flags, const char* data, const std::string& what,
        bool create = false);
    // Detaches the mount now.
    void unmount();

    const std::string folder_;
    bool mounted_ = false;
    std::string reason_;
};

} // namespace platform::testing
