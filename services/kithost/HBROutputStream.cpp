/*
 * Stores bytes in memory or in a temporary file that replaces the target on close. The file stream
 * must be opened before writing, and a failed write is remembered so that close() does not commit.
 */
#include "services/kithost/HBROutputStream.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

ssize_t HBRMemoryOutputStream::write(const std::uint8_t* bytes, std::size_t length)
{
    data_.insert(data_.end(), bytes, bytes + length);
    return static_cast<ssize_t>(length);
}

bool HBRFileOutputStream::open()
{
    if (file_)
        return true;
    platform::Result<platform::TemporaryFile> made = platform::TemporaryFile::createBeside(path_);
    if (!made)
        return false;
    file_.emplace(std::move(*made));
    failed_ = false;
    return true;
}

ssize_t HBRFileOutputStream::write(const std::uint8_t* bytes, std::size_t length)
{
    if (!file_)
        return -1;
    ssize_t written;
    do {
        // A signal can interrupt the call before any byte is written, so that case is tried again.
        written = ::write(file_->fd(), bytes, length);
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        failed_ = true;
    return written;
}

bool HBRFileOutputStream::close()
{
    if (!file_)
        return true;
    // After a failed write the && skips commit(), leaving the target untouched.
    const bool committed = !failed_ && file_->commit(path_, 0600).ok();
    file_.reset();
    return committed;
}
