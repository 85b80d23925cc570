// Starting the desktop's opener (xdg-open, else gio open) on a target, detached and reaped.
#include "workspace/handoff.hpp"

#include <cerrno>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "process/process_tree.hpp"

namespace tavelorn::workspace {
namespace {

// The desktop's openers, in the order they are tried, with the arguments before the target.
struct Opener {
  std::string_view program;
  std::vector<std::string> leading;
};

const std::vector<Opener>& openers() {
  static const std::vector<Opener> list{{"xdg-open", {}}, {"gio", {"open"}}};
  return list;
}

// Starts the program and hands it to a thread that waits for it to end, so it is reaped without
// anyone blocking on it. The thread exists before the program starts: a program we could not wait
// for is never started. Returns 0 or the errno.
int start_detached(process::SpawnOptions options) {
  std::promise<std::shared_ptr<process::Child>> handover;
  std::thread waiter;
  try {
    waiter = std::thread([started = handover.get_future()]() mutable {
      try {
        if (auto child = started.get()) child->wait();
      } catch (const std::exception&) {
        // Nothing was started.
      }
    });
  } catch (const std::system_error& error) {
    return error.code().value() != 0 ? error.code().value() : EAGAIN;
  }
  process::SpawnResult spawned = process::spawn(options);
  handover.set_value(spawned.spawned ? spawned.spawned->child : nullptr);
  waiter.detach();
  return spawned.spawned ? 0 : spawned.error;
}

}  // namespace

int start_opener(const std::string& target, const process::Environment& environment) {
  // A NUL would cut the argument short and open something other than what was asked for.
  if (target.find('\0') != std::string::npos) return EINVAL;
  const auto path = environment.get("PATH");
  int first_error = 0;
  for (const Opener& opener : openers()) {
    process::PathSearch found = process::search_path(opener.program, path);
    if (found.error != 0) {
      if (found.error != ENOENT && first_error == 0) first_error = found.error;
      continue;
    }
    process::SpawnOptions options;
    options.program = std::move(found.path);
    options.args = opener.leading;
    options.args.push_back(target);
    options.environment = environment;
    // What the opener starts (a browser, an editor) is the user's: no run's end may take it.
    options.environment->set(process::kRunTreeVariable, process::new_detached_tag());
    options.stdin_mode = process::Stdio::null();
    options.stdout_mode = process::Stdio::null();
    options.stderr_mode = process::Stdio::inherit();
    return start_detached(std::move(options));
  }
  return first_error != 0 ? first_error : ENOENT;
}

}  // namespace tavelorn::workspace
