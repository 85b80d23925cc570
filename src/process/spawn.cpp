// Starting children with posix_spawnp: streams, working folder, environment, session and signals.

#include "process/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include "process/owned_children.hpp"
#include "process/pidfd.hpp"

namespace tavelorn::process {
namespace {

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

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      std::signal(SIGPIPE, SIG_IGN);
    }
  });
}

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
    owned.abandoned.erase(pid);
  }
  if (options.lower_priority > 0) {
    // Set before the child can have started threads of its own in all but the rarest case: the
    // spawn returns once it has begun the new program. A failure leaves it at this process's.
    errno = 0;
    const int own = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), own + options.lower_priority);
  }

  Spawned spawned;
  spawned.child = std::make_shared<Child>(pid, pidfd_open_for(pid), options.new_session);
  spawned.stdin_pipe = std::move(ours[0]);
  spawned.stdout_pipe = std::move(ours[1]);
  spawned.stderr_pipe = std::move(ours[2]);
  return {std::move(spawned), 0};
}

}  // namespace tavelorn::process
