// Environments for children, and the PATH search with execvp's rules.

#include "process/environment.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Keeps variables as a flat list of "NAME=value" strings, where lookup, replacement and removal
// all match through one prefix test. The search tries the elements of PATH from left to right,
// remembers refusals on the way, and answers with a path or an errno. Locating a program feeds it
// the PATH of the environment passed in and turns a failure back into the bare name.
extern char** environ;

namespace tavelorn::process {
namespace {

// The "=" must sit right after the name, so "PATH" matches "PATH=/bin" but not "PATHS=/bin", whose
// character at index 4 is "S".
bool names_variable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0;
}

std::string absolute(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::string(path);
    cwd.resize(cwd.size() * 2);
  }
  // Cuts the zero padding, or the appended path would land behind it.
  cwd.resize(std::strlen(cwd.c_str()));
  if (path.starts_with("./")) path.remove_prefix(2);
  // In the root folder "bin/ls" becomes "/bin/ls", not "//bin/ls".
  if (cwd != "/") cwd += '/';
  return cwd.append(path);
}

}  // namespace

Environment Environment::current() {
  Environment out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strchr(*entry, '=') != nullptr) out.entries_.emplace_back(*entry);
  }
  return out;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  for (const std::string& entry : entries_) {
    if (names_variable(entry, name)) return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

void Environment::set(std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (std::string& existing : entries_) {
    if (names_variable(existing, name)) {
      existing = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

void Environment::unset(std::string_view name) {
  // Removes duplicates too, while get and set stop at the first match.
  std::erase_if(entries_, [&](const std::string& entry) { return names_variable(entry, name); });
}

PathSearch search_path(std::string_view name, const std::optional<std::string>& path) {
  if (name.empty()) return {{}, ENOENT};
  if (name.find('/') != std::string_view::npos) return {std::string(name), 0};
  // Only a missing PATH takes the default; an empty one yields a single empty element.
  const std::string_view value = path ? std::string_view(*path) : std::string_view("/bin:/usr/bin");
  bool denied = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = value.find(':', start);
    // "/a::/b" gives "/a", then an empty element (start and end both 3), then "/b".
    const std::string_view element = value.substr(start, end == std::string_view::npos ? end : end - start);
    std::string candidate =
        element.empty() ? std::string(name) : std::string(element) + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) {
      // execve refuses folders and files without the execute permission with EACCES, and
      // execvp goes on searching after it.
      if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
        return {absolute(candidate), 0};
      }
      denied = true;
    } else if (errno == EACCES) {
      denied = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // One refusal anywhere outweighs any number of missing candidates.
  return {{}, denied ? EACCES : ENOENT};
}

std::string locate_program(std::string_view name, const Environment& environment) {
  PathSearch found = search_path(name, environment.get("PATH"));
  return found.error == 0 ? std::move(found.path) : std::string(name);
}

}  // namespace tavelorn::process
