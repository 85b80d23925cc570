#include "host/ipc.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

namespace tavelorn::host {
namespace {

void pump_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(Reply, AnswersExactlyOnceWhateverItsCopiesDo) {
  std::vector<std::string> answers;
  auto record = [&answers](Answer answer) {
    if (auto* error = std::get_if<CommandError>(&answer)) answers.push_back("error: " + error->message);
    if (auto* value = std::get_if<Json>(&answer)) answers.push_back(value->dump());
  };
  {
    Reply reply(record);
    Reply copy = reply;
    copy.resolve(1);
    reply.resolve(2);
    reply.reject("late");
  }
  { Reply forgotten(record); }  // never answered: the page still gets one answer
  EXPECT_EQ(answers, (std::vector<std::string>{"1", "error: " + std::string(kUnansweredText)}));
}

TEST(EventHub, DeliversOnTheMainLoopInEmitOrderFromAnyThread) {
  EventHub hub;
  std::vector<int> seen;
  hub.subscribe([&seen](const std::string&, const Json& payload) { seen.push_back(payload.get<int>()); });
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
  hub.reset();
  pump_main_loop();
  EXPECT_EQ(delivered, 0);
}

TEST(Router, RefusesUnknownNamesWithTheirText) {
  Router router;
  std::optional<std::string> error;
  router.invoke(Invocation{"nope", Json::object(), "main", "", Reply([&error](Answer answer) {
                             error = std::get<CommandError>(answer).message;
                           })});
  EXPECT_EQ(error, "Command nope not found");
}

}  // namespace
}  // namespace tavelorn::host
