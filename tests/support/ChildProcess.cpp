#include "tests/support/ChildProcess.h"

#include "platform/core/DispatchWorkers.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace platform::testing {
namespace {

constexpr timespec kNoWait{};
// How long a fork waits for the dispatch workers to finish what they run (see prepareFork).
constexpr double kQuietWaitSeconds = 10;

// Waits for `pid` to end; its wait status, nothing when it cannot be had. `peakKilobytes` takes the
// most memory it ever held.
std::optional<int> reap(pid_t pid, std::optional<long>& peakKilobytes)
{
    int status = 0;
    rusage usage{};
    pid_t reaped = 0;
    do
        reaped = wait4(pid, &status, 0, &usage);
    while (reaped < 0 && errno == EINTR);
    if (reaped != pid)
        return std::nullopt;
    peakKilobytes = usage.ru_maxrss;
    return status;
}

// The child's standard input (in) and output (out) pipes, closed on exec.
bool makePipes(int in[2], int out[2])
{
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    return true;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, ErrorOutput errorOutput)
{
    int in[2];
    int out[2];
    if (arguments.empty() || !makePipes(in, out))
        return;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (errorOutput == ErrorOutput::Read)
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
}

ChildProcess::ChildProcess(const std::function<int()>& body)
{
    int in[2];
    int out[2];
    if (!makePipes(in, out))
        return;
    // Output still buffered would be written once by each process.
    std::fflush(nullptr);
    DispatchWorkerPool& pool = DispatchWorkerPool::shared();
    pool.prepareFork(kQuietWaitSeconds);
    pid_ = fork();
    if (pid_ == 0) {
        pool.childAfterFork();
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        const int status = body();
        std::fflush(nullptr);
        _exit(status);
    }
    pool.parentAfterFork();
    close(in[0]);
    close(out[1]);
    if (pid_ < 0) {
        close(in[1]);
        close(out[0]);
        return;
    }
    input_ = in[1];
    output_ = out[0];
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        reap(pid_, peakKilobytes_);
    }
    closeInput();
    if (output_ >= 0)
        close(output_);
}

std::optional<std::string> ChildProcess::readLine(double seconds)
{
    // Read in blocks, not a byte a call: a whole run of the application prints thousands of bytes,
    // and two system calls for each were a cost of their own.
    for (std::size_t searched = 0;;) {
        if (const std::size_t end = pending_.find('\n', searched); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        searched = pending_.size();
        pollfd descriptor{output_, POLLIN, 0};
        if (poll(&descriptor, 1, static_cast<int>(seconds * 1000)) <= 0)
            return std::nullopt;
        char block[4096];
        const ssize_t count = read(output_, block, sizeof block);
        if (count <= 0)
            return std::nullopt;
        pending_.append(block, static_cast<std::size_t>(count));
    }
}

bool ChildProcess::writeInput(std::string_view text)
{
    // Writing to a child that has ended raises SIGPIPE, whose default action would end the test
    // process: it is held back on this thread while writing, and a raised one is taken off again.
    sigset_t pipeSignal;
    sigset_t previousMask;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
    bool whole = input_ >= 0;
    while (whole && !text.empty()) {
        const ssize_t written = write(input_, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        whole = written > 0;
        if (whole)
            text.remove_prefix(static_cast<size_t>(written));
        else if (errno == EPIPE)
            sigtimedwait(&pipeSignal, nullptr, &kNoWait);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    return whole;
}

void ChildProcess::closeInput()
{
    if (input_ >= 0)
        close(input_);
    input_ = -1;
}

int ChildProcess::stop(int signal)
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, signal);
    const std::optional<int> status = reap(std::exchange(pid_, -1), peakKilobytes_);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

bool ChildProcess::signal(int signal)
{
    return pid_ > 0 && kill(pid_, signal) == 0;
}

} // namespace platform::testing

namespace platform::testing {

std::optional<int> ChildProcess::waitForExit(double seconds)
{
    if (pid_ <= 0)
        return std::nullopt;
    // A process descriptor becomes readable when the process ends: poll waits for exactly that.
    const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (descriptor < 0)
        return std::nullopt;
    pollfd ended{descriptor, POLLIN, 0};
    int ready = 0;
    do
        ready = poll(&ended, 1, static_cast<int>(seconds * 1000));
    while (ready < 0 && errno == EINTR);
    close(descriptor);
    if (ready <= 0)
        return std::nullopt;
    return reap(std::exchange(pid_, -1), peakKilobytes_);
}

} // namespace platform::testing
