#pragma once

// Environments for children ("NAME=value" entries), and finding a program in a PATH with
// execvp's rules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelorn::process {

// A set of environment variables ("NAME=value" entries), for a child to start with.
class Environment {
 public:
  Environment() = default;
  // A copy of this process's environment.
  static Environment current();

  std::optional<std::string> get(std::string_view name) const;
  // Adds the variable, or replaces its value.
  void set(std::string_view name, std::string_view value);
  void unset(std::string_view name);
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// Where execvp would find `name`, searching `path` (a PATH value; none means "/bin:/usr/bin").
// A name holding "/" is taken as it is; an empty element of PATH is the current folder. The first
// executable regular file wins, and a relative result is made absolute. `error` is ENOENT when
// nothing was found, or EACCES when a match was found that may not be run.
struct PathSearch {
  std::string path;
  int error = 0;
};
PathSearch search_path(std::string_view name, const std::optional<std::string>& path);

// The full path of `name` as the PATH of `environment` finds it, or the name itself.
std::string locate_program(std::string_view name, const Environment& environment = Environment::current());

}  // namespace tavelorn::process
