#include "runner/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>

extern char** environ;

namespace tavelorn::runner {
namespace {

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

// A descriptor at 3 or above, close-on-exec: spawning connects streams 0 to 2 by number, and a
// pipe end that happened to land there (when this process runs with a stream closed) would be
// overwritten.
UniqueFd above_standard_streams(int fd) {
  if (fd >= 3 || fd < 0) return UniqueFd(fd);
  UniqueFd low(fd);
  return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

int make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end = above_standard_streams(fds[0]);
  write_end = above_standard_streams(fds[1]);
  if (!read_end || !write_end) return EMFILE;
  return 0;
}

bool names_variable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0;
}

std::string absolute(std::string path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return path;
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  if (path.starts_with("./")) path.erase(0, 2);
  return cwd == "/" ? "/" + path : cwd + "/" + path;
}

// The pids of the children that a Child owns and has not reaped yet. Orphans that came back to us
// are reaped by pid only when they are not among these, so that no Child ever finds its own
// child taken from it.
struct OwnedChildren {
  std::mutex mutex;
  std::unordered_set<pid_t> pids;
};
OwnedChildren& owned_children() {
  static OwnedChildren owned;
  return owned;
}

void forget_owned(pid_t pid) {
  OwnedChildren& owned = owned_children();
  std::lock_guard lock(owned.mutex);
  owned.pids.erase(pid);
}

// Reaps `pid` (a child of ours, already sent SIGKILL) from a thread of its own, so that no zombie
// stays behind and nobody waits here.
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

// Holds posix_spawn's two attribute objects for the length of one spawn.
struct SpawnPlan {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
};

}  // namespace

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      std::signal(SIGPIPE, SIG_IGN);
    }
  });
}

// ----- UniqueFd -----

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// ----- Environment -----

