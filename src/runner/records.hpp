#pragma once

// The run commands' records: the one-shot run's request and result, the interactive run's
// request, and what toolchain detection found. RunRequest, RunResult and ToolchainInfo use
// snake_case keys; InteractiveRunRequest uses camelCase, as the interface sends them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.hpp"

namespace tavelorn::runner {

struct RunRequest {
  std::string language;
  std::string entry_file_name;
  std::string source;
  std::string stdin_text;  // left out: empty
  std::uint64_t timeout_ms = 0;
};
constexpr auto describe_record(const RunRequest*) {
  using R = RunRequest;
  return common::record("RunRequest", common::field("language", &R::language),
                        common::field("entry_file_name", &R::entry_file_name),
                        common::field("source", &R::source), common::defaulted_field("stdin", &R::stdin_text),
                        common::field("timeout_ms", &R::timeout_ms));
}

struct RunResult {
  std::string kind;  // "completed", "compile_error", "runtime_error", "timeout" or "system_error"
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::int32_t> exit_code;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> message;
};
constexpr auto describe_record(const RunResult*) {
  using R = RunResult;
  return common::record("RunResult", common::field("kind", &R::kind),
                        common::field("stdout", &R::stdout_text), common::field("stderr", &R::stderr_text),
                        common::field("exit_code", &R::exit_code),
                        common::field("duration_ms", &R::duration_ms), common::field("message", &R::message));
}

// One file of an online workspace, by its path in the workspace ("/" between folders).
struct RunFile {
  std::string path;
  std::string content;
};
constexpr auto describe_record(const RunFile*) {
  using R = RunFile;
  return common::record("RunFile", common::field("path", &R::path), common::field("content", &R::content));
}

// The workspace a program of an online workspace runs in: where its own file lies, and the
// workspace's other files, laid out beside it in the scratch folder so that it can use them.
struct RunWorkspace {
  std::string entry_path;
  std::vector<RunFile> files;
};
constexpr auto describe_record(const RunWorkspace*) {
  using R = RunWorkspace;
  return common::record("RunWorkspace", common::field("entryPath", &R::entry_path),
                        common::field("files", &R::files));
}

struct InteractiveRunRequest {
  std::string language;
  std::string entry_file_name;
  std::string source;
  std::optional<std::string> workspace_root;
  std::optional<std::string> relative_path;
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
  // Not part of the record: the command's own argument "workspace", read beside "request".
  std::optional<RunWorkspace> workspace;
  // Nor this: the lines of history the page's screen keeps ("history"; see TerminalManager::start_session).
  std::size_t screen_history = 0;
};
constexpr auto describe_record(const InteractiveRunRequest*) {
  using R = InteractiveRunRequest;
  return common::record(
      "InteractiveRunRequest", common::field("language", &R::language),
      common::field("entryFileName", &R::entry_file_name), common::field("source", &R::source),
      common::field("workspaceRoot", &R::workspace_root), common::field("relativePath", &R::relative_path),
      common::field("cols", &R::cols), common::field("rows", &R::rows));
}

struct ToolchainInfo {
  std::optional<std::string> python;
  std::optional<std::string> python_version;
  std::optional<std::string> java;
  std::optional<std::string> java_version;
  std::optional<std::string> javac;
};
constexpr auto describe_record(const ToolchainInfo*) {
  using R = ToolchainInfo;
  return common::record("ToolchainInfo", common::field("python", &R::python),
                        common::field("python_version", &R::python_version), common::field("java", &R::java),
                        common::field("java_version", &R::java_version), common::field("javac", &R::javac));
}

// The run commands' argument "request", read from the call's JSON body (null for a raw-bytes
// call); throws common::CommandFailure with the host's argument error text.
inline RunRequest parse_run_request(const common::Json* args, std::string_view command) {
  return common::read_arg<RunRequest>(args, command, "request");
}
inline InteractiveRunRequest parse_interactive_run_request(const common::Json* args,
                                                           std::string_view command) {
  return common::read_arg<InteractiveRunRequest>(args, command, "request");
}

}  // namespace tavelorn::runner
