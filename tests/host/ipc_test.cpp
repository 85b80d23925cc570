/*
 * Checks how command calls are answered and how events reach the main loop, without a window or
 * page. Replies write into local variables through a callback, so each test can compare the exact
 * answers. Router calls are checked as soon as invoke returns, while hub events arrive only once
 * the test pumps the default GLib context itself.
 */
#include "host/ipc.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

namespace tavelorn::host {
namespace {

// Runs whatever is ready on the default context and returns as soon as nothing is, because FALSE
// keeps the iteration from blocking.
void pump_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(Reply, AnswersExactlyOnceWhateverItsCopiesDo) {
  std::vector<std::string> answers;
  auto record = [&answers](Answer answer) {
    if (auto* error = std::get_if<common::Failure>(&answer)) answers.push_back("error: " + error->text);
    if (auto* value = std::get_if<Json>(&answer)) answers.push_back(value->dump());
  };
  {
    // Both handles share one answer: the copy's 1 wins, and the 2 and "late" that follow are
    // dropped. The block ends before the check, so an extra answer from a destructor would show up
    // too.
    Reply reply(record);
    Reply copy = reply;
    copy.resolve(1);
    reply.resolve(2);
    reply.reject("late");
  }
  { Reply forgotten(record); }  // never answered: the page still gets one answer
  EXPECT_EQ(answers, (std::vector<std::string>{"1", "error: the command ended without an answer"}));
}

TEST(EventHub, DeliversOnTheMainLoopInEmitOrderFromAnyThread) {
  EventHub hub;
  std::vector<int> seen;
  hub.subscribe([&seen](const std::string&, const Json& payload) { seen.push_back(payload.get<int>()); });
  // Joining first means all 100 events are queued before the loop runs, so the order seen is the
  // order emitted, 0 to 99.
  std::thread([&hub] {
    for (int i = 0; i < 100; ++i) hub.emit("n", i);
  }).join();
  EXPECT_TRUE(seen.empty()) << "nothing is delivered before the main loop runs";
  pump_main_loop();
  std::vector<int> expected(100);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(seen, expected);
}

TEST(EventHub, DropsEventsStillQueuedWhenItGoesAway) {
  int delivered = 0;
  auto hub = std::make_unique<EventHub>();
  hub->subscribe([&delivered](const std::string&, const Json&) { ++delivered; });
  hub->emit("late", nullptr);
  // The event is still queued here; pumping afterwards proves that its delivery neither runs the
  // subscriber nor needs the hub.
  hub.reset();
  pump_main_loop();
  EXPECT_EQ(delivered, 0);
}

TEST(Router, RefusesUnknownNamesWithTheirText) {
  Router router;
  std::optional<std::string> error;
  router.invoke(Invocation{"nope", Json::object(), "main", "", Reply([&error](Answer answer) {
                             error = std::get<common::Failure>(answer).text;
                           })});
  EXPECT_EQ(error, "Command nope not found");
}

TEST(Router, TurnsWhatAHandlerThrowsIntoThatCallsError) {
  Router router;
  router.add_command("type_error", [](Invocation call) {
    // What reading a JSON value as the wrong type throws.
    (void)std::get<Json>(call.args).at("kind").get<std::string>();
  });
  // An int carries no message, so the caller gets the general text "the command failed".
  router.add_command("plain_throw", [](Invocation) { throw 7; });
  router.add_command("answers_then_throws", [](Invocation call) {
    call.reply.resolve(1);
    throw std::runtime_error("after the answer");
  });
  // Takes names with no command of their own, such as "anything_else"; its exceptions become
  // errors in the same way.
  router.set_fallback([](Invocation) { throw std::runtime_error("the fallback failed"); });

  const struct {
    const char* name;
    std::optional<std::string> error;
    std::optional<Json> value;
  } cases[] = {
      {"type_error", "[json.exception.type_error.302] type must be string, but is null", std::nullopt},
      {"plain_throw", "the command failed", std::nullopt},
      {"answers_then_throws", std::nullopt, Json(1)},
      {"anything_else", "the fallback failed", std::nullopt},
  };
  for (const auto& c : cases) {
    int answers = 0;
    std::optional<std::string> error;
    std::optional<Json> value;
    // The key is present but null, so at() succeeds and it is get<std::string>() that throws.
    router.invoke(Invocation{c.name, Json{{"kind", nullptr}}, "main", "", Reply([&](Answer answer) {
                               ++answers;
                               if (auto* failure = std::get_if<common::Failure>(&answer))
                                 error = failure->text;
                               if (auto* json = std::get_if<Json>(&answer)) value = *json;
                             })});
    EXPECT_EQ(answers, 1) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

}  // namespace
}  // namespace tavelorn::host
