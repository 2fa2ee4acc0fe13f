/*
 * Puts the watched fds and one eventfd into a single epoll set, so one epoll_wait() covers both
 * I/O and wake-ups from other threads. add() stores the caller's id in the event data, and wait()
 * returns it with the translated events. The eventfd carries id 0; wait() drains it and leaves it
 * out, so a mere wake-up gives an empty result, as a timeout does.
 */
#include "platform/core/RunLoopBackend.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {
// The wake eventfd's id in epoll data; watch ids start at 1.
constexpr std::uint64_t kWakeId = 0;

std::uint32_t toEpoll(FdEvents events)
{
    // EPOLLERR and EPOLLHUP are not requested because epoll reports them regardless: a watch with
    // an empty mask can still yield Error.
    std::uint32_t mask = 0;
    if (any(events & FdEvents::Read))
        mask |= EPOLLIN;
    if (any(events & FdEvents::Write))
        mask |= EPOLLOUT;
    return mask;
}

FdEvents fromEpoll(std::uint32_t mask)
{
    FdEvents events = FdEvents::None;
    if (mask & (EPOLLIN | EPOLLPRI))
        events = events | FdEvents::Read;
    if (mask & EPOLLOUT)
        events = events | FdEvents::Write;
    if (mask & (EPOLLERR | EPOLLHUP))
        events = events | FdEvents::Error;
    return events;
}

int toMilliseconds(double seconds)
{
    if (seconds < 0)
        return -1;
    // Rounded up, so a timer due in 0.4 ms does not make the loop spin with zero waits.
    double ms = std::ceil(seconds * 1000.0);
    // 0.0004 s becomes 0.4 and then 1 ms. The limit is tested before the cast, since converting a
    // double beyond int's range is undefined.
    return ms >= double(INT_MAX) ? INT_MAX : int(ms);
}
} // namespace

RunLoopBackend::RunLoopBackend()
{
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd_ < 0 || wakeFd_ < 0)
        throw std::runtime_error(std::string("RunLoop: cannot create epoll/eventfd: ") + std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0)
        throw std::runtime_error(std::string("RunLoop: cannot watch eventfd: ") + std::strerror(errno));
}

RunLoopBackend::~RunLoopBackend()
{
    close(wakeFd_);
    close(epollFd_);
}

void RunLoopBackend::wake()
{
    std::uint64_t one = 1;
    // EAGAIN means the counter is already non-zero: the loop is woken either way.
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

Result<void> RunLoopBackend::add(int fd, FdEvents events, std::uint64_t id)
{
    epoll_event ev{};
    ev.events = toEpoll(events);
    ev.data.u64 = id;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0)
        return Error::fromErrno(errno);
    return {};
}

void RunLoopBackend::remove(int fd) { epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr); }

std::vector<RunLoopBackend::Ready> RunLoopBackend::wait(double timeoutSeconds)
{
    using Steady = std::chrono::steady_clock;
    const auto start = Steady::now();
    epoll_event events[32];
    int count;
    for (;;) {
        double left = timeoutSeconds;
        // Measured from the first call, so repeated signals cannot stretch the wait. The floor of
        // 0 matters: a negative remainder would turn into -1, which waits without limit.
        if (timeoutSeconds > 0)
            left = std::max(0.0, timeoutSeconds - std::chrono::duration<double>(Steady::now() - start).count());
        // Takes at most 32 events a call; with level triggering, fds left over are still ready for
        // the next wait().
        count = epoll_wait(epollFd_, events, 32, toMilliseconds(left));
        if (count >= 0)
            break;
        if (errno != EINTR)
            std::abort(); // Only a broken epoll fd gets here: a programming error.
    }
    std::vector<Ready> ready;
    for (int i = 0; i < count; ++i) {
        if (events[i].data.u64 == kWakeId) {
            std::uint64_t value;
            // One read resets the counter, so several wake() calls merge into one. Left undrained,
            // the eventfd would end every later wait at once.
            while (read(wakeFd_, &value, sizeof value) < 0 && errno == EINTR) {
            }
            continue;
        }
        ready.push_back({events[i].data.u64, fromEpoll(events[i].events)});
    }
    return ready;
}

} // namespace platform
