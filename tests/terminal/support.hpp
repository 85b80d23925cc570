#pragma once

// Helpers of the terminal tests: an event log for sessions started directly on a manager, the
// same questions asked of the harness's events, and counts of threads and descriptors.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/records.hpp"
#include "common/result.hpp"
#include "support/processes.hpp"
#include "terminal/terminal_manager.hpp"

namespace tavelorn::testing {

using Json = common::Json;
using Events = std::vector<std::pair<std::string, Json>>;

// The text an operation failed with; none when it succeeded.
inline std::optional<std::string> failure_of(const common::Status& status) {
  if (status) return std::nullopt;
  return status.error();
}

// The bytes of an output event (a binary value).
inline std::string bytes_of_event(const Json& payload) {
  const auto& bytes = payload["data"].get_binary();
  return std::string(bytes.begin(), bytes.end());
}

// The output bytes of one session, in the order of the events.
inline std::string output_of(const Events& events, const std::string& session_id) {
  std::string out;
  for (const auto& [name, payload] : events) {
    if (name != "terminal-output" || payload["sessionId"] != session_id) continue;
    out += bytes_of_event(payload);
  }
  return out;
}

// The exit events of one session.
inline std::vector<Json> exits_of(const Events& events, const std::string& session_id) {
  std::vector<Json> out;
  for (const auto& [name, payload] : events) {
    if (name == "terminal-exit" && payload["sessionId"] == session_id) out.push_back(payload);
  }
  return out;
}

// Events sent to a sink, as a session's threads send them. Like a page that takes every event at
// once, it lets go of their holds, unless told to keep them (a page that reads nothing).
class EventLog {
 public:
  terminal::EventSink sink() {
    return [this](std::string name, Json payload, common::Hold hold) {
      if (on_event_) on_event_(name, payload);
      std::lock_guard lock(mutex_);
      if (keep_holds_ && hold) holds_.push_back(std::move(hold));
      events_.emplace_back(std::move(name), std::move(payload));
      changed_.notify_all();
    };
  }

  // While true, the events' holds are kept, as by a page that takes nothing; false lets go of them.
  void keep_holds(bool keep) {
    std::vector<common::Hold> released;
    std::lock_guard lock(mutex_);
    keep_holds_ = keep;
    if (!keep) released.swap(holds_);
  }

  // Called on the sending thread before the event is recorded.
  void on_event(std::function<void(const std::string&, const Json&)> hook) { on_event_ = std::move(hook); }

  Events events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until `done` holds for the events so far; false when `limit` passed first.
  bool wait_for(const std::function<bool(const Events&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }

  bool wait_for_output(const std::string& session_id, const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return wait_for([&](const Events& e) { return output_of(e, session_id).find(text) != std::string::npos; },
                    limit);
  }

  // The session's one exit event, once it came.
  std::optional<Json> wait_for_exit(const std::string& session_id,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (!wait_for([&](const Events& e) { return !exits_of(e, session_id).empty(); }, limit))
      return std::nullopt;
    return exits_of(events(), session_id).front();
  }

 private:
  std::function<void(const std::string&, const Json&)> on_event_;
  bool keep_holds_ = false;
  std::vector<common::Hold> holds_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Events events_;
};

// A folder of the test's own, removed with everything in it at the end.
struct ScratchDir {
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavelorn-terminal-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path;
};

inline std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// A command for a session: a Python program given as text.
inline terminal::PtyCommand python_command(const std::string& code) {
  terminal::PtyCommand command;
  command.program = "python3";
  command.args = {"-u", "-c", code};
  command.environment = terminal::base_environment();
  return command;
}

inline terminal::PtyCommand sh_command(const std::string& script) {
  terminal::PtyCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", script};
  command.environment = terminal::base_environment();
  return command;
}

// The first whole number printed after `marker` in the text.
inline std::optional<long> number_after(const std::string& text, const std::string& marker) {
  const auto at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + marker.size();
  long value = 0;
  bool any = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i++] - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return value;
}

}  // namespace tavelorn::testing
