// A local check against the bare tools, side by side in one run: nine tests of one program, each a
// one-shot run of its own (with its own input), as the page's check sends them:
//   - Java: nine run_program calls of a Main against `javac Main.java` once, then `java -cp . Main`
//     nine times, with the detected tools;
//   - Python: nine run_program calls of a main.py against `python main.py` nine times.
// Every round checks a source of its own (a comment names the round), so every check meets its
// source for the first time, as after an edit. The two sides alternate round by round; medians are
// printed with their ratio.
//
//   check_overhead [ROUNDS=10] [TESTS=9]
//
// Detection follows PATH: run it with the PATH the program would have (see README.md).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "figures.hpp"
#include "run_sync.hpp"
#include "runner/run_program.hpp"

namespace {

using namespace tavelorn;

using bench::run_sync;

// The check's tests one after another; -1 when one did not print what it should.
double time_check(const std::string& language, const std::string& entry, const std::string& source,
                  int tests) {
  const auto start = bench::Clock::now();
  for (int test = 0; test < tests; ++test) {
    const runner::RunResult result =
        run_sync(runner::run_program({language, entry, source, std::to_string(test) + "\n", 30000}));
    if (result.kind != "completed" || result.stdout_text != "hello\n") {
      std::fprintf(stderr, "run_program: %s %s %s %s\n", result.kind.c_str(), result.stdout_text.c_str(),
                   result.stderr_text.c_str(), result.message.value_or("").c_str());
      return -1;
    }
  }
  return bench::ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int tests = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const runner::ToolchainInfo tools = run_sync(runner::probe_toolchain());
  if (!tools.python || !tools.java || !tools.javac) {
    std::fprintf(stderr, "this benchmark needs Python and a JDK\n");
    return 1;
  }
  std::printf("interpreter %s (%s), java %s, javac %s; %d tests a check\n", tools.python->c_str(),
              tools.python_version->c_str(), tools.java->c_str(), tools.javac->c_str(), tests);

  char pattern[] = "/tmp/tavelorn-check-bench-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  // A round's number in a comment makes its source new to the computer.
  const auto java_source = [](int round) {
    return "// round " + std::to_string(round) +
           "\npublic class Main { public static void main(String[] a) { System.out.println(\"hello\"); } }\n";
  };
  const auto python_source = [](int round) {
    return "# round " + std::to_string(round) + "\nprint('hello')\n";
  };
  const int salt = static_cast<int>(::getpid());

  std::vector<double> java_ours, java_bare, python_ours, python_bare;
  for (int round = 0; round < rounds; ++round) {
    const int tag = salt * 1000 + round;
    java_ours.push_back(time_check("java", "Main.java", java_source(tag), tests));
    std::ofstream(folder + "/Main.java") << java_source(tag);
    const auto start = bench::Clock::now();
    bool ok = bench::time_program({*tools.javac, "Main.java"}, folder) >= 0;
    for (int test = 0; ok && test < tests; ++test)
      ok = bench::time_program({*tools.java, "-cp", ".", "Main"}, folder) >= 0;
    java_bare.push_back(ok ? bench::ms_since(start) : -1);

    python_ours.push_back(time_check("python", "main.py", python_source(tag), tests));
    std::ofstream(folder + "/main.py") << python_source(tag);
    const auto python_start = bench::Clock::now();
    ok = true;
    for (int test = 0; ok && test < tests; ++test)
      ok = bench::time_program({*tools.python, "main.py"}, folder) >= 0;
    python_bare.push_back(ok ? bench::ms_since(python_start) : -1);
  }
  std::filesystem::remove_all(folder);
  for (const auto* samples : {&java_ours, &java_bare, &python_ours, &python_bare}) {
    if (std::find(samples->begin(), samples->end(), -1.0) != samples->end()) {
      std::fprintf(stderr, "a run failed; its figures mean nothing\n");
      return 1;
    }
  }
  bench::print_pair("java check", "run_program per test", java_ours, "javac once + java per test", java_bare,
                    "ms");
  bench::print_pair("python check", "run_program per test", python_ours, "python per test", python_bare,
                    "ms");
  return 0;
}
