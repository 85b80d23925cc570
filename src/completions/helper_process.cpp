#include "completions/helper_process.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <vector>

#include "common/temp_base.hpp"
#include "common/text.hpp"
#include "completions/helper_script.hpp"
#include "workspace/confinement.hpp"

namespace tavelorn::completions {
namespace {

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
// How long the reaper of an ended helper watches for its exit before leaving it to Child.
constexpr std::chrono::seconds kReapWait{5};

std::string describe(const asio::error_code& error) {
  if (error.category() == asio::system_category()) return common::os_error_text(error.value());
  return error.message();
}

// A descriptor lent to the runtime for one operation; the session keeps owning it.
class Borrowed {
 public:
  Borrowed(const asio::any_io_executor& executor, int fd) : stream_(executor) { stream_.assign(fd, error_); }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  ~Borrowed() {
    if (stream_.is_open()) (void)stream_.release();
  }

  const asio::error_code& error() const { return error_; }
  asio::posix::stream_descriptor& stream() { return stream_; }

 private:
  asio::posix::stream_descriptor stream_;
  asio::error_code error_;
};

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string_view> split_names(std::string_view path, std::string_view separators) {
  std::vector<std::string_view> names;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find_first_of(separators, i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(i, end - i);
    if (!name.empty() && name != ".") names.push_back(name);
    i = end + 1;
  }
  return names;
}

asio::awaitable<void> reap(std::shared_ptr<process::Child> child) {
  co_await process::wait_until(child, process::Clock::now() + kReapWait, true);
}

}  // namespace

// ----- where the document is, and which interpreter -----

std::string document_name(std::string_view file_name) {
  const auto names = split_names(file_name, "/\\");
  if (names.empty() || names.back() == "..") return std::string(kDefaultDocumentName);
  return std::string(names.back());
}

common::Result<DocumentLocation> locate_document(const PythonCompletionRequest& request) {
  DocumentLocation location;
  if (request.workspace_root && request.relative_path) {
    auto root = workspace::canonical_path(*request.workspace_root);
    if (!root) return common::fail(std::string(kWorkspaceNotFound) + root.error());
    auto document = workspace::resolve_workspace_path(root.value(), *request.relative_path);
    if (!document) return document.failure();
    location.document_path = std::move(document.value());
    for (const char* venv : {"/.venv/bin/python", "/venv/bin/python"}) {
      std::string candidate = root.value() + venv;
      if (is_executable_file(candidate)) {
        location.workspace_python = std::move(candidate);
        break;
      }
    }
    location.work_folder = std::move(root.value());
    return location;
  }

  common::TempPath folder = common::ensure_private_folder(kWorkFolderName);
  if (!folder.ok()) return common::fail(std::move(folder.error));
  location.document_path = folder.path + "/" + document_name(request.file_name);
  location.work_folder = std::move(folder.path);
  return location;
}

common::Result<std::string> choose_interpreter(const DocumentLocation& location,
                                               const PythonCompletionRequest& request) {
  if (location.workspace_python) return *location.workspace_python;
  if (request.python_path) return *request.python_path;
  return common::fail(std::string(kPythonNotFound));
}

std::string request_line(const PythonCompletionRequest& request, std::string_view document_path) {
  common::Json line = common::Json::object();
  line["column"] = request.column;
  line["line"] = request.line;
  // A path that is not UTF-8 (a name with stray bytes) cannot be JSON text: those bytes become U+FFFD.
  line["path"] = common::to_utf8_lossy(document_path);
  line["source"] = request.source;
  return line.dump(-1, ' ', false, common::Json::error_handler_t::replace);
}

bool same_folder(std::string_view a, std::string_view b) {
  if (a.starts_with('/') != b.starts_with('/')) return false;
  return split_names(a, "/") == split_names(b, "/");
}

// ----- the session -----

CompletionSession::CompletionSession(process::Spawned spawned, std::string interpreter,
                                     std::string work_folder)
    : child_(std::move(spawned.child)),
      input_(std::move(spawned.stdin_pipe)),
      output_(std::move(spawned.stdout_pipe)),
      interpreter_(std::move(interpreter)),
      work_folder_(std::move(work_folder)) {
  buffer_.resize(kReadBuffer);
}

void CompletionSession::end() {
  if (child_) process::kill_process_tree(*child_);
  input_.reset();
  output_.reset();
  pending_.clear();
  if (child_ && executor_) {
    try {
      asio::co_spawn(*executor_, reap(child_), asio::detached);
    } catch (const std::exception&) {
      // Could not hand it over: the Child reaps it when it goes below.
    }
  }
  child_.reset();
}

asio::awaitable<LineRead> CompletionSession::read_line() {
  std::optional<Borrowed> borrowed;
  for (;;) {
    const std::size_t end = pending_.find('\n');
    std::string line;
    if (end != std::string::npos) {
      line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
    } else {
      if (!output_) co_return LineRead{LineRead::Kind::failed, common::os_error_text(EBADF)};
      if (!borrowed) {
        borrowed.emplace(co_await asio::this_coro::executor, output_.get());
        if (borrowed->error()) co_return LineRead{LineRead::Kind::failed, describe(borrowed->error())};
      }
      const auto [error, count] =
          co_await borrowed->stream().async_read_some(asio::buffer(buffer_), kNoThrow);
      pending_.append(buffer_.data(), count);
      if (!error) continue;
      if (error != asio::error::eof) co_return LineRead{LineRead::Kind::failed, describe(error)};
      if (pending_.empty()) co_return LineRead{LineRead::Kind::end_of_file, {}};
      line = std::move(pending_);
      pending_.clear();
    }
    if (common::to_utf8_lossy(line) != line)
      co_return LineRead{LineRead::Kind::failed, std::string(kInvalidUtf8)};
    co_return LineRead{LineRead::Kind::line, std::move(line)};
  }
}

asio::awaitable<ExchangeResult> CompletionSession::exchange(std::string line) {
  if (!input_) co_return ExchangeResult{ExchangeResult::Kind::failed, common::os_error_text(EBADF)};
  {
    Borrowed input(co_await asio::this_coro::executor, input_.get());
    if (input.error()) co_return ExchangeResult{ExchangeResult::Kind::failed, describe(input.error())};
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(line), asio::buffer("\n", 1)};
    const auto [error, written] = co_await asio::async_write(input.stream(), buffers, kNoThrow);
    if (error) co_return ExchangeResult{ExchangeResult::Kind::failed, describe(error)};
  }
  LineRead reply = co_await read_line();
  switch (reply.kind) {
    case LineRead::Kind::line:
      co_return ExchangeResult{ExchangeResult::Kind::reply, std::move(reply.text)};
    case LineRead::Kind::end_of_file:
      co_return ExchangeResult{ExchangeResult::Kind::failed, std::string(kStopped)};
    case LineRead::Kind::failed:
      break;
  }
  co_return ExchangeResult{ExchangeResult::Kind::failed, std::move(reply.text)};
}

