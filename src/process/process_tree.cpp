// Ending process trees: the child's group, and a run's descendants found through /proc.

#include "process/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "process/owned_children.hpp"
#include "process/pidfd.hpp"

namespace tavelorn::process {
namespace {

// What /proc/<pid>/stat says of a process.
struct ProcStat {
  char state = '?';
  pid_t parent = 0;
  pid_t session = 0;
};

// Reads a small /proc file whole with plain system calls (this runs for every process there is).
bool read_proc_file(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return got == 0;
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  std::string text;
  if (!read_proc_file("/proc/" + std::to_string(pid) + "/stat", text)) return std::nullopt;
  // "pid (name) state ppid pgrp session ...": the name may hold anything, so read after its last ")".
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcStat out;
  long parent = 0;
  long group = 0;
  long session = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld %ld", &out.state, &parent, &group, &session) != 4) {
    return std::nullopt;
  }
  out.parent = static_cast<pid_t>(parent);
  out.session = static_cast<pid_t>(session);
  return out;
}

// Every process there is, with its parent: one pass over /proc (not every kernel keeps a list of
// each process's children there).
class ProcessTable {
 public:
  ProcessTable() {
    DIR* folder = ::opendir("/proc");
    if (folder == nullptr) return;
    while (const dirent* entry = ::readdir(folder)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      if (const auto stat = read_proc_stat(static_cast<pid_t>(pid))) {
        children_[stat->parent].push_back(static_cast<pid_t>(pid));
      }
    }
    ::closedir(folder);
  }

  const std::vector<pid_t>& children_of(pid_t pid) const {
    static const std::vector<pid_t> none;
    const auto found = children_.find(pid);
    return found == children_.end() ? none : found->second;
  }

 private:
  std::unordered_map<pid_t, std::vector<pid_t>> children_;
};

bool environment_holds(pid_t pid, std::string_view entry) {
  std::string environment;
  if (!read_proc_file("/proc/" + std::to_string(pid) + "/environ", environment)) return false;
  std::size_t start = 0;
  while (start < environment.size()) {
    const std::size_t end = std::min(environment.find('\0', start), environment.size());
    if (std::string_view(environment).substr(start, end - start) == entry) return true;
    start = end + 1;
  }
  return false;
}

// Sends SIGKILL to `pid` if it is still the child of `parent`: through a pidfd taken before the
// check, so that a pid that was reused meanwhile is never hit.
void kill_if_child_of(pid_t pid, pid_t parent) {
  const int pidfd = pidfd_open_for(pid);
  const auto stat = read_proc_stat(pid);
  if (stat && stat->parent == parent && stat->state != 'Z') {
    if (pidfd < 0 || !pidfd_signal(pidfd, SIGKILL)) {
      // Without pidfds: a child of ours keeps its pid until we reap it, so only that one is safe.
      if (parent == ::getpid()) ::kill(pid, SIGKILL);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
}

}  // namespace

void kill_process_tree(Child& child) {
  child.signal_group(SIGKILL);
}

void become_child_subreaper() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
}

std::string new_run_tree_tag() {
  static std::atomic<std::uint64_t> next{1};
  return std::to_string(::getpid()) + "-" + std::to_string(next++);
}

void end_process_tree(Child& child, std::string_view tag) {
  const pid_t self = ::getpid();
  const pid_t own_session = ::getsid(0);
  const std::string entry = std::string(kRunTreeVariable) + "=" + std::string(tag);
  std::vector<pid_t> orphans;       // ours to reap once they have ended
  std::vector<pid_t> our_children;  // as the first walk found them

  // Killed processes may have had children that come back to us only as they die, and a process
  // may fork while the tree is walked: walk and kill again until a walk finds nothing alive.
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    const ProcessTable table;
    if (round == 0) our_children = table.children_of(self);
    std::vector<std::pair<pid_t, pid_t>> tree;  // (process, its parent)
    if (!child.reaped()) {
      for (const pid_t pid : table.children_of(child.pid())) tree.emplace_back(pid, child.pid());
    }
    for (const pid_t pid : table.children_of(self)) {
      if (pid == child.pid()) continue;
      {
        OwnedChildren& owned = owned_children();
        std::lock_guard lock(owned.mutex);
        if (owned.pids.contains(pid)) continue;
      }
      if (environment_holds(pid, entry)) tree.emplace_back(pid, self);
    }
    for (std::size_t i = 0; i < tree.size(); ++i) {
      for (const pid_t pid : table.children_of(tree[i].first)) tree.emplace_back(pid, tree[i].first);
    }
    bool alive = false;
    for (const auto& [pid, parent] : tree) {
      const auto stat = read_proc_stat(pid);
      if (!stat || stat->state == 'Z' || stat->parent != parent) continue;
      alive = true;
      kill_if_child_of(pid, parent);
      if (parent == self && std::find(orphans.begin(), orphans.end(), pid) == orphans.end()) {
        orphans.push_back(pid);
      }
    }
    if (!alive) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Reap the orphans of the run, killed a moment ago; one that is still dying is reaped off this
  // thread, which must not wait for it.
  for (const pid_t pid : orphans) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) reap_in_background(pid);
  }

  // Orphans of other origins that came back to us and have ended. Children in our own session are
  // left alone: those are the libraries' own (the web view's processes), reaped by them.
  OwnedChildren& owned = owned_children();
  std::lock_guard lock(owned.mutex);
  for (const pid_t pid : our_children) {
    if (owned.pids.contains(pid)) continue;
    const auto stat = read_proc_stat(pid);
    if (!stat || stat->state != 'Z' || stat->session == own_session) continue;
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
  }
}

}  // namespace tavelorn::process
