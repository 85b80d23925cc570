#pragma once

// Helpers shared by the suites that start processes: whether a process is gone, waiting for a
// condition, counts of open descriptors, and folders of a test's own.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

namespace tavelorn::testing {

// Whether a process is gone: no such process, or a zombie that only waits for a reaper that is not
// us (such as the container's first process, which may never reap it).
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Waits until `check` holds, looking every few milliseconds; false when `limit` passed first.
inline bool eventually(const std::function<bool()>& check,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Waits until the process is gone (see process_gone()).
inline bool eventually_gone(pid_t pid, std::chrono::milliseconds limit) {
  return eventually([pid] { return process_gone(pid); }, limit);
}

// Removes a folder with everything in it, which processes that are ending may still be tidying (the web
// engine's helpers take their own files away once the window has gone): a file that vanishes under the
// removal, or one made meanwhile, is met by trying again for up to `limit`; any other failure (a folder
// that cannot be written) ends it at once. Whether the folder is gone.
inline bool remove_folder(const std::filesystem::path& folder,
                          std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::error_code failed;
  eventually(
      [&] {
        failed.clear();
        std::filesystem::remove_all(folder, failed);
        const bool raced =
            failed == std::errc::no_such_file_or_directory || failed == std::errc::directory_not_empty;
        return !failed || !raced;  // gone, or a failure that trying again does not mend
      },
      limit);
  return !failed;
}

inline std::size_t open_descriptor_count() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// A folder of the test's own, removed with everything in it at the end (read-only folders too).
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavelorn-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    remove_folder(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Writes a file (mode 0755 when `executable`) and returns its path.
  std::string write(const std::string& name, const std::string& content, bool executable = false) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    ::chmod(file.c_str(), executable ? 0755 : 0644);
    return file.string();
  }

  std::size_t entry_count() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tavelorn::testing
