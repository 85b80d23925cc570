// Output throughput of a terminal session: `cat` of a large file, through the pseudo terminal and
// the reader thread, to the output events (each built as the page receives it). Run by hand:
//
//   terminal_throughput_bench [megabytes=256]
//
// Prints the megabytes per second from the start of the session to its exit event.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "terminal/terminal_manager.hpp"

int main(int argc, char** argv) {
  using namespace tavelorn;
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 256;
  if (megabytes <= 0) {
    std::fprintf(stderr, "usage: %s [megabytes]\n", argv[0]);
    return 2;
  }

  std::string pattern = (std::filesystem::temp_directory_path() / "tavelorn-bench-XXXXXX").string();
  const std::string folder = ::mkdtemp(pattern.data());
  const std::string file = folder + "/data";
  {
    // Printable text without line feeds, so that the terminal passes every byte unchanged.
    std::string block(1 << 20, 'x');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('!' + i % 90);
    std::ofstream out(file, std::ios::binary);
    for (long i = 0; i < megabytes; ++i) out << block;
  }
  const std::uint64_t expected = static_cast<std::uint64_t>(megabytes) << 20;

  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> events{0};
  std::mutex mutex;
  std::condition_variable ended;
  bool exited = false;
  terminal::EventSink sink = [&](std::string name, common::Json payload) {
    if (name == terminal::kOutputEvent) {
      bytes += payload["data"].size();
      ++events;
      return;
    }
    std::lock_guard lock(mutex);
    exited = true;
    ended.notify_all();
  };

  int status = 0;
  {
    terminal::TerminalManager manager;
    terminal::PtyCommand command;
    command.program = "cat";
    command.args = {file};
    command.environment = terminal::base_environment();
    const auto start = std::chrono::steady_clock::now();
    if (auto failed =
            manager.start_session(sink, "bench", command, std::nullopt, std::nullopt, std::nullopt)) {
      std::fprintf(stderr, "%s\n", failed->c_str());
      status = 1;
    } else {
      std::unique_lock lock(mutex);
      ended.wait(lock, [&] { return exited; });
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%ld MB through the terminal in %.3f s: %.1f MB/s (%llu events, %llu bytes%s)\n", megabytes,
                  seconds, static_cast<double>(bytes.load()) / (1 << 20) / seconds,
                  static_cast<unsigned long long>(events.load()),
                  static_cast<unsigned long long>(bytes.load()), bytes.load() == expected ? "" : ", SHORT");
      if (bytes.load() != expected) status = 1;
    }
  }
  std::filesystem::remove_all(folder);
  return status;
}
