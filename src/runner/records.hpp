#pragma once

// The run commands' records: the one-shot run's request and result, the interactive run's
// request, and what toolchain detection found. RunRequest, RunResult and ToolchainInfo use
// snake_case keys; InteractiveRunRequest uses camelCase, as the interface sends them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

struct InteractiveRunRequest {
  std::string language;
  std::string entry_file_name;
  std::string source;
  std::optional<std::string> workspace_root;
  std::optional<std::string> relative_path;
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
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
