#pragma once

// Pseudo terminals: a terminal pair of a given size, and a command started as the leader of a new
// session with the terminal's child side as its controlling terminal and its three streams.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process/process.hpp"

namespace tavelorn::terminal {

inline constexpr std::uint16_t kDefaultCols = 100;
inline constexpr std::uint16_t kDefaultRows = 24;

struct TerminalSize {
  std::uint16_t cols = kDefaultCols;
  std::uint16_t rows = kDefaultRows;
};

// A size as the page asks for it: none means 100 columns and 24 rows, and 0 counts as 1.
TerminalSize terminal_size(std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows);

// What to start in a terminal. A program named without a "/" is looked up along the PATH of
// `environment`.
struct PtyCommand {
  std::string program;
  std::vector<std::string> args;              // after argv[0], which is `program`
  std::optional<std::string> working_folder;  // none: this process's
  process::Environment environment;
};

// The environment a terminal command starts from: this process's.
process::Environment base_environment();

// An open terminal pair. The master side is ours; the child side stays open (O_NOCTTY) until
// release_child_side(), so that the terminal is not hung up before the child has opened it.
class Pty {
 public:
  // Opens a pair with the size set and UTF-8 input editing on. Returns 0 or an errno.
  int open(TerminalSize size);

  int master() const { return master_.get(); }
  common::UniqueFd take_master() { return std::move(master_); }
  const std::string& child_path() const { return child_path_; }
  void release_child_side() { child_.reset(); }

 private:
  common::UniqueFd master_;
  common::UniqueFd child_;
  std::string child_path_;
};

// Sets the terminal's size (the foreground job gets SIGWINCH). Returns 0 or an errno.
int resize_pty(int master, TerminalSize size);

// Starts the command in a new session whose controlling terminal is the pair's child side, which
// also becomes its standard input, output and error.
process::SpawnResult spawn_in_pty(const Pty& pty, const PtyCommand& command);

}  // namespace tavelorn::terminal
