// Process file descriptors through their system calls, where the kernel offers them.

#include "process/pidfd.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tavelorn::process {

int pidfd_open_for(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return -1;
  // Keep it clear of the standard streams, which spawning rewires by number.
  if (fd < 3) {
    const int moved = ::fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, 3);
    ::close(static_cast<int>(fd));
    return moved;
  }
  return static_cast<int>(fd);  // pidfds are close-on-exec from the start
#else
  (void)pid;
  return -1;
#endif
}

bool pidfd_signal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
#else
  (void)pidfd;
  (void)sig;
  errno = ENOSYS;
  return false;
#endif
}

}  // namespace tavelorn::process
