#pragma once
// TerminationSignalWatch: turns SIGINT and SIGTERM into a call on a run loop (the main one unless
// told otherwise), so that a running application can end through its normal sequence instead of
// dying mid-step. A program whose main thread may be busy when a signal comes (waiting at its end)
// watches on a run loop of another thread, which hears the signal at once.
//
// The signal handler does nothing but write the signal's number into a self-pipe (write() is safe
// in a handler); the run loop watches the pipe's read end and calls `onSignal` there. A pipe
// rather than a signalfd: a signalfd needs the signals blocked in every thread, and threads that
// started before the watch would still take them with the default action (the process dies).
//
// Life cycle: 1. start() installs the handlers and the watch  2. each signal calls onSignal on the
// watching run loop  3. destruction restores the handlers that were there before and closes the
// pipe. One watch at a time per process.
//
// Thread: start and destroy on the main thread; onSignal runs on the watching run loop's thread.
//
// Usage:
//   Result<std::unique_ptr<TerminationSignalWatch>> watch =
//       TerminationSignalWatch::start([&](int signal) { app.terminate(); });

#include "platform/core/Result.h"
#include "platform/core/RunLoop.h"

#include <csignal>
#include <functional>
#include <memory>

namespace platform {

class TerminationSignalWatch {
public:
    // Fails when a watch already exists or the pipe or the handlers cannot be set up (nothing is
    // left installed then).
    static Result<std::unique_ptr<TerminationSignalWatch>> start(
        std::function<void(int signal)> onSignal, RunLoop& loop = RunLoop::main());
    ~TerminationSignalWatch();
    TerminationSignalWatch(const TerminationSignalWatch&) = delete;
    TerminationSignalWatch& operator=(const TerminationSignalWatch&) = delete;

private:
    TerminationSignalWatch(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}
    void drain();

    int readFd_;
    int writeFd_;
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
    bool handlersInstalled_ = false;
    std::function<void(int)> onSignal_;
    FdWatch watch_;
};

} // namespace platform
