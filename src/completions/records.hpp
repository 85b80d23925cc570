#pragma once

// The completion command's records: the request the page sends as "request", and the response it
// gets back, which is also what the helper's reply line holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.hpp"

namespace tavelorn::completions {

struct PythonCompletionRequest {
  std::string source;
  std::uint32_t line = 0;    // 1 for the first line
  std::uint32_t column = 0;  // characters before the cursor in its line
  std::string file_name;     // names the document when it has no place in the assigned folder
  std::optional<std::string> python_path;
  std::optional<std::string> workspace_root;
  std::optional<std::string> relative_path;
};
constexpr auto describe_record(const PythonCompletionRequest*) {
  using R = PythonCompletionRequest;
  return common::record(
      "PythonCompletionRequest", common::field("source", &R::source), common::field("line", &R::line),
      common::field("column", &R::column), common::field("fileName", &R::file_name),
      common::field("pythonPath", &R::python_path), common::field("workspaceRoot", &R::workspace_root),
      common::field("relativePath", &R::relative_path));
}

struct PythonCompletionItem {
  std::string label;
  std::string insert_text;
  std::string detail;
  std::string kind;

  friend bool operator==(const PythonCompletionItem&, const PythonCompletionItem&) = default;
};
constexpr auto describe_record(const PythonCompletionItem*) {
  using R = PythonCompletionItem;
  return common::record("PythonCompletionItem", common::field("label", &R::label),
                        common::field("insertText", &R::insert_text), common::field("detail", &R::detail),
                        common::field("kind", &R::kind));
}

struct PythonCompletionResponse {
  std::string engine;  // "jedi", "introspect", "modules", "error" or "unavailable"
  std::vector<PythonCompletionItem> items;

  friend bool operator==(const PythonCompletionResponse&, const PythonCompletionResponse&) = default;
};
constexpr auto describe_record(const PythonCompletionResponse*) {
  using R = PythonCompletionResponse;
  return common::record("PythonCompletionResponse", common::field("engine", &R::engine),
                        common::field("items", &R::items));
}

// The answer when the helper could not answer in time.
inline PythonCompletionResponse unavailable_response() {
  return {"unavailable", {}};
}

// The argument "request" of the command, read from the call's JSON body (null for a raw-bytes
// call). Throws common::CommandFailure with the host's argument error text.
inline PythonCompletionRequest parse_python_completion_request(const common::Json* body,
                                                               std::string_view command) {
  return common::read_arg<PythonCompletionRequest>(body, command, "request");
}

}  // namespace tavelorn::completions
