#pragma once

// Calls bridge commands through an Application's router, as the page would (window "main", a page
// the host served), and waits for the one answer while the main loop runs.

#include <glib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/application.hpp"

namespace tavelorn::testing {

struct Answer {
  std::optional<host::Json> value;
  std::optional<host::Bytes> bytes;
  std::optional<std::string> error;
  int answers = 0;  // how many times the command answered

  bool done() const { return answers > 0; }
  std::string text() const { return bytes ? std::string(bytes->begin(), bytes->end()) : std::string(); }
};

// A call in flight; wait() pumps the default main context until it is answered or time runs out.
class PendingCall {
 public:
  PendingCall() : state_(std::make_shared<State>()) {}

  host::Reply reply() const {
    return host::Reply([state = state_](host::Answer answer) {
      std::lock_guard lock(state->mutex);
      ++state->answer.answers;
      if (auto* value = std::get_if<host::Json>(&answer)) state->answer.value = std::move(*value);
      if (auto* bytes = std::get_if<host::Bytes>(&answer)) state->answer.bytes = std::move(*bytes);
      if (auto* error = std::get_if<common::Failure>(&answer)) state->answer.error = std::move(error->text);
    });
  }

  bool answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->answer.done();
  }

  Answer wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!answered() && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    // Let anything queued behind the answer run, so that a second answer would be counted.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::lock_guard lock(state_->mutex);
    Answer answer = state_->answer;
    if (!answer.done()) answer.error = "no answer in time";
    return answer;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    Answer answer;
  };
  std::shared_ptr<State> state_;
};

// Runs the default main context for a while (delivers events emitted meanwhile).
inline void run_main_loop_for(std::chrono::milliseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
}

inline PendingCall start_call(host::Application& app, const std::string& name,
                              host::Json args = host::Json::object(), std::string window = "main") {
  PendingCall call;
  app.router().invoke(
      host::Invocation{name, std::move(args), std::move(window), "tavelorn://localhost", call.reply(), true});
  return call;
}

inline Answer call(host::Application& app, const std::string& name, host::Json args = host::Json::object(),
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return start_call(app, name, std::move(args)).wait(limit);
}

}  // namespace tavelorn::testing
