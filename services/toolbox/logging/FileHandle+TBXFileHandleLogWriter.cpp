#include "services/toolbox/logging/FileHandle+TBXFileHandleLogWriter.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

std::shared_ptr<TBXFileHandleLogWriter> TBXFileHandleLogWriter::fileHandleWithStandardOutput()
{
    return std::shared_ptr<TBXFileHandleLogWriter>(new TBXFileHandleLogWriter(STDOUT_FILENO, false));
}

std::shared_ptr<TBXFileHandleLogWriter> TBXFileHandleLogWriter::fileHandleWithStandardError()
{
    return std::shared_ptr<TBXFileHandleLogWriter>(new TBXFileHandleLogWriter(STDERR_FILENO, false));
}

std::shared_ptr<TBXFileHandleLogWriter> TBXFileHandleLogWriter::fileHandleForLoggingAtPath(const std::string& path,
    mode_t mode)
{
    // O_NOFOLLOW: a link planted at the log's path would otherwise send every line into whatever
    // file it names.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<TBXFileHandleLogWriter>(new TBXFileHandleLogWriter(fd, true));
}

TBXFileHandleLogWriter::~TBXFileHandleLogWriter()
{
    if (ownsDescriptor_)
        ::close(fd_);
}

void TBXFileHandleLogWriter::logMessage(std::string_view message, TBXLogLevel)
{
    std::string line(message);
    line += '\n';
    // Writing to a pipe whose reader has gone raises SIGPIPE, whose default action ends the
    // process: it is held back on this thread while writing, and one raised here is taken off again.
    sigset_t pipeSignal;
    sigset_t previousMask;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
    {
        std::lock_guard lock(mutex_);
        for (std::size_t written = 0; written < line.size();) {
            const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n < 0 && errno == EPIPE && !sigismember(&previousMask, SIGPIPE)) {
                    const timespec noWait{};
                    sigtimedwait(&pipeSignal, nullptr, &noWait);
                }
                break;
            }
            written += static_cast<std::size_t>(n);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}
