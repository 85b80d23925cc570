#pragma once

// Fake desktop openers: scripts named "xdg-open" or "gio" in a folder of their own, put alone on
// the PATH of the environment that the hand-offs get. Each run writes its pid and its arguments
// (NUL-separated, so that any byte of an argument shows) into a record file of its own, made
// whole with a rename, so that a test can wait for it.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process/process.hpp"
#include "workspace/fixture.hpp"

namespace tavelorn::testing {

struct OpenerRun {
  pid_t pid = 0;
  std::vector<std::string> argv;  // the program's own name first
};

class FakeOpeners {
 public:
  explicit FakeOpeners(const fs::path& base) : bin_(base / "fake-bin"), records_(base / "opener-runs") {
    fs::create_directories(bin_);
    fs::create_directories(records_);
  }

  // Puts a fake opener with this name on the PATH.
  void add(const std::string& name) {
    const fs::path script = bin_ / name;
    write_bytes(script,
                "#!/bin/sh\n"
                "tmp=\"$OPENER_RECORDS/.$$\"\n"
                "{ printf '%s\\n' \"$$\"; printf '%s\\0' \"${0##*/}\"; "
                "for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$tmp\"\n"
                "exec /bin/mv \"$tmp\" \"$OPENER_RECORDS/$$\"\n");
    ::chmod(script.c_str(), 0755);
  }

  // The environment of a hand-off: only the fakes on PATH, and no session bus.
  process::Environment environment() const {
    process::Environment environment;
    environment.set("PATH", bin_.string());
    environment.set("OPENER_RECORDS", records_.string());
    return environment;
  }

  // The runs recorded so far.
  std::vector<OpenerRun> runs() const {
    std::vector<OpenerRun> out;
    for (const auto& entry : fs::directory_iterator(records_)) {
      if (entry.path().filename().string().starts_with('.')) continue;
      const std::string text = read_bytes_of(entry.path());
      OpenerRun run;
      const std::size_t line = text.find('\n');
      run.pid = static_cast<pid_t>(std::stol(text.substr(0, line)));
      std::size_t start = line + 1;
      while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        run.argv.push_back(text.substr(start, end - start));
        start = end + 1;
      }
      out.push_back(std::move(run));
    }
    return out;
  }

  // Waits until `count` runs have been recorded (at most a few seconds) and returns them.
  std::vector<OpenerRun> wait_for_runs(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto found = runs();
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      found = runs();
    }
    return found;
  }

  void clear() const {
    for (const auto& entry : fs::directory_iterator(records_)) fs::remove(entry.path());
  }

 private:
  fs::path bin_;
  fs::path records_;
};

// True once the process is gone for good: ended and reaped (a zombie still has its /proc entry).
inline bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string proc = "/proc/" + std::to_string(pid);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::access(proc.c_str(), F_OK) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace tavelorn::testing
