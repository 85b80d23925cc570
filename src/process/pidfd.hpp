#pragma once

// Process file descriptors (pidfd_open, pidfd_send_signal): signals that cannot hit a recycled pid.
// Internal to the process layer.

#include <sys/types.h>

namespace tavelorn::process {

// A close-on-exec pidfd for `pid`, at 3 or above; -1 where the kernel gives none.
int pidfd_open_for(pid_t pid);

// Sends `sig` through the pidfd; false (errno set) when that failed or is not offered.
bool pidfd_signal(int pidfd, int sig);

}  // namespace tavelorn::process
