// ze-weather ends on SIGTERM whatever a thread of it is blocked on. Here its output goes into a named
// pipe that nobody reads any more once the run shows its screens (a paused terminal, a pager that
// stopped reading): the pipe is full, so every thread that writes a line blocks for good, the
// signal's own "stopping on SIGTERM" among them. It used to stay so for ever; it ends within the
// ending's bound (10 s) of the signal, with a signal's exit status.

#include "tests/tools/app/WeatherAgainstSandbox.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::testing::ChildProcess;
using Seconds = std::chrono::duration<double>;

// The ending's bound, and what a busy machine may add to the moment the process is gone.
constexpr double kEndingSeconds = 10;
constexpr double kSchedulingSlackSeconds = 10;

// A descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads `fd` (non-blocking) until a line holding `part` has come; false when the output ended or
// `seconds` passed first.
bool readUntilLineWith(int fd, const std::string& part, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + Seconds(seconds);
    std::string pending;
    for (;;) {
        const double left = Seconds(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return false;
        if (n < 0)
            continue;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            if (pending.substr(0, end).find(part) != std::string::npos)
                return true;
            pending.erase(0, end + 1);
        }
    }
}

// Fills the pipe that `fd` writes to (a description of its own, non-blocking) until it holds no
// more: any write of the program into it blocks from now on.
void fillToTheBrim(int fd)
{
    const std::string filler(4096, '.');
    for (;;) {
        const ssize_t n = ::write(fd, filler.data(), filler.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || n == 0)
            break;
    }
    // A write of one byte still fits in a nearly full pipe: the last bytes go singly.
    while (::write(fd, ".", 1) == 1) {
    }
}

class WeatherStopSignalTest : public WeatherAgainstSandbox {};

TEST_F(WeatherStopSignalTest, ARunBlockedOnAFullOutputPipeEndsWithinTheEndingsBoundOfSIGTERM)
{
    const std::string output = container_.path() + "/output.fifo";
    ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0);
    // The test's reading end first, so the program's open for writing does not wait; and a writing
    // end of its own, to fill the pipe with.
    Fd reader(::open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(reader.get(), 0);
    std::vector<std::string> line{"/bin/sh", "-c", "exec \"$@\" >\"$0\" 2>&1", output};
    for (const std::string& argument : arguments({"Oslo"}))
        line.push_back(argument);
    ChildProcess program(line);
    ASSERT_TRUE(program.started());
    Fd filler(::open(output.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(filler.get(), 0);

    // Its screens show that the run has started and hears the stop signals.
    ASSERT_TRUE(readUntilLineWith(reader.get(), "ze-weather: screen ", 180)) << "the run showed no screen";
    fillToTheBrim(filler.get());

    // Every thread that writes is blocked for good, so only the watchdog ends the run: this waits out
    // its real bound (the ending's 10 s), which is what the case tests.
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.signal(SIGTERM));
    const std::optional<int> exited = program.waitForExit(kEndingSeconds + kSchedulingSlackSeconds + 40);
    const double took = Seconds(std::chrono::steady_clock::now() - signalled).count();
    ASSERT_TRUE(exited) << "still running " << took << " s after SIGTERM";
    std::printf("[ measured ] SIGTERM to a run blocked on a full output pipe: ended %.1f s after the signal\n", took);
    EXPECT_LT(took, kEndingSeconds + kSchedulingSlackSeconds);
    ASSERT_TRUE(WIFEXITED(*exited)) << "ended by signal " << WTERMSIG(*exited);
    EXPECT_EQ(WEXITSTATUS(*exited), 128 + SIGTERM);
}

} // namespace
