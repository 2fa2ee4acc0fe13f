#pragma once
// FileHandle+TBXFileHandleLogWriter: a log writer on a file descriptor: standard output, standard
// error, or a file opened for appending. Each message is written with a newline, whole, under the
// writer's lock; a failed write is dropped, as logging must never fail its caller (a reader that
// has gone from a pipe does not end the process with SIGPIPE either).
//
// Thread: any.

#include "services/toolbox/logging/TBXLogProtocols.h"

#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

class TBXFileHandleLogWriter : public TBXLogWriter {
public:
    static std::shared_ptr<TBXFileHandleLogWriter> fileHandleWithStandardOutput();
    static std::shared_ptr<TBXFileHandleLogWriter> fileHandleWithStandardError();
    // Opens `path` for appending, creating it with `mode` when absent. Nothing when it cannot be
    // opened, or when `path` itself is a symbolic link.
    static std::shared_ptr<TBXFileHandleLogWriter> fileHandleForLoggingAtPath(const std::string& path, mode_t mode);

    ~TBXFileHandleLogWriter() override;
    TBXFileHandleLogWriter(const TBXFileHandleLogWriter&) = delete;
    TBXFileHandleLogWriter& operator=(const TBXFileHandleLogWriter&) = delete;

    void logMessage(std::string_view message, TBXLogLevel level) override;
    int fileDescriptor() const { return fd_; }

private:
    TBXFileHandleLogWriter(int fd, bool ownsDescriptor) : fd_(fd), ownsDescriptor_(ownsDescriptor) {}

    const int fd_;
    const bool ownsDescriptor_;
    std::mutex mutex_;
};
