// Lists a generated folder of 20,000 files in 200 folders several times and prints the times.
// Usage: listing_bench [files]

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "workspace/listing.hpp"

// Fills a temporary folder with one-byte source files, then times five listings of it, leaving the
// setup outside the timed span and reporting the fastest run.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const long files = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
  char pattern[] = "/tmp/tavelorn-listing-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  for (long i = 0; i < files; ++i) {
    const fs::path folder = root / ("pkg" + std::to_string(i % 200)) / ("mod" + std::to_string(i % 7));
    // The 200 and 7 share no factor, so the first 1400 indexes meet each folder pair once; index
    // 1400 is back at pkg0/mod0.
    if (i < 1400) fs::create_directories(folder);
    std::ofstream(folder / ("file" + std::to_string(i) + (i % 3 ? ".py" : ".java"))) << "x";
  }

  double best = 1e9;
  std::size_t count = 0;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto listed = tavelorn::workspace::list_local_code_files(root.string());
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!listed) {
      std::fprintf(stderr, "listing failed: %s\n", listed.error().c_str());
      return 1;
    }
    count = listed->size();
    best = std::min(best, took.count());
    std::printf("run %d: %zu entries in %.1f ms\n", run + 1, count, took.count());
  }
  // The entry count includes folders: by default 20000 files, 200 pkg and 1400 mod folders make
  // 21600.
  std::printf("best: %zu entries (%ld files) in %.1f ms\n", count, files, best);
  fs::remove_all(root);
  return 0;
}
