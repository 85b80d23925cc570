#pragma once

// Waiting on the dispatch harness's events (delivered on the main loop, which these helpers pump).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support.hpp"
#include "support/dispatch_harness.hpp"

namespace tavelorn::testing {

inline bool wait_for_events(DispatchHarness& harness, const std::function<bool(const Events&)>& done,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done(harness.events_emitted())) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline bool wait_for_output(DispatchHarness& harness, const std::string& session_id, const std::string& text,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return wait_for_events(
      harness, [&](const Events& e) { return output_of(e, session_id).find(text) != std::string::npos; },
      limit);
}

inline std::optional<Json> wait_for_exit(DispatchHarness& harness, const std::string& session_id,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  if (!wait_for_events(
          harness, [&](const Events& e) { return !exits_of(e, session_id).empty(); }, limit)) {
    return std::nullopt;
  }
  return exits_of(harness.events_emitted(), session_id).front();
}

// The bytes of a text as terminal_write's "data".
inline Json bytes_json(const std::string& text) {
  Json data = Json::array();
  for (const char c : text) data.push_back(static_cast<unsigned char>(c));
  return data;
}

// Types text into a session through the command, as the page does.
inline CallResult type_into(DispatchHarness& harness, const std::string& session_id,
                            const std::string& text) {
  return harness.call("terminal_write", Json{{"sessionId", session_id}, {"data", bytes_json(text)}});
}

// Ends every session, waits for their threads, and delivers the events they sent: nothing is left
// queued on the main loop for a harness that is about to go.
inline void end_all_sessions(DispatchHarness& harness) {
  harness.state().terminals->close_all_sessions();
  EXPECT_TRUE(harness.state().terminals->wait_until_idle(std::chrono::seconds(20)));
  harness.events_emitted();
}

// A listener of the harness's events for the length of a scope.
class Subscription {
 public:
  Subscription(host::EventHub& hub, host::EventHub::Listener listener)
      : hub_(hub), id_(hub.subscribe(std::move(listener))) {}
  ~Subscription() { hub_.unsubscribe(id_); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  host::EventHub& hub_;
  int id_;
};

// Tests that call the commands through a harness of their own.
class HarnessTest : public ::testing::Test {
 protected:
  void TearDown() override { end_all_sessions(harness); }

  DispatchHarness harness;
};

}  // namespace tavelorn::testing
