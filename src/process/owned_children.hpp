#pragma once

// The children that a Child owns and has not reaped yet, and the reaper of every other child that
// ends: orphans that came back to us (see become_child_subreaper) and children let go of before they
// ended. Internal to the process layer.
//
// No child is ever reaped twice, nor a child taken from the one who waits for it: a Child reaps only
// its own pid, the reaper only pids that no Child owns, and both reap holding OwnedChildren::mutex,
// under which spawning registers a new child, so a pid that was reaped and used again is never
// mistaken for the old one.

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <unordered_set>

namespace tavelorn::process {

struct OwnedChildren {
  std::mutex mutex;
  // The pids of the children that a Child owns and has not reaped yet.
  std::unordered_set<pid_t> pids;
  // Children let go of before they ended (killed, still dying): the reaper's, whatever their session.
  std::unordered_set<pid_t> abandoned;
};
OwnedChildren& owned_children();

// Reaps `pid` if it has ended, and forgets it as owned; with OwnedChildren::mutex held. The errno
// of a failed wait, 0 when it was reaped, -1 while it runs.
int reap_owned_locked(OwnedChildren& owned, pid_t pid, int& wait_status);

// Hands `pid` (a child that a Child owned, already sent SIGKILL) to the reaper, so that no zombie
// stays behind and nobody waits for it.
void hand_to_reaper(pid_t pid);

// Starts the reaper's thread (once), which looks for ended children every `interval` (the first
// call's) and whenever woken.
void start_reaper(std::chrono::milliseconds interval = std::chrono::seconds(1));

// Reaps, now, the ended children of ours that no Child owns: orphans that came back to us from
// another session than ours, and children handed to the reaper. Children in our own session that no
// Child owns are the libraries' (the web view's processes), which reap them themselves.
void reap_ended_orphans();

// Asks the reaper's thread to look again now.
void wake_reaper();

}  // namespace tavelorn::process
