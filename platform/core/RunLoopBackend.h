#pragma once
// RunLoopBackend: the operating-system half of RunLoop, kept apart from the portable contract.
// RunLoopEpoll.cpp implements it with epoll and an eventfd for cross-thread wake-ups.
//
// Thread: wait() on the loop's thread; wake(), add() and remove() from any thread.

#include "platform/core/Result.h"
#include "platform/core/RunLoop.h"

#include <cstdint>
#include <vector>

namespace platform {

class RunLoopBackend {
public:
    struct Ready {
        std::uint64_t id;
        FdEvents events;
    };

    RunLoopBackend();
    ~RunLoopBackend();
    RunLoopBackend(const RunLoopBackend&) = delete;
    RunLoopBackend& operator=(const RunLoopBackend&) = delete;

    // Makes the current or next wait() return at once.
    void wake();
    // Starts watching `fd`; `id` comes back in Ready. Fails for a bad or already watched fd.
    Result<void> add(int fd, FdEvents events, std::uint64_t id);
    // Stops watching `fd`; an fd already closed is not an error.
    void remove(int fd);
    // Waits until a watched fd is ready, wake() was called, or `timeoutSeconds` passed (negative: no
    // limit; 0: just look). EINTR is retried with the time that is left.
    std::vector<Ready> wait(double timeoutSeconds);

private:
    int epollFd_ = -1;
    int wakeFd_ = -1;
};

} // namespace platform
