// One-shot runs against the bare tools, side by side in one run:
//   - a Python hello through run_program (detection, run folder, capture, clean-up) against
//     `python hello.py` with the interpreter the detection picks;
//   - a Java hello through run_program against `javac Main.java` then `java -cp . Main` with the
//     detected tools.
// The two sides alternate round by round; medians are printed with their ratio.
//
//   run_overhead [ROUNDS=20]
//
// Detection follows PATH: run it with the PATH the program would have (pyenv shims, for example,
// make every Python candidate a script).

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

double time_run(runner::RunRequest request) {
  const auto start = bench::Clock::now();
  const runner::RunResult result = run_sync(runner::run_program(std::move(request)));
  const double took = bench::ms_since(start);
  if (result.kind != "completed" || result.stdout_text != "hello\n") {
    std::fprintf(stderr, "run_program: %s %s %s\n", result.kind.c_str(), result.stdout_text.c_str(),
                 result.message.value_or("").c_str());
    return -1;
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const runner::ToolchainInfo tools = run_sync(runner::probe_toolchain());
  if (!tools.python || !tools.java || !tools.javac) {
    std::fprintf(stderr, "this benchmark needs Python and a JDK\n");
    return 1;
  }
  std::printf("interpreter %s (%s), java %s, javac %s\n", tools.python->c_str(),
              tools.python_version->c_str(), tools.java->c_str(), tools.javac->c_str());

  char pattern[] = "/tmp/tavelorn-run-bench-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  const std::string python_source = "print('hello')\n";
  const std::string java_source =
      "public class Main { public static void main(String[] a) { System.out.println(\"hello\"); } }\n";
  std::ofstream(folder + "/hello.py") << python_source;
  std::ofstream(folder + "/Main.java") << java_source;

  std::vector<double> python_ours, python_bare, java_ours, java_bare;
  for (int round = 0; round < rounds; ++round) {
    python_ours.push_back(time_run({"python", "hello.py", python_source, "", 30000}));
    python_bare.push_back(bench::time_program({*tools.python, "hello.py"}, folder));
    java_ours.push_back(time_run({"java", "Main.java", java_source, "", 30000}));
    const double compiled = bench::time_program({*tools.javac, "Main.java"}, folder);
    const double ran = bench::time_program({*tools.java, "-cp", ".", "Main"}, folder);
    java_bare.push_back(compiled < 0 || ran < 0 ? -1 : compiled + ran);
  }
  for (const auto* samples : {&python_ours, &python_bare, &java_ours, &java_bare}) {
    if (std::find(samples->begin(), samples->end(), -1.0) != samples->end()) {
      std::fprintf(stderr, "a run failed; its figures mean nothing\n");
      return 1;
    }
  }
  bench::print_pair("python hello", "run_program", python_ours, "python hello.py", python_bare, "ms");
  bench::print_pair("java hello", "run_program", java_ours, "javac + java", java_bare, "ms");
  std::filesystem::remove_all(folder);
  return 0;
}
