// How much a one-shot run costs over starting the interpreter directly: the median of N runs of
// print(1) through run_program (detection, run folder, capture, clean-up) against `python3 -c`.
//
//   run_overhead_bench [N]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/run_program.hpp"
#include "runner/support.hpp"

namespace {

using tavelorn::runner::Clock;

// Sorts its own copy and needs at least one sample. With an even count it takes the mean of the
// middle two: for 1, 2, 4, 9 that is 3.
double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavelorn;
  // atoi gives 0 for text that is no number, which is raised to 1 here, so median_ms is not handed
  // an empty list.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // Looked up once, outside the timed part, so the direct figure does not include the search.
  const std::string python = runner::locate_program("python3");

  std::vector<double> direct, through_runner, detection;
  // The three measurements take turns in each round, so a slow spell of the computer falls on all
  // of them and not on one alone.
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    const auto bare = testing::run_sync(
        runner::run_process(std::chrono::seconds(30), python, {"-c", "print(1)"}, "/", std::nullopt, {}));
    direct.push_back(ms_since(start));
    // A wrong result is only reported. Its time has already been recorded and stays in the
    // figures.
    if (bare.stdout_text != "1\n") std::fprintf(stderr, "direct run printed %s\n", bare.stdout_text.c_str());

    start = Clock::now();
    testing::run_sync(runner::probe_toolchain());
    detection.push_back(ms_since(start));

    start = Clock::now();
    const auto result = testing::run_sync(runner::run_program({"python", "main.py", "print(1)", "", 30000}));
    through_runner.push_back(ms_since(start));
    if (result.kind != "completed") std::fprintf(stderr, "run_program: %s\n", result.kind.c_str());
  }
  const double bare = median_ms(direct), full = median_ms(through_runner), probe = median_ms(detection);
  std::printf("runs: %d\n", runs);
  std::printf("python3 -c print(1):            %8.1f ms (median)\n", bare);
  std::printf("toolchain detection alone:      %8.1f ms (median)\n", probe);
  std::printf("run_program print(1):           %8.1f ms (median)\n", full);
  // The overhead is the difference of two medians, not the median of the differences, so noise can
  // make it come out slightly negative on a small N.
  std::printf("overhead of run_program:        %8.1f ms, of which detection %.1f ms\n", full - bare, probe);
  return 0;
}
