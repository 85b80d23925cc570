/*
 * Turns a folder and an environment into a shell command and hands it to the manager, which runs
 * it as a session. The folder is resolved and checked first, so a bad path fails before anything
 * is started. The passwd database is read only when the given environment names no shell.
 */
#include "terminal/shell_terminal.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "workspace/confinement.hpp"

namespace tavelorn::terminal {
namespace {

std::optional<std::string> passwd_shell() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size; 4096 is then the first guess.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. From 4096 the buffer doubles at most eight times, to 1
    // MiB; a further ERANGE counts as no shell.
    if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_shell == nullptr) return std::nullopt;
    // The entry's strings lie in `buffer`, so the shell is copied out before that is freed.
    return std::string(found->pw_shell);
  }
}

}  // namespace

std::string choose_shell(const std::optional<std::string>& shell_variable,
                         const std::optional<std::string>& passwd_shell) {
  if (shell_variable && !shell_variable->empty()) return *shell_variable;
  if (passwd_shell && !passwd_shell->empty()) return *passwd_shell;
  return "/bin/sh";
}

std::string user_shell(const process::Environment& environment) {
  std::optional<std::string> variable = environment.get("SHELL");
  if (variable && !variable->empty()) return *variable;
  return choose_shell(std::nullopt, passwd_shell());
}

common::Status spawn_shell_terminal(TerminalManager& manager, EventSink events, std::string session_id,
                                    std::string_view root, std::optional<std::uint16_t> cols,
                                    std::optional<std::uint16_t> rows, process::Environment environment,
                                    std::size_t screen_history) {
  common::Result<std::string> folder = workspace::canonical_path(root);
  if (!folder) return common::fail(std::string(kWorkspaceNotFound) + folder.error());
  struct stat st {};
  if (::stat(folder.value().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return common::fail(std::string(kWorkspaceNotFolder));

  PtyCommand command;
  command.program = user_shell(environment);
  command.working_folder = folder.value();
  environment.set("TERM", "xterm-256color");
  environment.set("PYTHONUTF8", "1");
  // Moved last: user_shell and both set calls need `environment` intact.
  command.environment = std::move(environment);
  return manager.start_session(std::move(events), std::move(session_id), std::move(command), cols, rows,
                               std::nullopt, screen_history);
}

}  // namespace tavelorn::terminal
