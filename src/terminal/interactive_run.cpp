#include "terminal/interactive_run.hpp"

#include <fstream>
#include <vector>

#include "common/temp_base.hpp"
#include "common/text.hpp"
#include "runner/run_layout.hpp"
#include "runner/run_program.hpp"
#include "workspace/confinement.hpp"

namespace tavelorn::terminal {
namespace {

constexpr std::size_t kScratchNameLimit = 64;

bool is_ascii_letter_or_digit(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The scratch folder of one start; deleted with everything in it unless a session took it over.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
  ~ScratchFolder() {
    if (!handed_over_) common::remove_tree(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  void hand_over() { handed_over_ = true; }

 private:
  std::string path_;
  bool handed_over_ = false;
};

std::string join_components(const std::vector<std::string>& components) {
  std::string out;
  for (const std::string& component : components) {
    if (!out.empty()) out += '/';
    out += component;
  }
  return out;
}

// The start of a source file on disk, enough to hold its package line; empty when it cannot be read.
std::string source_head(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(1 << 20, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

std::string scratch_folder_name(std::string_view session_id) {
  std::string out;
  for (const char c : session_id) {
    if (out.size() >= kScratchNameLimit) break;
    const auto byte = static_cast<unsigned char>(c);
    if (is_ascii_letter_or_digit(byte) || c == '-') {
      out.push_back(c);
    } else if ((byte & 0xC0) != 0x80) {  // the first byte of a character; the rest add nothing
      out.push_back('_');
    }
  }
  return out;
}

std::optional<std::string> entry_file_name(std::string_view text) {
  if (text.size() >= 2 && text[1] == ':' && is_ascii_letter(text[0])) text.remove_prefix(2);
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view component = text.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

std::string java_main_class(std::string_view file_name) {
  while (file_name.ends_with(".java")) file_name.remove_suffix(5);
  return std::string(file_name);
}

asio::awaitable<common::Status> run_interactive(std::shared_ptr<TerminalManager> manager, EventSink events,
                                                std::string session_id,
                                                runner::InteractiveRunRequest request) {
  return run_interactive(std::move(manager), std::move(events), std::move(session_id), std::move(request),
                         InteractiveRunOptions{});
}

asio::awaitable<common::Status> run_interactive(std::shared_ptr<TerminalManager> manager, EventSink events,
                                                std::string session_id, runner::InteractiveRunRequest request,
                                                InteractiveRunOptions options) {
  // Refused before anything is detected, made, written or compiled.
  if (common::trim_white_space(session_id).empty()) co_return common::fail(std::string(kSessionIdEmpty));

  const runner::ToolchainInfo tools =
      co_await runner::probe_toolchain(runner::toolchain_parts_for(request.language), options.toolchain);

  // The working folder: a fresh scratch folder, or the canonical assigned folder.
  std::optional<ScratchFolder> scratch;
  std::string working_folder;
  if (!request.workspace_root) {
    std::string parent = options.scratch_parent;
    if (parent.empty()) {
      common::TempPath made = common::ensure_private_folder(kScratchParent);
      if (!made.ok()) co_return common::fail(std::move(made.error));
      parent = std::move(made.path);
    }
    common::TempPath made = common::make_unique_folder(scratch_folder_name(session_id) + "-", parent);
    if (!made.ok()) co_return common::fail(std::move(made.error));
    working_folder = made.path;
    scratch.emplace(std::move(made.path));
  } else {
    common::Result<std::string> root = workspace::canonical_path(*request.workspace_root);
    if (!root) co_return common::fail("workspace folder not found: " + root.error());
    working_folder = std::move(root.value());
  }

  const std::optional<std::string> file_name = entry_file_name(request.entry_file_name);
  if (!file_name) co_return common::fail(std::string(kNoFileName));

  // The program's path relative to the working folder. In the assigned folder it is confined like
  // every file command's path, and the path that was checked is the one the tools are given.
  std::string program_path = *file_name;
  if (request.workspace_root) {
    const std::string& relative = request.relative_path ? *request.relative_path : *file_name;
    common::Result<workspace::ResolvedPath> resolved =
        workspace::resolve_workspace_entry(working_folder, relative);
    if (!resolved) co_return resolved.failure();
    if (resolved->joined.components.empty()) co_return common::fail(std::string(kNoFileName));
    program_path = join_components(resolved->joined.components);
  }

  // In the scratch folder, a program of an online workspace lies where it lies in the workspace,
  // with the workspace's other files around it; a Java class of a package lies in its package's
  // folders. Both then run as they would in the workspace. Another file whose path would leave the
  // folder is not written: the program runs without it, as it would were that file not there.
  const bool java = request.language == "java";
  if (scratch && request.workspace) {
    if (!runner::is_run_file_path(request.workspace->entry_path)) {
      co_return common::fail(std::string(workspace::kPathLeavesFolder));
    }
    program_path = request.workspace->entry_path;
    for (const runner::RunFile& file : request.workspace->files) {
      if (!runner::is_run_file_path(file.path)) continue;
      if (const int error = runner::write_run_file(working_folder, file.path, file.content); error != 0) {
        co_return common::fail(common::os_error_text(error));
      }
    }
  } else if (scratch && java) {
    if (const std::optional<std::string> package = runner::java_package(request.source)) {
      if (!runner::package_fits_folders(*package)) {
        co_return common::fail(runner::package_too_long_text(*file_name));
      }
      program_path = runner::package_folder(*package) + "/" + program_path;
    }
  }
  if (scratch) {
    if (const int error = runner::write_run_file(working_folder, program_path, request.source); error != 0) {
      co_return common::fail(common::os_error_text(error));
    }
  }

  if (!java && request.language != "python") co_return common::fail(std::string(runner::kLanguageRefused));

  PtyCommand command;
  if (java) {
    if (!tools.javac) co_return common::fail(std::string(runner::kJavaMissing));
    // The package line decides the class path and the class name; from the assigned folder it is
    // read from the file on disk.
    const std::string source = scratch ? request.source : source_head(working_folder + "/" + program_path);
    common::Result<runner::JavaLaunch> launch =
        runner::java_launch(program_path, java_main_class(*file_name), source);
    if (!launch) co_return launch.failure();
    runner::ProcessOptions compile_options;
    compile_options.environment = runner::run_environment(options.toolchain.environment);
    compile_options.timings = options.timings;
    std::vector<std::string> compile_args = runner::javac_arguments(program_path, launch->class_path);
    runner::ProcessOutput compiled =
        co_await runner::run_process(options.compile_limit, *tools.javac, std::move(compile_args),
                                     working_folder, std::nullopt, compile_options);
    if (compiled.exit_code != 0) {
      // What the compiler printed is the message; a scratch folder goes with the failure.
      std::string text = runner::clean_error_output(compiled.stderr_text);
      co_return common::fail(text.empty() ? std::string(kCompileFailed) : std::move(text));
    }
    command.program = tools.java.value_or("java");
    command.args = {"-Dfile.encoding=UTF-8",   "-Dstdout.encoding=UTF-8",
                    "-Dstderr.encoding=UTF-8", "-cp",
                    launch->class_path,        runner::operand(launch->class_name)};
  } else {
    if (!tools.python) co_return common::fail(std::string(runner::kPythonMissing));
    command.program = *tools.python;
    command.args = {"-u", runner::operand(program_path)};
  }
  command.working_folder = working_folder;
  command.environment = options.toolchain.environment;
  command.environment.set("PYTHONIOENCODING", "utf-8");
  command.environment.set("PYTHONUTF8", "1");
  command.environment.set("TERM", "xterm-256color");

  std::optional<std::string> temp_folder;
  if (scratch) temp_folder = scratch->path();
  common::Status started =
      manager->start_session(std::move(events), std::move(session_id), std::move(command), request.cols,
                             request.rows, std::move(temp_folder), request.screen_history);
  if (!started) co_return started;
  if (scratch) scratch->hand_over();
  co_return common::Status{};
}

}  // namespace tavelorn::terminal
