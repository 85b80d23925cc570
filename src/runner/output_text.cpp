// Reading a program's output text: its first line, and its error output without the Java launcher's
// notice.
#include "common/text.hpp"
#include "runner/process_runner.hpp"

namespace tavelorn::runner {

// Returns a view into `text`. A carriage return is dropped only ahead of a line feed: "one\r\ntwo"
// gives "one", while a lone "one\r" comes back unchanged.
std::string_view first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return text;
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string clean_error_output(std::string_view text) {
  std::string out;
  bool first = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("Picked up JAVA_TOOL_OPTIONS")) {
      // The separator goes ahead of each kept line but the first, so a dropped notice leaves no
      // blank line, and a final line feed disappears: the notice followed by "error\n" gives
      // "error".
      if (!first) out.push_back('\n');
      out.append(line);
      first = false;
    }
    if (last) break;
    start = end + 1;
  }
  const std::string_view trimmed = common::trim_white_space_start(out);
  return std::string(trimmed);
}

}  // namespace tavelorn::runner
