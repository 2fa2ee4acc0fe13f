#include "platform/ui/application/TerminationSignalWatch.h"

#include "platform/core/Log.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

// The pipe the handler writes to; -1 while no watch exists. Lock-free, so reading it in the
// handler is allowed.
std::atomic<int> signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);
// Handlers between reading signalPipe and the end of their write. A handler may run on any thread,
// so one can still be writing after the watch restored the handlers; the watch waits for it before
// closing the pipe, whose number could otherwise be reused by an unrelated file the byte lands in.
std::atomic<int> handlersWriting{0};

extern "C" void writeSignalToPipe(int signal)
{
    handlersWriting.fetch_add(1);
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe drops the byte (the write end does not block), which is fine: signals already
    // waiting there will end the application anyway.
    [[maybe_unused]] const ssize_t written = write(signalPipe.load(), &number, 1);
    errno = savedErrno;
    handlersWriting.fetch_sub(1);
}

} // namespace

Result<std::unique_ptr<TerminationSignalWatch>> TerminationSignalWatch::start(std::function<void(int signal)> onSignal, RunLoop& loop)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return Error::fromErrno(errno);
    std::unique_ptr<TerminationSignalWatch> watch(new TerminationSignalWatch(fds[0], fds[1]));
    int expected = -1;
    if (!signalPipe.compare_exchange_strong(expected, fds[1])) {
        close(fds[1]);
        watch->writeFd_ = -1; // the shared pipe slot is not ours to clear in the destructor
        return Error::make("TerminationSignalWatch", 1, "Termination signals are already being watched");
    }
    watch->onSignal_ = std::move(onSignal);
    TerminationSignalWatch* raw = watch.get();
    Result<FdWatch> fdWatch = loop.watchFd(fds[0], FdEvents::Read, [raw](FdEvents) { raw->drain(); });
    if (!fdWatch)
        return fdWatch.error();
    watch->watch_ = std::move(*fdWatch);

    struct sigaction action {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, &watch->previousInterrupt_) != 0)
        return Error::fromErrno(errno);
    if (sigaction(SIGTERM, &action, &watch->previousTerminate_) != 0) {
        const int failure = errno;
        sigaction(SIGINT, &watch->previousInterrupt_, nullptr);
        return Error::fromErrno(failure);
    }
    watch->handlersInstalled_ = true;
    return watch;
}

TerminationSignalWatch::~TerminationSignalWatch()
{
    if (handlersInstalled_) {
        sigaction(SIGINT, &previousInterrupt_, nullptr);
        sigaction(SIGTERM, &previousTerminate_, nullptr);
    }
    watch_.reset();
    if (writeFd_ >= 0) {
        signalPipe.store(-1);
        while (handlersWriting.load() != 0)
            std::this_thread::yield();
        close(writeFd_);
    }
    close(readFd_);
}

void TerminationSignalWatch::drain()
{
    // More than a buffer's worth is left in the pipe for the next turn.
    unsigned char numbers[16];
    const ssize_t count = read(readFd_, numbers, sizeof numbers);
    std::function<void(int)> onSignal = onSignal_;
    // No more member access from here: the callback may destroy this watch.
    // The callback first: a line can block (on a paused terminal, a full pipe), and what the
    // callback does about the signal must not wait for it.
    for (ssize_t i = 0; i < count; ++i) {
        onSignal(numbers[i]);
        Log::info("TerminationSignalWatch", strCat("Received signal ", int(numbers[i])));
    }
}

} // namespace platform
