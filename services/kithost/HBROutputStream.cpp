#include "services/kithost/HBROutputStream.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

ssize_t HBRMemoryOutputStream::write(const std::uint8_t* bytes, std::size_t length)
{
    data_.insert(data_.end(), bytes, bytes + length);
    return static_cast<ssize_t>(length);
}

HBRFileOutputStream::~HBRFileOutputStream()
{
    close();
}

bool HBRFileOutputStream::open()
{
    if (fd_ >= 0)
        return true;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd_ >= 0;
}

ssize_t HBRFileOutputStream::write(const std::uint8_t* bytes, std::size_t length)
{
    if (fd_ < 0)
        return -1;
    ssize_t written;
    do {
        written = ::write(fd_, bytes, length);
    } while (written < 0 && errno == EINTR);
    return written;
}

bool HBRFileOutputStream::close()
{
    if (fd_ < 0)
        return true;
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
}
