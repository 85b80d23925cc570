#pragma once

// Driving the GLib main loop from window tests: waiting for a condition while the loop runs, and
// running xdotool without stopping the loop.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelorn::testing {

// Runs the main loop until `done` holds or the time is up; says whether it holds.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return done();
}

// Runs the main loop for a while.
inline void settle(std::chrono::milliseconds time) {
  wait_until([] { return false; }, time);
}

// Runs xdotool with the given commands and waits for it, the main loop running meanwhile (drags
// and presses need it while the pointer moves). True when xdotool succeeded.
inline bool xdotool(const std::vector<std::string>& commands) {
  std::vector<char*> argv{const_cast<char*>("xdotool")};
  for (const std::string& command : commands) argv.push_back(const_cast<char*>(command.c_str()));
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                     &error)) {
    ADD_FAILURE() << "xdotool: " << error->message;
    g_error_free(error);
    return false;
  }
  auto status = std::make_shared<std::optional<int>>();
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      +[](GPid pid, gint status, gpointer data) {
        **static_cast<std::shared_ptr<std::optional<int>>*>(data) = status;
        g_spawn_close_pid(pid);
      },
      new std::shared_ptr<std::optional<int>>(status),
      [](gpointer data) { delete static_cast<std::shared_ptr<std::optional<int>>*>(data); });
  return wait_until([&] { return status->has_value(); }, std::chrono::seconds(30)) && **status == 0;
}

}  // namespace tavelorn::testing
