#pragma once

// A scratch folder per test: `base` holds the assigned folder `root` and, beside it, `outside` and
// `root-evil` (a sibling whose name begins with the root's name), for the escape cases.

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavelorn::testing {

namespace fs = std::filesystem;

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

inline mode_t mode_of(const fs::path& path) {
  struct stat attributes {};
  ::lstat(path.c_str(), &attributes);
  return attributes.st_mode & 07777;
}

// Every entry below `folder`, sorted: "/" after folders, "@" after links, "=content" after files.
inline std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    out.push_back(entry.is_symlink()     ? name + "@"
                  : entry.is_directory() ? name + "/"
                                         : name + "=" + read_bytes_of(entry.path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/tavelorn-workspace-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    base = pattern;
    root = base / "root";
    outside = base / "outside";
    evil = base / "root-evil";
    fs::create_directories(root);
    fs::create_directories(outside);
    fs::create_directories(evil);
  }
  ~ScratchFolder() {
    // Give back every right a test took away, without following links, then remove it all.
    std::error_code error;
    for (auto it =
             fs::recursive_directory_iterator(base, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(base.c_str(), 0700);
    // A second pass reaches folders that were closed to the first.
    for (auto it = fs::recursive_directory_iterator(base, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(base, error);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Everything under the scratch folder, for "nothing else changed" checks (links not followed).
  std::vector<std::string> snapshot() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
      out.push_back(fs::relative(entry.path(), base).string() + (entry.is_symlink()     ? "@"
                                                                 : entry.is_directory() ? "/"
                                                                 : entry.is_regular_file()
                                                                     ? "=" + read_bytes_of(entry.path())
                                                                     : "|"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path base;
  fs::path root;
  fs::path outside;
  fs::path evil;
};

// Runs `body` in a child process and returns the text it produced, or an error text. With
// `unprivileged`, the child first becomes nobody (65534) when the tests run as root, so that file
// modes apply.
inline std::string run_in_child(const std::function<std::string()>& body, bool unprivileged = false) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(channel[0]);
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(2);
    }
    const std::string text = body();
    [[maybe_unused]] const auto written = ::write(channel[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

inline std::string run_unprivileged(const std::function<std::string()>& body) {
  return run_in_child(body, true);
}

// Hands the tree to nobody, so that run_unprivileged can work in it.
inline void give_to_unprivileged(const fs::path& path) {
  if (::geteuid() != 0) return;
  ::chown(path.c_str(), 65534, 65534);
  for (const auto& entry : fs::recursive_directory_iterator(path))
    ::lchown(entry.path().c_str(), 65534, 65534);
}

}  // namespace tavelorn::testing
