#pragma once

// The interactive run: one Python or Java program started in a terminal session, so that the user
// can type into it while it runs. The program runs from a fresh scratch folder that holds the
// request's source, or from the assigned folder with the file on disk.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runner/process_runner.hpp"
#include "runner/records.hpp"
#include "runner/toolchain.hpp"
#include "terminal/terminal_manager.hpp"

namespace tavelorn::terminal {

// The folder in the private temporary base that holds the scratch folders.
inline constexpr std::string_view kScratchParent = "tavelorn-run";
inline constexpr std::string_view kNoFileName = "that file has no name";
inline constexpr std::string_view kCompileFailed = "The code could not be compiled.";

struct InteractiveRunOptions {
  // Toolchain detection; its environment is also the base of the compile's and the program's.
  runner::ToolchainOptions toolchain;
  runner::ProcessTimings timings;  // of the compile
  process::Duration compile_limit = std::chrono::seconds(60);
  // Where scratch folders are made; empty: "tavelorn-run" in the private temporary base.
  std::string scratch_parent;
};

// The readable part of a session's scratch folder name: every ASCII letter, digit and "-" of the
// id stays, every other character (whatever its length in UTF-8) becomes one "_"; at most 64
// characters. A "-" and six random letters and digits follow it on disk, so that every start has
// a folder of its own.
std::string scratch_folder_name(std::string_view session_id);

// The last component of an entry file name ("/" and "\" both separate; trailing separators and
// "." components are passed over; a leading drive such as "C:" is not a component). None when
// nothing is left or the last component is "..".
std::optional<std::string> entry_file_name(std::string_view text);

// The Java class a file starts: the name with every trailing ".java" removed.
std::string java_main_class(std::string_view file_name);

// Prepares the program and starts it as a session under `session_id`: success once it has started
// (its output and end arrive as the session's events), or the text the command fails with. A
// scratch folder is deleted again on every failure; after a start the session's exit watcher
// deletes it once the program has ended.
asio::awaitable<common::Status> run_interactive(std::shared_ptr<TerminalManager> manager, EventSink events,
                                                std::string session_id, runner::InteractiveRunRequest request,
                                                InteractiveRunOptions options);
// The same with the product's options (not a default argument: see runner::probe_toolchain()).
asio::awaitable<common::Status> run_interactive(std::shared_ptr<TerminalManager> manager, EventSink events,
                                                std::string session_id,
                                                runner::InteractiveRunRequest request);

}  // namespace tavelorn::terminal
