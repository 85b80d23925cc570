// Ending process trees: the child's group, and a run's descendants found through /proc.

#include "process/process_tree.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "process/owned_children.hpp"
#include "process/pidfd.hpp"
#include "process/proc_stat.hpp"

namespace tavelorn::process {
namespace {

// A run that lives: the terminal it was given, and the processes seen descending from it, by pid
// with when each began (so that a pid used again is not taken for the one seen).
struct TreeRecord {
  std::optional<dev_t> terminal;
  std::unordered_map<pid_t, std::uint64_t> seen;
};

struct TreeRegistry {
  std::mutex mutex;
  std::unordered_map<std::string, TreeRecord> trees;
  std::unordered_set<std::string> detached;
};

TreeRegistry& registry() {
  static auto* trees = new TreeRegistry;  // never destroyed: exit watchers may outlive the statics
  return *trees;
}

std::string new_tag() {
  static std::atomic<std::uint64_t> next{1};
  return std::to_string(::getpid()) + "-" + std::to_string(next++);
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

// The values of kRunTreeVariable in a process's environment (as it was started); none when the
// environment cannot be read.
std::optional<std::vector<std::string>> tags_of(pid_t pid) {
  std::string environment;
  if (!read_proc_file("/proc/" + std::to_string(pid) + "/environ", environment)) return std::nullopt;
  const std::string prefix = std::string(kRunTreeVariable) + "=";
  std::vector<std::string> tags;
  std::size_t start = 0;
  while (start < environment.size()) {
    const std::size_t end = std::min(environment.find('\0', start), environment.size());
    const std::string_view entry = std::string_view(environment).substr(start, end - start);
    if (entry.starts_with(prefix)) tags.emplace_back(entry.substr(prefix.size()));
    start = end + 1;
  }
  return tags;
}

// Whether the process holds the terminal `device` open.
bool holds_terminal(pid_t pid, dev_t device) {
  const std::string folder_path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* folder = ::opendir(folder_path.c_str());
  if (folder == nullptr) return false;
  bool held = false;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    struct stat target {};
    if (::stat((folder_path + "/" + entry->d_name).c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
        target.st_rdev == device) {
      held = true;
      break;
    }
  }
  ::closedir(folder);
  return held;
}

// What the registry says, for one walk of a run's orphans.
struct Claims {
  std::string tag;
  std::optional<TreeRecord> own;
  std::unordered_set<std::string> known;  // every other run's tag and every detached tag
  pid_t own_session = 0;

  Claims(std::string_view run_tag) : tag(run_tag), own_session(::getsid(0)) {
    TreeRegistry& trees = registry();
    std::lock_guard lock(trees.mutex);
    for (const auto& [other_tag, record] : trees.trees) {
      if (other_tag == tag) {
        own = record;
        continue;
      }
      known.insert(other_tag);
    }
    known.insert(trees.detached.begin(), trees.detached.end());
  }

  // Whether an orphan of ours (alive, owned by no Child) belongs to the run.
  bool claims(pid_t pid, const ProcStat& stat) const {
    const auto tags = tags_of(pid);
    if (tags) {
      if (std::find(tags->begin(), tags->end(), tag) != tags->end()) return true;
      for (const std::string& other : *tags) {
        if (known.contains(other)) return false;
      }
    }
    // It dropped the tag (or never had one): the libraries' processes stay in our session, and what
    // another program started (one that the desktop's opener launched) may have begun at any time. It
    // is the run's only by what ties it to the run: the run's terminal that it holds, or its descent
    // from the run while its parent lived.
    if (!own || stat.session == own_session) return false;
    if (own->terminal && holds_terminal(pid, *own->terminal)) return true;
    const auto seen = own->seen.find(pid);
    return seen != own->seen.end() && seen->second == stat.start_ticks;
  }
};

// Sends SIGKILL to `pid` if it is still the child of `parent`: through a pidfd taken before the
// check, so that a pid that was reused meanwhile is never hit.
void kill_if_child_of(pid_t pid, pid_t parent) {
  const int pidfd = pidfd_open_for(pid);
  const auto stat = read_proc_stat(pid);
  if (stat && stat->parent == parent && !stat->ended()) {
    if (pidfd < 0 || !pidfd_signal(pidfd, SIGKILL)) {
      // Without pidfds: a child of ours keeps its pid until we reap it, so only that one is safe.
      if (parent == ::getpid()) ::kill(pid, SIGKILL);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
}

}  // namespace

RunTree::RunTree() : tag_(new_tag()) {
  TreeRegistry& trees = registry();
  std::lock_guard lock(trees.mutex);
  trees.trees[tag_] = TreeRecord{};
}

RunTree::~RunTree() {
  if (tag_.empty()) return;
  TreeRegistry& trees = registry();
  std::lock_guard lock(trees.mutex);
  trees.trees.erase(tag_);
}

RunTree::RunTree(RunTree&& other) noexcept : tag_(std::exchange(other.tag_, {})) {}

RunTree& RunTree::operator=(RunTree&& other) noexcept {
  if (this != &other) {
    RunTree gone(std::move(*this));
    tag_ = std::exchange(other.tag_, {});
  }
  return *this;
}

void RunTree::set_terminal(const std::string& path) {
  struct stat device {};
  if (tag_.empty() || ::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return;
  TreeRegistry& trees = registry();
  std::lock_guard lock(trees.mutex);
  if (const auto found = trees.trees.find(tag_); found != trees.trees.end())
    found->second.terminal = device.st_rdev;
}

std::string new_detached_tag() {
  std::string tag = new_tag() + "-detached";
  TreeRegistry& trees = registry();
  std::lock_guard lock(trees.mutex);
  trees.detached.insert(tag);
  return tag;
}

void RunTree::note_descendants(pid_t root) const {
  if (tag_.empty()) return;
  // The walk goes through the kernel's lists of children, so that it costs what the run's own
  // processes cost, not what every process of the system does.
  std::unordered_map<pid_t, std::uint64_t> found;
  std::vector<pid_t> walk{root};
  for (std::size_t i = 0; i < walk.size(); ++i) {
    for (const pid_t pid : children_of(walk[i])) {
      const auto stat = read_proc_stat(pid);
      if (!stat || stat->ended() || stat->parent != walk[i] || found.contains(pid)) continue;
      found.emplace(pid, stat->start_ticks);
      walk.push_back(pid);
    }
  }
  TreeRegistry& trees = registry();
  std::lock_guard lock(trees.mutex);
  const auto record = trees.trees.find(tag_);
  if (record == trees.trees.end()) return;
  // What was seen and is gone (or its pid used again) is forgotten.
  std::erase_if(record->second.seen, [&](const auto& entry) {
    if (found.contains(entry.first)) return false;
    const auto stat = read_proc_stat(entry.first);
    return !stat || stat->ended() || stat->start_ticks != entry.second;
  });
  record->second.seen.insert(found.begin(), found.end());
}

void kill_process_tree(Child& child) {
  child.signal_group(SIGKILL);
}

void become_child_subreaper() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
  start_reaper();
}

void end_process_tree(Child& child, std::string_view tag) {
  const pid_t self = ::getpid();

  // Killed processes may have had children that come back to us only as they die, and a process
  // may fork while the tree is walked: walk and kill again until a walk finds nothing alive.
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    const Claims claims(tag);
    const ProcessTable table;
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
      const auto stat = read_proc_stat(pid);
      if (stat && !stat->ended() && stat->parent == self && claims.claims(pid, *stat))
        tree.emplace_back(pid, self);
    }
    for (std::size_t i = 0; i < tree.size(); ++i) {
      for (const pid_t pid : table.children_of(tree[i].first)) tree.emplace_back(pid, tree[i].first);
    }
    bool alive = false;
    for (const auto& [pid, parent] : tree) {
      const auto stat = read_proc_stat(pid);
      if (!stat || stat->ended() || stat->parent != parent) continue;
      alive = true;
      kill_if_child_of(pid, parent);
    }
    if (!alive) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // The run's orphans, killed a moment ago, and any other orphan that ended.
  reap_ended_orphans();
}

}  // namespace tavelorn::process