// ----- starting -----

common::Result<std::unique_ptr<CompletionSession>> spawn_helper(const std::string& interpreter,
                                                                const std::string& work_folder) {
  process::SpawnOptions options;
  options.program = interpreter;
  options.args = {"-c", std::string(helper_script())};
  options.working_folder = work_folder;
  process::Environment environment = process::Environment::current();
  environment.set("PYTHONIOENCODING", "utf-8");
  environment.set("PYTHONUTF8", "1");
  environment.set("PYTHONDONTWRITEBYTECODE", "1");
  options.environment = std::move(environment);
  options.stdin_mode = process::Stdio::pipe();
  options.stdout_mode = process::Stdio::pipe();
  options.stderr_mode = process::Stdio::null();

  // An empty name would be searched for along PATH and could match a folder entry there.
  if (interpreter.empty()) return common::fail(std::string(kCannotStart) + common::os_error_text(ENOENT));
  process::SpawnResult started = process::spawn(options);
  if (!started.spawned) return common::fail(std::string(kCannotStart) + common::os_error_text(started.error));
  process::Spawned& spawned = *started.spawned;
  // From here a failure drops the session, and with it the Child, which kills the process.
  const bool has_stdin = static_cast<bool>(spawned.stdin_pipe);
  const bool has_stdout = static_cast<bool>(spawned.stdout_pipe);
  auto session = std::make_unique<CompletionSession>(std::move(spawned), interpreter, work_folder);
  if (!has_stdin) return common::fail(std::string(kNoStdin));
  if (!has_stdout) return common::fail(std::string(kNoStdout));
  return session;
}

asio::awaitable<common::Result<std::unique_ptr<CompletionSession>>> start_helper(
    std::string interpreter, std::string work_folder, process::Duration ready_wait) {
  using namespace asio::experimental::awaitable_operators;
  auto spawned = spawn_helper(interpreter, work_folder);
  if (!spawned) co_return spawned.failure();
  const auto deadline = process::Clock::now() + ready_wait;
  std::unique_ptr<CompletionSession> session = std::move(spawned.value());
  const auto executor = co_await asio::this_coro::executor;
  session->executor_ = executor;

  asio::steady_timer timer(executor, deadline);
  auto first = co_await (session->read_line() || timer.async_wait(kNoThrow));
  if (first.index() == 1) {
    session->end();
    co_return common::fail(std::string(kNotStartedInTime));
  }
  LineRead& ready = std::get<0>(first);
  switch (ready.kind) {
    case LineRead::Kind::line:
      co_return std::move(session);
    case LineRead::Kind::end_of_file:
      session->end();
      co_return common::fail(std::string(kStoppedBeforeStart));
    case LineRead::Kind::failed:
      break;
  }
  session->end();
  co_return common::fail(std::move(ready.text));
}

}  // namespace tavelorn::completions
