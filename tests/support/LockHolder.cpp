/*
 * Takes the lock inside a child process, which reports "held" on its standard output and then
 * sleeps; the constructor turns that line, or its absence, into holds_.
 */
#include "LockHolder.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform::testing {

LockHolder::LockHolder(const std::string& path, Kind kind)
    : child_(std::make_unique<ChildProcess>([path, kind]() -> int {
          const int fd = ::open(path.c_str(), (kind == Kind::Flock ? O_RDONLY : O_RDWR) | O_CLOEXEC);
          if (fd < 0)
              return 1;
          if (kind == Kind::Flock) {
              if (::flock(fd, LOCK_EX) != 0)
                  return 1;
          } else {
              struct flock whole {};
              whole.l_type = F_WRLCK;
              whole.l_whence = SEEK_SET;
              // F_SETLK fails at once on a conflict, whereas flock above waits for the other
              // holder.
              if (::fcntl(fd, F_SETLK, &whole) != 0)
                  return 1;
          }
          std::printf("held\n");
          // Unflushed, the line could stay in the buffer while the child sleeps.
          std::fflush(stdout);
          for (;;)
              ::pause();
      }))
{
    holds_ = child_->readLine(30) == std::optional<std::string>("held");
}

} // namespace platform::testing
