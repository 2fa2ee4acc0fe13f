#pragma once
// ChildProcess: a program a test starts, with its standard input and output on pipes the test
// writes to and reads line by line, and which the test ends with a signal to see how it stops.
//
//   platform::testing::ChildProcess child({ZE_SOME_PROGRAM, "--port", "0"});
//   ASSERT_TRUE(child.started());
//   std::optional<std::string> line = child.readLine(30);
//   EXPECT_EQ(child.stop(SIGTERM), 0);
//
// A child can also be a forked copy of the test running a function, for tests that kill a writer
// at an arbitrary moment and look at what it left:
//
//   platform::testing::ChildProcess writer([&]() -> int {
//       for (;;) { commitOne(); std::printf("committed\n"); std::fflush(stdout); }
//   });
//   writer.readLine(30); ... writer.stop(SIGKILL);
//
// Thread: the test's thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform::testing {

class ChildProcess {
public:
    // Where the child's standard error goes: the test's own, or into the lines readLine gives.
    enum class ErrorOutput { Inherit, Read };

    // Starts `arguments[0]` with `arguments`, in this process's environment.
    explicit ChildProcess(const std::vector<std::string>& arguments, ErrorOutput errorOutput = ErrorOutput::Inherit);
    // Runs `body` in a forked copy of this process, with the same pipes as standard input and output.
    // The copy exits with body's result, without running exit handlers or the destructors of what it
    // copied. It has only the calling thread: `body` must not rely on the parent's other threads
    // (their run loops and queues). The fork waits (up to 10 s) until no dispatch worker runs a
    // task, so the copy inherits no lock a worker held; the copy's dispatch pool starts empty.
    explicit ChildProcess(const std::function<int()>& body);
    // A child still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The child's process id (what it exec'd keeps it), for a test that looks at it in /proc.
    pid_t pid() const { return pid_; }
    // The next line of output without its newline; nothing at the end of the output or when no
    // line came within `seconds`.
    std::optional<std::string> readLine(double seconds);
    // Writes `text` to the child's standard input; false when it could not be written whole.
    bool writeInput(std::string_view text);
    // Closes the child's standard input: it reads the end of it.
    void closeInput();
    // Sends `signal` and waits for the child. Returns its exit status; -1 when it did not exit by
    // itself (a signal ended it) or was not running.
    int stop(int signal);
    // Sends `signal` without waiting (see waitForExit); false when the child was not running.
    bool signal(int signal);
    // Waits up to `seconds` for the child to end by itself. Returns its wait status (see
    // WIFSIGNALED, WTERMSIG…); nothing when it is still running then (it keeps running) or was not
    // started.
    std::optional<int> waitForExit(double seconds);
    // Once the child has ended (stop or waitForExit): the most memory it held at once (its peak
    // resident size, exec'd programs included), in kilobytes.
    std::optional<long> peakMemoryKilobytes() const { return peakKilobytes_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    // What was read of the output after the last line readLine gave.
    std::string pending_;
    std::optional<long> peakKilobytes_;
};

} // namespace platform::testing
