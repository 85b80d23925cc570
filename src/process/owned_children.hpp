#pragma once

// The children that a Child owns and has not reaped yet, and reaping a killed child off the
// caller's thread. Internal to the process layer.

#include <sys/types.h>

#include <mutex>
#include <unordered_set>

namespace tavelorn::process {

// The pids of the children that a Child owns and has not reaped yet. Orphans that came back to us
// are reaped by pid only when they are not among these, so that no Child ever finds its own
// child taken from it.
struct OwnedChildren {
  std::mutex mutex;
  std::unordered_set<pid_t> pids;
};
OwnedChildren& owned_children();

// Removes `pid` from the owned children (it was reaped).
void forget_owned(pid_t pid);

// Reaps `pid` (a child of ours, already sent SIGKILL) from a thread of its own, so that no zombie
// stays behind and nobody waits here.
void reap_in_background(pid_t pid);

}  // namespace tavelorn::process
