// Completion latency, side by side in one run: a request through the completion engine (its warm
// helper process, the pipe and the reply reader) against the same completion asked of jedi directly
// inside one interpreter (the time of the jedi call alone, measured in that process). The two
// alternate request by request; medians are printed with their ratio.
//
// Then the first completion of a new profile, whose jedi cache folder is empty, in ROUNDS rounds of
// a new cache folder each: the engine's first request (the helper's start, its reading of the
// standard library before its ready line, and the exchange) against a new interpreter that imports
// jedi and completes once; and the helper's first exchange alone, the part that must fit in the
// exchange's 6 seconds, against its next one.
//
//   completion_latency [N=50] [INTERPRETER=/usr/bin/python3] [ROUNDS=5]
//
// The interpreter must have jedi. Give the load average beside the figures: the machine's other work
// weighs on the first completion most.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.hpp"
#include "completions/completion_engine.hpp"
#include "figures.hpp"

namespace {

using tavelorn::completions::CompletionEngine;
using tavelorn::completions::PythonCompletionRequest;
using tavelorn::completions::PythonCompletionResponse;
using tavelorn::completions::Result;

// The anchor: one interpreter that answers each request line with the milliseconds its jedi call
// took (building the same items the helper builds).
constexpr const char* kJediScript = R"py(
import json, sys, time
import jedi
for line in sys.stdin:
    request = json.loads(line)
    start = time.perf_counter()
    items = []
    for c in jedi.Script(request["source"], path=request["path"]).complete(request["line"], request["column"])[:200]:
        items.append({"label": c.name, "detail": (c.description or "")[:120], "kind": c.type or ""})
    took = (time.perf_counter() - start) * 1000
    sys.stdout.write(json.dumps({"ms": took, "items": len(items)}) + "\n")
    sys.stdout.flush()
)py";

class JediAnchor {
 public:
  explicit JediAnchor(const std::string& python) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<char*> args = {const_cast<char*>(python.c_str()), const_cast<char*>("-c"),
                               const_cast<char*>(kJediScript), nullptr};
    if (posix_spawn(&pid_, python.c_str(), &actions, nullptr, args.data(), environ) != 0) std::exit(1);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = ::fdopen(from_child[0], "r");
  }
  ~JediAnchor() {
    ::close(in_);
    std::fclose(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // The jedi call's own time, or -1.
  double ask(const PythonCompletionRequest& request) {
    tavelorn::common::Json line = {{"source", request.source},
                                   {"path", request.file_name},
                                   {"line", request.line},
                                   {"column", request.column}};
    const std::string text = line.dump() + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
    char buffer[256];
    if (!std::fgets(buffer, sizeof buffer, out_)) return -1;
    const auto answer = tavelorn::common::Json::parse(buffer, nullptr, false);
    return answer.is_object() ? answer.value("ms", -1.0) : -1;
  }

 private:
  pid_t pid_ = 0;
  int in_ = -1;
  FILE* out_ = nullptr;
};

double ask_engine(asio::io_context& context, CompletionEngine& engine, PythonCompletionRequest request,
                  std::string* engine_word) {
  std::optional<Result<PythonCompletionResponse>> answer;
  const auto start = bench::Clock::now();
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        answer.emplace(co_await engine.python_completions(std::move(request)));
      },
      asio::detached);
  context.restart();
  context.run();
  const double took = bench::ms_since(start);
  if (!answer || !answer->ok()) return -1;
  *engine_word = answer->value().engine;
  return took;
}

// A new, empty cache folder for jedi (XDG_CACHE_HOME of this process and what it starts), removed when
// the object goes.
class NewCacheFolder {
 public:
  NewCacheFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "completion-cache-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_CACHE_HOME", path_.c_str(), 1);
  }
  NewCacheFolder(const NewCacheFolder&) = delete;
  NewCacheFolder& operator=(const NewCacheFolder&) = delete;
  ~NewCacheFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};

template <class T>
T run_on(asio::io_context& context, asio::awaitable<T> work) {
  std::optional<T> result;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(work)); }, asio::detached);
  context.restart();
  context.run();
  return std::move(*result);
}

void first_completions(int rounds, const PythonCompletionRequest& request) {
  using namespace tavelorn::completions;
  const std::string& python = *request.python_path;
  const std::string script = "import jedi; jedi.Script(" + tavelorn::common::Json(request.source).dump() +
                             ", path='main.py').complete(" + std::to_string(request.line) + ", " +
                             std::to_string(request.column) + ")";
  std::vector<double> engine_first, anchor_first, exchange_first, exchange_next;
  asio::io_context context;
  for (int i = 0; i < rounds; ++i) {
    {
      NewCacheFolder cache;
      CompletionEngine engine;
      std::string engine_word;
      engine_first.push_back(ask_engine(context, engine, request, &engine_word));
      if (engine_word != "jedi")
        std::printf("(the engine answered with \"%s\", not jedi)\n", engine_word.c_str());
    }
    {
      NewCacheFolder cache;
      anchor_first.push_back(bench::time_program({python, "-c", script}));
    }
    {
      NewCacheFolder cache;
      auto location = locate_document(request);
      if (!location) std::exit(1);
      auto started = run_on(context, start_helper(python, location->work_folder));
      if (!started) {
        std::printf("the helper did not start: %s\n", started.error().c_str());
        continue;
      }
      CompletionSession& session = *started.value();
      const std::string line = request_line(request, location->document_path);
      for (auto* samples : {&exchange_first, &exchange_next}) {
        const auto start = bench::Clock::now();
        const ExchangeResult reply = run_on(context, session.exchange(line));
        samples->push_back(reply.kind == ExchangeResult::Kind::reply ? bench::ms_since(start) : -1);
      }
      session.end();
      context.restart();
      context.run();
    }
  }
  bench::print_pair("first, new profile", "completion engine", engine_first, "new interpreter's first",
                    anchor_first, "ms");
  bench::print_pair("first exchange, new", "helper's first exchange", exchange_first, "its next exchange",
                    exchange_next, "ms");
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const std::string python = argc > 2 ? argv[2] : "/usr/bin/python3";
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  struct Case {
    const char* what;
    std::string source;
    std::uint32_t line;
    std::uint32_t column;
  };
  const Case cases[] = {
      {"builtin word", "pri", 1, 3},
      {"module attribute", "import os\nos.path.jo", 2, 10},
      {"local name", "values = [1, 2]\nval", 2, 3},
  };
  asio::io_context context;
  CompletionEngine engine;
  JediAnchor anchor(python);
  for (const Case& c : cases) {
    PythonCompletionRequest request;
    request.source = c.source;
    request.line = c.line;
    request.column = c.column;
    request.file_name = "main.py";
    request.python_path = python;
    std::string engine_word;
    // Warm both: the helper starts, and jedi loads its caches.
    ask_engine(context, engine, request, &engine_word);
    anchor.ask(request);
    std::vector<double> ours, jedi;
    for (int i = 0; i < count; ++i) {
      ours.push_back(ask_engine(context, engine, request, &engine_word));
      jedi.push_back(anchor.ask(request));
    }
    if (engine_word != "jedi")
      std::printf("(the engine answered with \"%s\", not jedi)\n", engine_word.c_str());
    bench::print_pair(c.what, "completion engine", ours, "jedi in one interpreter", jedi, "ms");
  }

  PythonCompletionRequest first;
  first.source = "import os\nos.pa";
  first.line = 2;
  first.column = 5;
  first.file_name = "main.py";
  first.python_path = python;
  first_completions(rounds, first);
  return 0;
}
