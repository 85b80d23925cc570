#pragma once

// The completion helper as a process: where a document is named to it and which interpreter runs
// it, starting it and waiting for its ready line, and one request-and-reply exchange with it.
//
// The helper is the user's Python running our embedded script ("-c", helper_script()), in the work
// folder, with its standard input and output piped and its error output discarded, in a session
// and process group of its own. Its descriptors are lent to the asynchronous runtime only for the
// length of one read or write, so a session can be ended on any thread and outlive the runtime.

#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "completions/records.hpp"
#include "common/result.hpp"
#include "process/process.hpp"

namespace tavelorn::completions {

inline constexpr std::string_view kWorkFolderName = "tavelorn-completions";
inline constexpr std::string_view kDefaultDocumentName = "main.py";
inline constexpr std::string_view kWorkspaceNotFound = "workspace not found: ";
inline constexpr std::string_view kPythonNotFound = "Python was not found on this computer.";
inline constexpr std::string_view kCannotStart = "cannot start completions: ";
inline constexpr std::string_view kNoStdin = "completion helper has no stdin";
inline constexpr std::string_view kNoStdout = "completion helper has no stdout";
inline constexpr std::string_view kNotStartedInTime = "the completion helper did not start in time";
inline constexpr std::string_view kStoppedBeforeStart = "the completion helper stopped before it started";
inline constexpr std::string_view kStopped = "the completion helper stopped";
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

inline constexpr std::chrono::seconds kReadyWait{20};
inline constexpr std::size_t kReadBuffer = 8192;

// Where the helper works and how the document is named to it.
struct DocumentLocation {
  std::string work_folder;                      // the helper's current folder
  std::string document_path;                    // sent as "path" with every request
  std::optional<std::string> workspace_python;  // the assigned folder's own interpreter
};

// With workspaceRoot and relativePath: the canonical assigned folder as work folder, the document
// confined to it, and its ".venv/bin/python" (else "venv/bin/python") when that is an executable
// file. Otherwise the private "tavelorn-completions" folder (created when missing) and the
// request's file name in it. Nothing is written.
common::Result<DocumentLocation> locate_document(const PythonCompletionRequest& request);

// The last name of `file_name` ("/" and "\" both separate; "." components skipped), or "main.py"
// when there is none or it is "..".
std::string document_name(std::string_view file_name);

// The workspace interpreter, else the request's pythonPath exactly as given, else kPythonNotFound.
common::Result<std::string> choose_interpreter(const DocumentLocation& location,
                                               const PythonCompletionRequest& request);

// The request line (without its line feed): a compact JSON object with "column", "line", "path"
// and "source", in this order.
std::string request_line(const PythonCompletionRequest& request, std::string_view document_path);

// True when both name the same folder, compared component by component.
bool same_folder(std::string_view a, std::string_view b);

// One line from the helper: its bytes with the line end, its absence, or why it could not be read.
struct LineRead {
  enum class Kind { line, end_of_file, failed };
  Kind kind = Kind::failed;
  std::string text;  // the line, or the failure's description
};

// The outcome of an exchange: the reply line (with its line end), or the failure's text.
struct ExchangeResult {
  enum class Kind { reply, failed, timed_out };
  Kind kind = Kind::failed;
  std::string text;
};

// One running helper.
class CompletionSession {
 public:
  CompletionSession(process::Spawned spawned, std::string interpreter, std::string work_folder);
  CompletionSession(const CompletionSession&) = delete;
  CompletionSession& operator=(const CompletionSession&) = delete;
  // A session let go without end() kills its helper and reaps it on the spot.
  ~CompletionSession() = default;

  const std::string& interpreter() const { return interpreter_; }
  const std::string& work_folder() const { return work_folder_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

  // Ends the helper without waiting: its process group is killed, the pipes closed, and the
  // process reaped on the runtime it was started on. Safe on any thread, once no exchange runs.
  void end();

  // Reads the bytes up to and including the next line feed (or to the end of the output when no
  // line feed comes); they must be UTF-8.
  asio::awaitable<LineRead> read_line();

  // Writes the request line and a line feed, then reads one line. No time limit of its own.
  asio::awaitable<ExchangeResult> exchange(std::string line);

 private:
  friend asio::awaitable<common::Result<std::unique_ptr<CompletionSession>>> start_helper(std::string,
                                                                                          std::string,
                                                                                          process::Duration);

  std::shared_ptr<process::Child> child_;
  common::UniqueFd input_;
  common::UniqueFd output_;
  std::string pending_;  // bytes read past the last line
  std::string buffer_;   // the read buffer
  std::string interpreter_;
  std::string work_folder_;
  std::optional<asio::any_io_executor> executor_;  // the runtime that reaps the helper
};

// Creates the helper process; does not wait for it.
common::Result<std::unique_ptr<CompletionSession>> spawn_helper(const std::string& interpreter,
                                                                const std::string& work_folder);

// spawn_helper, then waits at most `ready_wait` (counted from the process's creation) for its first
// line, whose content is not looked at. A helper that does not become ready is ended.
asio::awaitable<common::Result<std::unique_ptr<CompletionSession>>> start_helper(
    std::string interpreter, std::string work_folder, process::Duration ready_wait = kReadyWait);

}  // namespace tavelorn::completions
