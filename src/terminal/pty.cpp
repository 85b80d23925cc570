#include "terminal/pty.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavelorn::terminal {

TerminalSize terminal_size(std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows) {
  return TerminalSize{std::max<std::uint16_t>(cols.value_or(kDefaultCols), 1),
                      std::max<std::uint16_t>(rows.value_or(kDefaultRows), 1)};
}

process::Environment base_environment() {
  return process::Environment::current();
}

int Pty::open(TerminalSize size) {
  common::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return errno;
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return errno;
  char name[128];
  if (const int error = ::ptsname_r(master.get(), name, sizeof name); error != 0) return error;
  common::UniqueFd child(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!child) return errno;

  // Backspace in the line editor removes whole UTF-8 characters, as in any Linux terminal.
  termios modes{};
  if (::tcgetattr(child.get(), &modes) == 0) {
    modes.c_iflag |= IUTF8;
    ::tcsetattr(child.get(), TCSANOW, &modes);
  }
  if (const int error = resize_pty(master.get(), size); error != 0) return error;

  master_ = std::move(master);
  child_ = std::move(child);
  child_path_ = name;
  return 0;
}

int resize_pty(int master, TerminalSize size) {
  winsize window{};
  window.ws_row = size.rows;
  window.ws_col = size.cols;
  return ::ioctl(master, TIOCSWINSZ, &window) == 0 ? 0 : errno;
}

process::SpawnResult spawn_in_pty(const Pty& pty, const PtyCommand& command) {
  process::SpawnOptions options;
  options.program = command.program;
  options.args = command.args;
  options.working_folder = command.working_folder;
  options.environment = command.environment;
  // Opened in the child after setsid and without O_NOCTTY: it becomes the controlling terminal,
  // and the child's process group its foreground group (Ctrl-C reaches it).
  options.stdin_mode = process::Stdio::open(pty.child_path(), O_RDWR);
  options.stdout_mode = process::Stdio::from_fd(0);
  options.stderr_mode = process::Stdio::from_fd(0);
  options.new_session = true;
  return process::spawn(options);
}

}  // namespace tavelorn::terminal
