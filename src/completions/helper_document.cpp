// Where the completion helper's document is, which interpreter runs the helper, and the request
// line it is sent.
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/temp_base.hpp"
#include "common/text.hpp"
#include "completions/helper_process.hpp"
#include "workspace/confinement.hpp"

namespace tavelorn::completions {
namespace {

// Turns a completion request into the folder the helper runs in, the path its document goes by,
// the interpreter to start and the JSON text to send. locate_document comes first:
// choose_interpreter reads its result, and its document path is what request_line expects. The
// workspace branch can supply an interpreter found on disk; the fallback branch leaves that unset,
// so the choice falls to the request. No state is kept between calls.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The views point into path, so that text must outlive them. Empty and "." components are dropped
// but ".." is kept: "/a//./b/../" gives a, b and "..". An empty path gives no names.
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

}  // namespace

std::string document_name(std::string_view file_name) {
  const auto names = split_names(file_name, "/\\");
  if (names.empty() || names.back() == "..") return std::string(kDefaultDocumentName);
  return std::string(names.back());
}

common::Result<DocumentLocation> locate_document(const PythonCompletionRequest& request) {
  DocumentLocation location;
  // Both fields are needed; a request with only one of them uses the private folder below.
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
    // Moved last, because the interpreter candidates above are built from the root.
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
  // The keys are set in alphabetical order, so an object that sorts its keys and one that keeps
  // insertion order write the same text.
  line["column"] = request.column;
  line["line"] = request.line;
  // A path that is not UTF-8 (a name with stray bytes) cannot be JSON text: those bytes become U+FFFD.
  line["path"] = common::to_utf8_lossy(document_path);
  line["source"] = request.source;
  // Dumping escapes line feeds inside the source, so the request stays on one line, as the
  // exchange needs; the replace handler keeps invalid UTF-8 in the source from throwing.
  return line.dump(-1, ' ', false, common::Json::error_handler_t::replace);
}

bool same_folder(std::string_view a, std::string_view b) {
  // Splitting loses the leading slash, so without this test "/a/b" would equal "a/b". "/a/b/" and
  // "/a//b" do match; links and ".." are not resolved.
  if (a.starts_with('/') != b.starts_with('/')) return false;
  return split_names(a, "/") == split_names(b, "/");
}

}  // namespace tavelorn::completions
