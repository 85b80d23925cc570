// The registry of the children a Child owns, and reaping in the background.

#include "process/owned_children.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace tavelorn::process {

OwnedChildren& owned_children() {
  static OwnedChildren owned;
  return owned;
}

void forget_owned(pid_t pid) {
  OwnedChildren& owned = owned_children();
  std::lock_guard lock(owned.mutex);
  owned.pids.erase(pid);
}

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int ignored = 0;
      while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace tavelorn::process
