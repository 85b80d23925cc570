#pragma once

// The shell terminal: the user's shell started in the assigned folder as a terminal session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "process/process.hpp"
#include "terminal/terminal_manager.hpp"

namespace tavelorn::terminal {

inline constexpr std::string_view kWorkspaceNotFound = "workspace folder not found: ";
inline constexpr std::string_view kWorkspaceNotFolder = "workspace path is not a folder";

// The shell to start: `shell_variable` ($SHELL) when it is set and not empty, else the shell of the
// user's passwd entry when that is set and not empty, else "/bin/sh".
std::string choose_shell(const std::optional<std::string>& shell_variable,
                         const std::optional<std::string>& passwd_shell);

// choose_shell with $SHELL taken from `environment` and the passwd entry of this process's user.
std::string user_shell(const process::Environment& environment);

// Starts the user's shell, without arguments, in the canonical `root` as a session under
// `session_id`, with TERM "xterm-256color" and PYTHONUTF8 "1" set over `environment`. The folder is
// checked first: "workspace folder not found: " and the system's description, or "workspace path
// is not a folder"; then every failure of start_session (`screen_history` as there).
common::Status spawn_shell_terminal(TerminalManager& manager, EventSink events, std::string session_id,
                                    std::string_view root, std::optional<std::uint16_t> cols,
                                    std::optional<std::uint16_t> rows,
                                    process::Environment environment = base_environment(),
                                    std::size_t screen_history = 0);

}  // namespace tavelorn::terminal
