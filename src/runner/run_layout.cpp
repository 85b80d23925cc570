/*
 * Works out from a Java source's package line which class path and qualified name its launch uses,
 * and writes files into folders below a given one. The package is read by a small token reader
 * that needs its calls in turn: gaps are skipped first, then a word or a single character is
 * taken, because taking does not pass over gaps itself. The dotted name found this way feeds the
 * folder path, the length check, the error sentences and the launch. Checking and writing run
 * files is independent of Java and reports failures as errno values, while a launch fails with a
 * sentence for the user.
 */
#include "runner/run_layout.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/source_file.hpp"
#include "common/unique_fd.hpp"

namespace tavelorn::runner {
namespace {

// Takes an unsigned char because a plain char may be signed, and bytes from 0x80 up would then
// compare as negative and be refused.
bool is_identifier_part(unsigned char c) {
  // Letters outside ASCII are allowed in Java names; their UTF-8 bytes are all 0x80 or above.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Reads Java source text token by token, passing over white space and comments.
class JavaReader {
 public:
  explicit JavaReader(std::string_view text) : text_(text) {
    // A leading byte order mark has to go first: its bytes are all above 0x80, so they would count
    // as identifier letters and the first word would no longer equal "package".
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
  }

  // Passes over white space and comments; false inside a comment that never ends.
  bool skip_gaps() {
    // Loops because comments and white space may follow each other in any number; it ends at the
    // first character that belongs to neither, or at the end of the text.
    for (;;) {
      while (!text_.empty() && is_white_space(text_.front())) text_.remove_prefix(1);
      if (text_.starts_with("//")) {
        // The line feed itself stays in the text and is passed over as white space in the next
        // round. A line comment with no line feed runs to the end of the text.
        const std::size_t end = text_.find('\n');
        text_.remove_prefix(end == std::string_view::npos ? text_.size() : end);
      } else if (text_.starts_with("/*")) {
        const std::size_t end = text_.find("*/", 2);
        if (end == std::string_view::npos) return false;
        text_.remove_prefix(end + 2);
      } else {
        return true;
      }
    }
  }

  // Takes the longest run of identifier characters. Empty when there is none or when it begins
  // with a digit; nothing is consumed then.
  std::string_view identifier() {
    std::size_t length = 0;
    while (length < text_.size() && is_identifier_part(static_cast<unsigned char>(text_[length]))) ++length;
    if (length > 0 && text_[0] >= '0' && text_[0] <= '9') return {};
    const std::string_view word = text_.substr(0, length);
    text_.remove_prefix(length);
    return word;
  }

  // Consumes the next character only if it is the expected one, so a caller can try ';' and then
  // '.' at the same place.
  bool take(char c) {
    if (text_.empty() || text_.front() != c) return false;
    text_.remove_prefix(1);
    return true;
  }

 private:
  std::string_view text_;
};

// Empty and "." components are dropped, so "/src//./a/" gives "src" and "a"; ".." is kept as it
// stands.
std::vector<std::string_view> split_folders(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::optional<std::string> java_package(std::string_view source) {
  JavaReader reader(source);
  if (!reader.skip_gaps() || reader.identifier() != "package") return std::nullopt;
  std::string name;
  for (;;) {
    if (!reader.skip_gaps()) return std::nullopt;
    const std::string_view part = reader.identifier();
    if (part.empty()) return std::nullopt;
    name += part;
    if (!reader.skip_gaps()) return std::nullopt;
    if (reader.take(';')) return name;
    if (!reader.take('.')) return std::nullopt;
    name += '.';
  }
}

std::string package_folder(std::string_view package) {
  std::string folder(package);
  for (char& c : folder) {
    if (c == '.') c = '/';
  }
  return folder;
}

bool package_fits_folders(std::string_view package) {
  constexpr std::size_t kNameLimit = 255;
  constexpr std::size_t kPathLimit = 4095;
  // Turning dots into slashes keeps the length, so the dotted name can be measured in place of the
  // folder path.
  if (package.size() > kPathLimit) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = package.find('.', start);
    // The last name has no dot after it and ends with the text. A name of 255 bytes passes, one of
    // 256 does not.
    if ((end == std::string_view::npos ? package.size() : end) - start > kNameLimit) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string package_too_long_text(std::string_view file_name) {
  return std::string(file_name) +
         " declares a package whose name is too long for a folder. Shorten its package line.";
}

std::string misplaced_package_text(std::string_view file_name, std::string_view package) {
  const std::string folder = package_folder(package);
  return std::string(file_name) + " declares package " + std::string(package) +
         ", so it must be in a folder " + folder + "/. Move it into that folder, or change its package line.";
}

common::Result<JavaLaunch> java_launch(std::string_view program_path, std::string_view simple_name,
                                       std::string_view source) {
  const std::size_t slash = program_path.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view{} : program_path.substr(0, slash);
  const std::optional<std::string> package = java_package(source);
  if (!package) {
    // A root-level path such as "/Main.java" keeps its root as the class path.
    const std::string class_path = slash == std::string_view::npos ? "."
                                   : slash == 0                    ? "/"
                                                                   : std::string(folder);
    return JavaLaunch{class_path, std::string(simple_name)};
  }

  const std::vector<std::string_view> folders = split_folders(folder);
  const std::vector<std::string_view> wanted = split_folders(package_folder(*package));
  const std::string file_name(slash == std::string_view::npos ? program_path
                                                              : program_path.substr(slash + 1));
  if (!package_fits_folders(*package)) return common::fail(package_too_long_text(file_name));
  // Besides refusing a path that is too shallow, this keeps the index below from wrapping around,
  // since the sizes are unsigned.
  if (folders.size() < wanted.size()) return common::fail(misplaced_package_text(file_name, *package));
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (folders[folders.size() - wanted.size() + i] != wanted[i]) {
      return common::fail(misplaced_package_text(file_name, *package));
    }
  }
  // The root is the folder path less its last components, as written (so an absolute path stays one).
  std::string_view root = folder;
  // Each round first strips trailing "/" and "/.", which were not counted as folders, and then
  // cuts one real component. With two package names, "src/a/./b" becomes "src/a/.", then "src/a",
  // then "src".
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    while (root.ends_with('/') || root.ends_with("/.")) root.remove_suffix(root.ends_with('/') ? 1 : 2);
    const std::size_t cut = root.rfind('/');
    root = cut == std::string_view::npos ? std::string_view{} : root.substr(0, cut);
  }
  // Nothing is left when the package's folders were the whole path: "/a/b" then gives "/" and
  // "a/b" gives ".".
  std::string class_path = root.empty() ? (folder.starts_with('/') ? "/" : ".") : std::string(root);
  return JavaLaunch{std::move(class_path), *package + "." + std::string(simple_name)};
}

std::vector<std::string> javac_arguments(const std::string& source_path, const std::string& class_path) {
  // A file or class path that begins like an option is written as a path in the current folder.
  const auto operand = [](const std::string& name) {
    // javac takes a leading "-" as an option and a leading "@" as a file of arguments, so
    // "-A.java" is passed as "./-A.java".
    return !name.empty() && (name.front() == '-' || name.front() == '@') ? "./" + name : name;
  };
  if (class_path == ".") return {"-encoding", "UTF-8", operand(source_path)};
  return {"-encoding", "UTF-8", "-cp", operand(class_path), operand(source_path)};
}

bool is_run_file_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\' ||
      path.find('\0') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    // An empty part also refuses doubled and trailing separators: "a//b" and "a/" both fail, so an
    // accepted path ends in a file name.
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// A failure on the way returns at once and leaves the folders made so far, and possibly a partly
// written file, in place.
int write_run_file(const std::string& folder, std::string_view path, std::string_view text) {
  if (!is_run_file_path(path)) return EINVAL;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return common::write_source(folder, std::string(path), text);

  common::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  const std::vector<std::string_view> folders = split_folders(path.substr(0, slash));
  // Goes down one folder at a time, each opened relative to the descriptor of the one above,
  // because O_NOFOLLOW covers only the last component of a path.
  for (const std::string_view part : folders) {
    const std::string name(part);
    // A folder that is already there is fine, as several files may share it. If the name belongs
    // to a regular file or a link instead, the open below fails and its errno is returned.
    if (::mkdirat(dir.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    common::UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return errno;
    dir = std::move(next);
  }
  const std::string name(path.substr(slash + 1));
  common::UniqueFd file(
      ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!file) return errno;
  while (!text.empty()) {
    // A write may take only part of the text, so what was written is cut off the front and the
    // rest is tried again; an interrupted call is simply repeated.
    const ssize_t written = ::write(file.get(), text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // Closed by hand because some file systems report a failed write only at this point. Releasing
  // the descriptor first keeps its owner from closing it a second time.
  if (::close(file.release()) != 0) return errno;
  return 0;
}

}  // namespace tavelorn::runner
