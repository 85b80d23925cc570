// Completion latency: the median time of N requests against a warm helper, with jedi and with the
// inspection engine (jedi blocked by a module on PYTHONPATH). Run by hand:
//
//   completion_latency_bench [N] [interpreter]     (defaults: 50, /usr/bin/python3)
//
// The first request of each run starts the helper and is reported apart as the cold start.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "completions/completion_engine.hpp"

namespace {

using tavelorn::completions::CompletionEngine;
using tavelorn::completions::PythonCompletionRequest;
using tavelorn::completions::PythonCompletionResponse;
using tavelorn::completions::Result;
using Clock = std::chrono::steady_clock;

struct Case {
  const char* what;
  std::string source;
  std::uint32_t line;
  std::uint32_t column;
};

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Runs one request to its end; its time and its answer.
std::pair<double, std::optional<Result<PythonCompletionResponse>>> timed(asio::io_context& context,
                                                                         CompletionEngine& engine,
                                                                         PythonCompletionRequest request) {
  // Stays empty if the coroutine ends without an answer, which the caller reports as "no answer".
  std::optional<Result<PythonCompletionResponse>> answer;
  const auto start = Clock::now();
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        answer.emplace(co_await engine.python_completions(std::move(request)));
      },
      asio::detached);
  // Every call after the first finds the context stopped by its previous run(), which would then
  // return at once.
  context.restart();
  context.run();
  return {milliseconds(Clock::now() - start), std::move(answer)};
}

void run(const char* label, const std::string& python, int count) {
  const Case cases[] = {
      {"builtin word", "pri", 1, 3},
      {"module attribute", "import os\nos.path.jo", 2, 10},
      {"import line", "import co", 1, 9},
  };
  // Declared before the engine, so the engine is destroyed first, while the context still exists.
  asio::io_context context;
  CompletionEngine engine;
  std::printf("%s\n", label);
  bool first = true;
  for (const Case& c : cases) {
    PythonCompletionRequest request;
    request.source = c.source;
    request.line = c.line;
    request.column = c.column;
    request.file_name = "main.py";
    request.python_path = python;
    // Only the first case pays for starting the helper. The later ones share the same engine and
    // find it warm.
    if (first) {
      // The request is passed by value, so the copy moved from inside timed leaves this one intact
      // for the loop below.
      const auto [cold, answer] = timed(context, engine, request);
      if (!answer || !answer->ok()) {
        std::printf("  failed: %s\n", answer ? answer->error().c_str() : "no answer");
        return;
      }
      std::printf("  cold start (engine \"%s\"): %.1f ms\n", answer->value().engine.c_str(), cold);
      first = false;
    }
    std::vector<double> times;
    std::string engine_word;
    std::size_t items = 0;
    for (int i = 0; i < count; ++i) {
      const auto [ms, answer] = timed(context, engine, request);
      if (answer && answer->ok()) {
        engine_word = answer->value().engine;
        items = answer->value().items.size();
      }
      times.push_back(ms);
    }
    // Sorting puts the median in the middle. With 50 times, index 25 is the upper of the two
    // middle values; with 5, index 2 is the exact middle. At least one time is needed, which the
    // lower limit on count in main ensures.
    std::sort(times.begin(), times.end());
    std::printf("  %-17s median %7.2f ms  (min %.2f, max %.2f; engine \"%s\", %zu items, N=%d)\n", c.what,
                times[times.size() / 2], times.front(), times.back(), engine_word.c_str(), items, count);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which becomes a count of 1.
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const std::string python = argc > 2 ? argv[2] : "/usr/bin/python3";

  // A writable array, since mkdtemp replaces the X characters in place.
  char folder_pattern[] = "/tmp/tavelorn-latency-XXXXXX";
  const char* folder = ::mkdtemp(folder_pattern);
  if (folder == nullptr) return 1;

  run("with jedi (if the interpreter has it)", python, count);

  // A jedi that cannot be imported, first on the helper's search path.
  std::ofstream(std::string(folder) + "/jedi.py") << "raise ImportError('blocked for the benchmark')\n";
  const char* old_path = std::getenv("PYTHONPATH");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PYTHONPATH", (std::string(folder) + (saved.empty() ? "" : ":" + saved)).c_str(), 1);
  // This run builds its own engine, so its helper starts after the change to PYTHONPATH.
  run("without jedi (inspection engine)", python, count);

  // With an error code, a failed cleanup does not throw and spoil a finished run.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
