#pragma once

// Calls the program's commands by name, without a window: the real dispatcher, command thread and
// asynchronous runtime, with the reply, the error text and the emitted events captured.

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/ipc.hpp"
#include "shell/commands.hpp"
#include "shell/dispatcher.hpp"

namespace tavelorn::testing {

struct CallResult {
  std::optional<host::Json> value;
  std::optional<host::Bytes> bytes;
  std::optional<std::string> error;
};

class DispatchHarness {
 public:
  DispatchHarness() : dispatcher_(commands_, runtime_) {
    shell::register_commands(dispatcher_, shell::Services{&events_, nullptr, nullptr, &state_});
    events_.subscribe([this](const std::string& name, const host::Json& payload) {
      std::lock_guard lock(mutex_);
      emitted_.emplace_back(name, payload);
    });
  }

  shell::Dispatcher& dispatcher() { return dispatcher_; }
  shell::ManagedState& state() { return state_; }
  host::EventHub& events() { return events_; }

  // Calls a command and waits for its one answer (pumping the main loop, where events and
  // main-loop commands are delivered). A call that is not answered in time is an error.
  CallResult call(std::string name, host::Arguments args = host::Json::object(), std::string window = "main",
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto done = std::make_shared<std::optional<CallResult>>();
    auto answers = std::make_shared<int>(0);
    host::Reply reply([this, done, answers](host::Answer answer) {
      std::lock_guard lock(mutex_);
      ++*answers;
      CallResult result;
      if (auto* value = std::get_if<host::Json>(&answer)) result.value = std::move(*value);
      if (auto* text = std::get_if<host::JsonText>(&answer)) result.value = host::Json::parse(text->text);
      if (auto* bytes = std::get_if<host::Bytes>(&answer)) result.bytes = std::move(*bytes);
      if (auto* error = std::get_if<common::Failure>(&answer)) result.error = std::move(error->text);
      *done = std::move(result);
      answered_.notify_all();
    });
    if (!dispatcher_.dispatch(host::Invocation{name, std::move(args), std::move(window), "", reply})) {
      return CallResult{std::nullopt, std::nullopt, host::command_not_found_text(name)};
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (!*done && std::chrono::steady_clock::now() < deadline) {
      lock.unlock();
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      lock.lock();
      answered_.wait_for(lock, std::chrono::milliseconds(5));
    }
    if (!*done) return CallResult{std::nullopt, std::nullopt, "no answer in time"};
    return std::move(**done);
  }

  // The events emitted so far (after pumping the main loop once more).
  std::vector<std::pair<std::string, host::Json>> events_emitted() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::lock_guard lock(mutex_);
    return emitted_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  std::vector<std::pair<std::string, host::Json>> emitted_;
  host::EventHub events_;
  shell::ManagedState state_;
  shell::CommandThread commands_;
  shell::AsyncRuntime runtime_;
  shell::Dispatcher dispatcher_;
};

}  // namespace tavelorn::testing