Environment Environment::current() {
  Environment out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strchr(*entry, '=') != nullptr) out.entries_.emplace_back(*entry);
  }
  return out;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  for (const std::string& entry : entries_) {
    if (names_variable(entry, name)) return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

void Environment::set(std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (std::string& existing : entries_) {
    if (names_variable(existing, name)) {
      existing = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

void Environment::unset(std::string_view name) {
  std::erase_if(entries_, [&](const std::string& entry) { return names_variable(entry, name); });
}

Environment run_environment(Environment base) {
  base.set("PYTHONIOENCODING", "utf-8");
  base.set("PYTHONUTF8", "1");
  base.set("JAVA_TOOL_OPTIONS", kJavaToolOptions);
  return base;
}

// ----- PATH search -----

PathSearch search_path(std::string_view name, const std::optional<std::string>& path) {
  if (name.empty()) return {{}, ENOENT};
  if (name.find('/') != std::string_view::npos) return {std::string(name), 0};
  const std::string_view value = path ? std::string_view(*path) : std::string_view("/bin:/usr/bin");
  bool denied = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = value.find(':', start);
    const std::string_view element = value.substr(start, end == std::string_view::npos ? end : end - start);
    std::string candidate =
        element.empty() ? std::string(name) : std::string(element) + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) {
      // execve refuses folders and files without the execute permission with EACCES, and
      // execvp goes on searching after it.
      if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
        return {absolute(std::move(candidate)), 0};
      }
      denied = true;
    } else if (errno == EACCES) {
      denied = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {{}, denied ? EACCES : ENOENT};
}

std::string locate_program(std::string_view name, const Environment& environment) {
  PathSearch found = search_path(name, environment.get("PATH"));
  return found.error == 0 ? std::move(found.path) : std::string(name);
}

// ----- ExitStatus -----

bool ExitStatus::exited() const {
  return WIFEXITED(wait_status);
}
int ExitStatus::code() const {
  return WEXITSTATUS(wait_status);
}
bool ExitStatus::signaled() const {
  return WIFSIGNALED(wait_status);
}
int ExitStatus::signal() const {
  return WTERMSIG(wait_status);
}
std::int32_t ExitStatus::run_code() const {
  if (exited()) return code();
  if (signaled()) return -signal();
  return wait_status;
}
std::int32_t ExitStatus::shell_code() const {
  if (exited()) return code();
  if (signaled()) return 128 + signal();
  return wait_status;
}

// ----- Child -----

Child::~Child() {
  if (status_) return;
  // Let go before it was seen to end: the process goes, and with it whatever else is in its group
  // (its pid, and so the group id, is still ours until it is reaped below).
  if (own_group_) ::kill(-pid_, SIGKILL);
  if (!pidfd_ || !pidfd_signal(pidfd_.get(), SIGKILL)) ::kill(pid_, SIGKILL);
  if (pidfd_) {
    pollfd ready{pidfd_.get(), POLLIN, 0};
    ::poll(&ready, 1, 100);
  }
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = ::waitpid(pid_, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  forget_owned(pid_);
  if (reaped != 0) return;
  // Still dying (stuck in the kernel): reap it off this thread, so that no zombie stays behind.
  reap_in_background(pid_);
}

bool Child::reaped() const {
  std::lock_guard lock(mutex_);
  return status_.has_value();
}

std::optional<ExitStatus> Child::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void Child::signal(int sig) {
  std::lock_guard lock(mutex_);
  if (status_) return;
  if (!pidfd_ || !pidfd_signal(pidfd_.get(), sig)) ::kill(pid_, sig);
}

void Child::signal_group(int sig) {
  std::lock_guard lock(mutex_);
  if (status_) return;
  if (own_group_) {
    ::kill(-pid_, sig);
  } else if (!pidfd_ || !pidfd_signal(pidfd_.get(), sig)) {
    ::kill(pid_, sig);
  }
}

std::optional<ExitStatus> Child::try_wait(bool sweep_group, int* error) {
  std::lock_guard lock(mutex_);
  if (status_) return status_;
  if (sweep_group && own_group_) {
    // Look without reaping: while the child is a zombie its pid (and so its group id) stays ours.
    siginfo_t info{};
    int result = 0;
    do {
      result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      if (error) *error = errno;
      return std::nullopt;
    }
    if (info.si_pid == 0) return std::nullopt;
    ::kill(-pid_, SIGKILL);
  }
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = ::waitpid(pid_, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  if (reaped == 0) return std::nullopt;
  status_ = ExitStatus{status};
  forget_owned(pid_);
  return status_;
}

std::optional<ExitStatus> Child::wait(bool sweep_group) {
  for (;;) {
    int error = 0;
    if (auto status = try_wait(sweep_group, &error)) return status;
    if (error != 0) return std::nullopt;
    if (pidfd_) {
      // The pidfd lives as long as this object, so polling it without the lock is safe.
      pollfd ready{pidfd_.get(), POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return std::nullopt;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// ----- spawning -----

SpawnResult spawn(const SpawnOptions& options) {
  ignore_sigpipe();
  const Environment environment = options.environment ? *options.environment : Environment::current();

  std::string program = options.program;
  if (program.find('/') == std::string::npos) {
    PathSearch found = search_path(program, environment.get("PATH"));
    if (found.error != 0) return {std::nullopt, found.error};
    program = std::move(found.path);
  }

  SpawnPlan plan;
  UniqueFd ours[3];    // stdin: the writing end; stdout, stderr: the reading ends
  UniqueFd theirs[3];  // the child's ends, closed here once it started
  const Stdio* modes[3] = {&options.stdin_mode, &options.stdout_mode, &options.stderr_mode};
  for (int stream = 0; stream < 3; ++stream) {
    const Stdio& mode = *modes[stream];
    int result = 0;
    switch (mode.kind) {
      case Stdio::Kind::null:
        result = posix_spawn_file_actions_addopen(&plan.actions, stream, "/dev/null",
                                                  stream == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Kind::pipe: {
        UniqueFd read_end, write_end;
        if (const int error = make_pipe(read_end, write_end); error != 0) return {std::nullopt, error};
        ours[stream] = stream == 0 ? std::move(write_end) : std::move(read_end);
        theirs[stream] = stream == 0 ? std::move(read_end) : std::move(write_end);
        result = posix_spawn_file_actions_adddup2(&plan.actions, theirs[stream].get(), stream);
        break;
      }
      case Stdio::Kind::inherit:
        break;
      case Stdio::Kind::fd:
        result = posix_spawn_file_actions_adddup2(&plan.actions, mode.fd, stream);
        break;
      case Stdio::Kind::path:
        result = posix_spawn_file_actions_addopen(&plan.actions, stream, mode.path.c_str(), mode.flags, 0);
        break;
    }
    if (result != 0) return {std::nullopt, result};
  }
  if (options.working_folder) {
    if (const int result =
            posix_spawn_file_actions_addchdir_np(&plan.actions, options.working_folder->c_str());
        result != 0) {
      return {std::nullopt, result};
    }
  }
  // Whatever this process holds open without close-on-exec (other libraries' descriptors) stays here.
  if (const int result = posix_spawn_file_actions_addclosefrom_np(&plan.actions, 3); result != 0) {
    return {std::nullopt, result};
  }

  sigset_t defaults;
  sigfillset(&defaults);
  sigset_t mask;
  sigemptyset(&mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setsigdefault(&plan.attributes, &defaults);
  posix_spawnattr_setsigmask(&plan.attributes, &mask);
  posix_spawnattr_setflags(&plan.attributes, flags);

  std::vector<char*> argv;
  argv.reserve(options.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.entries().size() + 1);
  for (const std::string& entry : environment.entries()) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  OwnedChildren& owned = owned_children();
  {
    // Known as ours before it can end, so that it is never taken for an orphan and reaped.
    std::lock_guard lock(owned.mutex);
    const int result =
        ::posix_spawnp(&pid, program.c_str(), &plan.actions, &plan.attributes, argv.data(), envp.data());
    if (result != 0) return {std::nullopt, result};
    owned.pids.insert(pid);
  }

  Spawned spawned;
  spawned.child = std::make_shared<Child>(pid, pidfd_open_for(pid), options.new_session);
  spawned.stdin_pipe = std::move(ours[0]);
  spawned.stdout_pipe = std::move(ours[1]);
  spawned.stderr_pipe = std::move(ours[2]);
  return {std::move(spawned), 0};
}

// ----- waiting -----

asio::awaitable<WaitOutcome> wait_until(std::shared_ptr<Child> child, Clock::time_point deadline,
                                        bool sweep_group) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  auto check = [&]() -> std::optional<WaitOutcome> {
    int error = 0;
    if (auto status = child->try_wait(sweep_group, &error))
      return WaitOutcome{WaitOutcome::Kind::ended, status};
    if (error != 0) return WaitOutcome{WaitOutcome::Kind::failed, std::nullopt};
    return std::nullopt;
  };
  if (auto done = check()) co_return *done;

  asio::steady_timer timer(executor, deadline);
  const int watch = child->pidfd() >= 0 ? ::fcntl(child->pidfd(), F_DUPFD_CLOEXEC, 3) : -1;
  if (watch >= 0) {
    asio::posix::stream_descriptor exit(executor, watch);
    std::size_t first = 0;
    try {
      first = (co_await (exit.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable) ||
                         timer.async_wait(asio::use_awaitable)))
                  .index();
    } catch (const asio::system_error& error) {
      if (error.code() == asio::error::operation_aborted) throw;
      first = 2;  // the pidfd cannot be watched: poll below
    }
    if (auto done = check()) co_return *done;
    if (first == 1) co_return WaitOutcome{WaitOutcome::Kind::deadline, std::nullopt};
    // Readable but not reapable, or not watchable: poll below.
  }
  // No pidfd (an old kernel): look again at short, growing intervals.
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    if (auto done = check()) co_return *done;
    const auto now = Clock::now();
    if (now >= deadline) co_return WaitOutcome{WaitOutcome::Kind::deadline, std::nullopt};
    asio::steady_timer pause(executor, std::min<Clock::time_point>(deadline, now + step));
    co_await pause.async_wait(asio::use_awaitable);
    step = std::min(step * 2, std::chrono::milliseconds(50));
  }
}

void kill_process_tree(Child& child) {
  child.signal_group(SIGKILL);
}

// ----- ending a run's whole tree -----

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

std::shared_ptr<asio::posix::stream_descriptor> make_stream(const asio::any_io_executor& executor,
                                                            UniqueFd fd) {
  return std::make_shared<asio::posix::stream_descriptor>(executor, fd.release());
}

}  // namespace tavelorn::runner
