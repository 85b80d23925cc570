// Terminal sessions started directly on a manager: output and exit events, teardown, replacement,
// input that the program does not read yet, and what the sessions leave behind.

#include "terminal/terminal_manager.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>

#include "process/process_tree.hpp"
#include "support.hpp"
#include "terminal/output_reader.hpp"

namespace tavelorn::terminal {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::EventLog;
using testing::Events;
using testing::failure_of;
using testing::Json;
using testing::output_of;
using testing::python_command;
using testing::sh_command;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class TerminalManagerTest : public ::testing::Test {
 protected:
  void start(const std::string& id, PtyCommand command,
             std::optional<std::string> temp_folder = std::nullopt) {
    ASSERT_EQ(failure_of(manager->start_session(log.sink(), id, std::move(command), std::nullopt,
                                                std::nullopt, temp_folder)),
              std::nullopt);
  }

  EventLog log;
  std::unique_ptr<TerminalManager> manager = std::make_unique<TerminalManager>();
};

TEST_F(TerminalManagerTest, OutputArrivesAsRawBytesInBoundedChunksAndTheExitComesLast) {
  // Escape sequences, bytes that are not UTF-8, and far more than one read; no line feeds, so the
  // terminal translates nothing. Several rounds, since a late output event is a race.
  const std::string head = "\x1b[31mred\x1b[0m\xff\xfe"s + '\0' + "end";
  const std::string code =
      "import sys\n"
      "sys.stdout.buffer.write(b'\\x1b[31mred\\x1b[0m\\xff\\xfe\\x00end' + b'y' * 200000)\n"
      "sys.stdout.flush()\n";
  const std::string expected = head + std::string(200000, 'y');
  // A slow page: the reader falls behind the program, which has ended long before its output is
  // all sent.
  log.on_event([](const std::string& name, const Json&) {
    if (name == "terminal-output") std::this_thread::sleep_for(10ms);
  });
  for (int round = 0; round < 3; ++round) {
    const std::string id = "raw" + std::to_string(round);
    start(id, python_command(code));
    const auto exit = log.wait_for_exit(id);
    ASSERT_TRUE(exit);
    EXPECT_EQ((*exit)["exitCode"], 0);

    const Events events = log.events();
    std::string before_exit;
    bool exited = false;
    for (const auto& [name, payload] : events) {
      if (payload["sessionId"] != id) continue;
      if (name == "terminal-exit") {
        exited = true;
        continue;
      }
      ASSERT_FALSE(exited) << "output after the exit event";
      ASSERT_TRUE(payload["data"].is_binary());
      const std::string data = testing::bytes_of_event(payload);
      EXPECT_GE(data.size(), 1u);
      EXPECT_LE(data.size(), kOutputChunk);
      before_exit += data;
    }
    EXPECT_EQ(before_exit, expected);
  }
}

TEST_F(TerminalManagerTest, AFloodComesInEventsOfManyReads) {
  // The terminal hands out a few KiB a read, or a line or two when the program writes a line at a
  // time; a program printing a megabyte reaches the page in far fewer, larger events, all of it and in
  // order.
  const struct {
    const char* id;
    const char* program;
    std::string expected;
    std::size_t largest_above;
    std::size_t fewer_than;
  } cases[] = {
      {"text", "sys.stdout.write('z' * 1000000)", std::string(1000000, 'z'), 16 << 10, 1000000 / (8 << 10)},
      // A write a line, as `print` does on a terminal: 10,000 reads of a line or two if not gathered.
      {"lines", "for _ in range(10000): print('y' * 99)",
       [] {
         std::string lines;
         for (int i = 0; i < 10000; ++i) lines += std::string(99, 'y') + "\r\n";
         return lines;
       }(),
       4 << 10, 1000},
  };
  for (const auto& flood : cases) {
    start(flood.id, python_command(std::string("import sys\n") + flood.program + "\nsys.stdout.flush()\n"));
    ASSERT_TRUE(log.wait_for_exit(flood.id)) << flood.id;
    std::size_t events = 0;
    std::size_t largest = 0;
    std::string received;
    for (const auto& [name, payload] : log.events()) {
      if (name != "terminal-output" || payload["sessionId"] != flood.id) continue;
      const std::string data = testing::bytes_of_event(payload);
      ++events;
      largest = std::max(largest, data.size());
      received += data;
    }
    EXPECT_EQ(received, flood.expected) << flood.id;
    EXPECT_GT(largest, flood.largest_above) << flood.id;
    EXPECT_LT(events, flood.fewer_than) << flood.id;
  }
}

TEST_F(TerminalManagerTest, EventsCarryTheirKeysInOrder) {
  start("keys", python_command("print('x')"));
  ASSERT_TRUE(log.wait_for_exit("keys"));
  for (const auto& [name, payload] : log.events()) {
    std::vector<std::string> keys;
    for (const auto& item : payload.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (name == "terminal-output" ? std::vector<std::string>{"sessionId", "data"}
                                               : std::vector<std::string>{"sessionId", "exitCode"}));
  }
}

TEST_F(TerminalManagerTest, ExitCodeIsTheProgramsOwnOr128PlusItsSignal) {
  const std::pair<std::string, int> cases[] = {
      {"pass", 0},
      {"import sys; sys.exit(3)", 3},
      {"import os; os.kill(os.getpid(), 15)", 128 + SIGTERM},
      {"import os; os.kill(os.getpid(), 9)", 128 + SIGKILL},  // killed, but not by the app
  };
  int n = 0;
  for (const auto& [code, expected] : cases) {
    const std::string id = "code" + std::to_string(n++);
    start(id, python_command(code));
    const auto exit = log.wait_for_exit(id);
    ASSERT_TRUE(exit) << code;
    EXPECT_EQ((*exit)["exitCode"], expected) << code;
    EXPECT_TRUE((*exit)["exitCode"].is_number_unsigned());
  }
}

TEST_F(TerminalManagerTest, KillAnswersAtOnceThenExitsWithOneAfterTheFolderIsGone) {
  const testing::ScratchDir scratch;
  const std::string folder = scratch.path + "/session";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::ofstream(folder + "/main.py") << "print('x')";
  std::optional<bool> folder_at_exit;
  log.on_event([&](const std::string& name, const Json&) {
    if (name == "terminal-exit") folder_at_exit = std::filesystem::exists(folder);
  });

  start("k", python_command("import time; print('up'); time.sleep(60)"), folder);
  ASSERT_TRUE(log.wait_for_output("k", "up"));
  EXPECT_EQ(failure_of(manager->kill("k")), std::nullopt);
  EXPECT_FALSE(manager->has_session("k"));
  const auto exit = log.wait_for_exit("k");
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["exitCode"], 1);
  EXPECT_EQ(folder_at_exit, false);
}

TEST_F(TerminalManagerTest, ANewSessionUnderAnIdInUseReplacesTheOldOne) {
  start("same", python_command("import time; print('first'); time.sleep(60)"));
  ASSERT_TRUE(log.wait_for_output("same", "first"));
  start("same", python_command("print('second'); print('got', input())"));

  const auto exit = log.wait_for_exit("same");
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["exitCode"], 1);
  EXPECT_TRUE(manager->has_session("same"));
  ASSERT_TRUE(log.wait_for_output("same", "second"));
  EXPECT_EQ(failure_of(manager->write("same", {})), std::nullopt);  // nothing to type is no failure
  EXPECT_EQ(failure_of(manager->write("same", bytes_of("hello\r"))), std::nullopt);
  EXPECT_TRUE(log.wait_for_output("same", "got hello"));
  ASSERT_TRUE(log.wait_for([](const Events& e) { return testing::exits_of(e, "same").size() == 2; }));
  EXPECT_EQ(testing::exits_of(log.events(), "same")[1]["exitCode"], 0);
}

TEST_F(TerminalManagerTest, CommandsOnAnEndedOrUnknownSessionAreRefused) {
  start("done", python_command("print('bye')"));
  ASSERT_TRUE(log.wait_for_exit("done"));
  for (const std::string id : {"done", "never", " done"}) {
    EXPECT_EQ(failure_of(manager->write(id, bytes_of("x"))), std::string("terminal session is not running"))
        << id;
    EXPECT_EQ(failure_of(manager->resize(id, 80, 24)), std::string("terminal session is not running")) << id;
    EXPECT_EQ(failure_of(manager->kill(id)), std::string("terminal session is not running")) << id;
  }
}

TEST_F(TerminalManagerTest, ABlankIdIsRefusedAndSpacesAroundAnIdMakeAnotherKey) {
  for (const std::string id : {"", "   ", "\t \t", "\u3000"}) {
    EXPECT_EQ(failure_of(manager->start_session(log.sink(), id, python_command("pass"), std::nullopt,
                                                std::nullopt, std::nullopt)),
              std::string("terminal session id is empty"));
  }
  start(" a ", python_command("import time; time.sleep(60)"));
  EXPECT_TRUE(manager->has_session(" a "));
  EXPECT_FALSE(manager->has_session("a"));
}

TEST_F(TerminalManagerTest, AProgramThatCannotStartLeavesTheTempFolder) {
  const testing::ScratchDir scratch;
  const std::string folder = scratch.path + "/kept";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  PtyCommand command = python_command("pass");
  command.program = "no-such-program-here";
  EXPECT_EQ(failure_of(manager->start_session(log.sink(), "x", command, std::nullopt, std::nullopt, folder)),
            "cannot start: No such file or directory (os error 2)");
  command = python_command("pass");
  command.working_folder = scratch.path + "/missing";
  EXPECT_EQ(failure_of(manager->start_session(log.sink(), "x", command, std::nullopt, std::nullopt, folder)),
            "cannot start: No such file or directory (os error 2)");
  EXPECT_TRUE(std::filesystem::exists(folder));
  EXPECT_FALSE(manager->has_session("x"));
}

TEST_F(TerminalManagerTest, WritingToAProgramThatDoesNotReadNeverBlocks) {
  start("deaf", python_command("import time, tty; tty.setraw(0); print('asleep'); time.sleep(60)"));
  start("other", python_command("while True: print('echo', input())"));
  ASSERT_TRUE(log.wait_for_output("deaf", "asleep"));

  const std::string megabyte(1 << 20, 'a');
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of(manager->write("deaf", bytes_of(megabyte))), std::nullopt);
  EXPECT_EQ(failure_of(manager->write("deaf", bytes_of(megabyte))), std::nullopt);
  EXPECT_EQ(failure_of(manager->resize("deaf", 90, 30)), std::nullopt);
  EXPECT_EQ(failure_of(manager->write("other", bytes_of("ping\r"))), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(log.wait_for_output("other", "echo ping"));
  EXPECT_EQ(failure_of(manager->kill("deaf")), std::nullopt);
  EXPECT_TRUE(log.wait_for_exit("deaf"));
}

TEST(TerminalInput, QueuedInputReachesTheProgramWholeAndInOrder) {
  // The program turns the terminal raw (no echo, no line editing, no signal keys), waits, then
  // reads everything at once: meanwhile almost all of the input has to wait in the queue.
  TerminalOptions options;
  options.input_queue_limit = 1 << 20;
  EventLog log;  // outlives the manager, whose end still reports to it
  TerminalManager manager(options);
  const std::size_t size = 300000;
  const std::string code =
      "import sys, tty, time, hashlib\n"
      "tty.setraw(0)\n"
      "print('ready', end='', flush=True)\n"
      "time.sleep(1)\n"
      "data = b''\n"
      "while len(data) < " +
      std::to_string(size) +
      ":\n"
      "    data += sys.stdin.buffer.raw.read(65536)\n"
      "print(' digest', hashlib.sha256(data).hexdigest(), end='', flush=True)\n";
  ASSERT_EQ(failure_of(manager.start_session(log.sink(), "raw", python_command(code), std::nullopt,
                                             std::nullopt, std::nullopt)),
            std::nullopt);
  ASSERT_TRUE(log.wait_for_output("raw", "ready"));

  std::string input(size, '\0');
  std::mt19937 random(7);
  for (char& c : input) c = static_cast<char>(random() & 0xFF);
  EXPECT_EQ(failure_of(manager.write("raw", bytes_of(input.substr(0, 1000)))), std::nullopt);
  EXPECT_EQ(failure_of(manager.write("raw", bytes_of(input.substr(1000)))), std::nullopt);
  // Beyond the queue's limit a write is refused whole, and what was queued stays intact.
  EXPECT_EQ(failure_of(manager.write("raw", bytes_of(std::string(options.input_queue_limit, 'z')))),
            "cannot write terminal input: Resource temporarily unavailable (os error 11)");

  const std::string digest = [&] {
    const std::string script =
        "import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())";
    const testing::ScratchDir scratch;
    std::ofstream(scratch.path + "/in", std::ios::binary) << input;
    std::string command = "python3 -c '" + script + "' < " + scratch.path + "/in";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(::popen(command.c_str(), "re"), &pclose);
    char line[128] = {};
    return std::string(std::fgets(line, sizeof line, pipe.get()) ? line : "").substr(0, 64);
  }();
  EXPECT_TRUE(log.wait_for_output("raw", "digest " + digest)) << output_of(log.events(), "raw");
}

TEST(TerminalSize, DefaultsAndMinimum) {
  const struct {
    std::optional<std::uint16_t> cols, rows;
    std::uint16_t want_cols, want_rows;
  } cases[] = {{std::nullopt, std::nullopt, 100, 24},
               {0, 0, 1, 1},
               {80, std::nullopt, 80, 24},
               {std::nullopt, 0, 100, 1},
               {65535, 65535, 65535, 65535}};
  for (const auto& c : cases) {
    const TerminalSize size = terminal_size(c.cols, c.rows);
    EXPECT_EQ(size.cols, c.want_cols);
    EXPECT_EQ(size.rows, c.want_rows);
  }
}

TEST_F(TerminalManagerTest, CloseAllSessionsEndsEverySession) {
  manager->close_all_sessions();  // nothing to end
  for (const std::string id : {"one", "two", "three"})
    start(id, python_command("import time; time.sleep(60)"));
  manager->close_all_sessions();
  for (const std::string id : {"one", "two", "three"}) {
    EXPECT_FALSE(manager->has_session(id));
    const auto exit = log.wait_for_exit(id);
    ASSERT_TRUE(exit) << id;
    EXPECT_EQ((*exit)["exitCode"], 1);
  }
}

TEST_F(TerminalManagerTest, TheWholeTerminalSessionEndsWithItsProgram) {
  // A background job in a process group of its own, as a shell with job control makes it.
  start("jobs", sh_command("set -m; sleep 300 & echo \"job=$!\"; sleep 300"));
  ASSERT_TRUE(log.wait_for_output("jobs", "job="));
  ASSERT_TRUE(log.wait_for([](const Events& e) {
    return testing::number_after(output_of(e, "jobs"), "job=").has_value() &&
           output_of(e, "jobs").find('\n') != std::string::npos;
  }));
  const auto job = testing::number_after(output_of(log.events(), "jobs"), "job=");
  ASSERT_TRUE(job);
  EXPECT_FALSE(testing::process_gone(static_cast<pid_t>(*job)));
  EXPECT_EQ(failure_of(manager->kill("jobs")), std::nullopt);
  ASSERT_TRUE(log.wait_for_exit("jobs"));
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(static_cast<pid_t>(*job)); }));
}

TEST_F(TerminalManagerTest, WhatLeftTheTerminalsSessionEndsWithItWhetherKilledOrEnded) {
  // setsid leaves the terminal's session (and the shell's process group) for one of its own.
  const std::string leave = "setsid sh -c 'echo \"left=$$\"; exec sleep 300' & sleep 1; ";
  for (const bool killed : {true, false}) {
    const std::string id = killed ? "killed" : "ended";
    start(id, sh_command(leave + (killed ? "exec sleep 300" : "exit 0")));
    ASSERT_TRUE(log.wait_for([&](const Events& e) {
      const std::string output = output_of(e, id);
      return testing::number_after(output, "left=").has_value() && output.find('\n') != std::string::npos;
    }));
    const auto left = testing::number_after(output_of(log.events(), id), "left=");
    ASSERT_TRUE(left);
    if (killed) {
      EXPECT_FALSE(testing::process_gone(static_cast<pid_t>(*left)));
      EXPECT_EQ(failure_of(manager->kill(id)), std::nullopt);
    }
    ASSERT_TRUE(log.wait_for_exit(id, 10s)) << id;
    EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(static_cast<pid_t>(*left)); })) << id;
    ::kill(static_cast<pid_t>(*left), SIGKILL);
  }
}

TEST(TerminalExit, AProcessOutsideTheSessionThatKeepsTheTerminalDoesNotHoldTheExitBack) {
  TerminalOptions options;
  options.output_drain = 200ms;
  EventLog log;  // outlives the manager, whose end still reports to it
  TerminalManager manager(options);
  // setsid leaves the terminal's session but keeps the terminal as its streams; without the session's
  // tag in its environment nothing marks it as the session's.
  ASSERT_EQ(failure_of(manager.start_session(
                log.sink(), "held",
                sh_command("env -u " + std::string(process::kRunTreeVariable) +
                           " setsid sh -c 'echo \"holder=$$\"; exec sleep 30' & sleep 1"),
                std::nullopt, std::nullopt, std::nullopt)),
            std::nullopt);
  const auto exit = log.wait_for_exit("held", 10s);
  const auto holder = testing::number_after(output_of(log.events(), "held"), "holder=");
  if (holder) ::kill(static_cast<pid_t>(*holder), SIGKILL);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["exitCode"], 0);
}

// Output sent to the sink so far, in bytes.
std::size_t output_size(EventLog& log, const std::string& id) {
  return output_of(log.events(), id).size();
}

// The output bytes of every event before the first exit event.
std::string output_before_exit(EventLog& log) {
  std::string bytes;
  for (const auto& [name, payload] : log.events()) {
    if (name == "terminal-exit") break;
    bytes += testing::bytes_of_event(payload);
  }
  return bytes;
}

// A page that takes none of its output until let go (`log.keep_holds(false)`): the readers send it up to
// `backlog` bytes ahead, and a session's end waits `drain` for it.
struct PageBehind {
  PageBehind(std::size_t backlog, std::chrono::milliseconds drain) : manager(options(backlog, drain)) {
    log.keep_holds(true);
  }
  static TerminalOptions options(std::size_t backlog, std::chrono::milliseconds drain) {
    TerminalOptions options;
    options.output_backlog_limit = backlog;
    options.output_drain = drain;
    return options;
  }
  EventLog log;  // outlives the manager, whose end still reports to it
  TerminalManager manager;
};

TEST(TerminalBacklog, APageThatTakesNothingStopsTheReaderAtTheLimitUntilItCatchesUp) {
  constexpr std::size_t kBacklog = 64 << 10;
  PageBehind page(kBacklog, 200ms);
  auto& [log, manager] = page;
  const std::string flood =
      "import sys\n"
      "while True:\n"
      "    sys.stdout.buffer.write(b'x' * 65536)\n";
  ASSERT_EQ(failure_of(manager.start_session(log.sink(), "flood", python_command(flood), std::nullopt,
                                             std::nullopt, std::nullopt)),
            std::nullopt);
  const auto bounded = [&] {
    EXPECT_TRUE(log.wait_for([&](const Events& e) { return output_of(e, "flood").size() > 60000; }));
    // A reader that stops leaves the count where it is: a time window is the only witness.
    std::this_thread::sleep_for(300ms);
    const std::size_t sent = output_size(log, "flood");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(output_size(log, "flood"), sent) << "the reader went on while the page took nothing";
    return sent;
  };
  const std::size_t first = bounded();
  EXPECT_LE(first, kBacklog + kOutputChunk);

  // Other sessions and commands go on meanwhile.
  EXPECT_EQ(failure_of(manager.resize("flood", 90, 30)), std::nullopt);
  EXPECT_EQ(failure_of(manager.write("flood", bytes_of("typed\r"))), std::nullopt);
  ASSERT_EQ(failure_of(manager.start_session(log.sink(), "other", python_command("print('still here')"),
                                             std::nullopt, std::nullopt, std::nullopt)),
            std::nullopt);
  EXPECT_TRUE(log.wait_for_exit("other"));
  EXPECT_NE(output_of(log.events(), "other").find("still here"), std::string::npos);

  // Once the page has taken what waited, the output flows again, and stops again at the limit.
  log.keep_holds(false);
  EXPECT_TRUE(
      log.wait_for([&](const Events& e) { return output_of(e, "flood").size() > first + (1 << 20); }));
  log.keep_holds(true);
  const std::size_t second = bounded();
  EXPECT_GT(second, first);

  // Killing the session does not wait for the page.
  EXPECT_EQ(failure_of(manager.kill("flood")), std::nullopt);
  const auto exit = log.wait_for_exit("flood", 10s);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["exitCode"], 1);
  log.keep_holds(false);
}

TEST(TerminalBacklog, AProgramThatEndsWhileThePageIsBehindStillGetsAllItsOutputOutBeforeItsExit) {
  PageBehind page(16 << 10, 100ms);
  auto& [log, manager] = page;
  const std::string code =
      "import sys\n"
      "sys.stdout.buffer.write(b'a' * 40000 + b'end')\n"
      "sys.stdout.flush()\n";
  ASSERT_EQ(failure_of(manager.start_session(log.sink(), "behind", python_command(code), std::nullopt,
                                             std::nullopt, std::nullopt)),
            std::nullopt);
  // The rest of its output fits into the terminal, so the program ends; long after (many drain
  // periods later) the page has taken nothing: the output still waits for it, and so does the exit.
  std::this_thread::sleep_for(1500ms);
  EXPECT_LT(output_size(log, "behind"), 40000u);
  EXPECT_TRUE(testing::exits_of(log.events(), "behind").empty());

  log.keep_holds(false);
  ASSERT_TRUE(log.wait_for_exit("behind"));
  EXPECT_EQ(output_before_exit(log), std::string(40000, 'a') + "end");
}

// With the page's history given, a reader whose page takes nothing goes on reading: plain lines that
// would scroll out of that history unseen are left out, so the program is not held back, and what the
// page gets ends with exactly the output's last lines, before the exit. Output that is not plain is never
// left out: its program waits for the page, and all of it arrives.
TEST(TerminalUnseenOutput, PlainLinesThePageCouldNeverShowAreLeftOutAndNothingElse) {
  struct Case {
    const char* what;
    std::string line;  // a line of the program's, with the line's number in place of "{}"
    bool left_out;
    std::string last = "done";  // the program's last line, written on its own once the rest is out
    // Output the reader may hold for the page: where it is more than a look's worth (256 KiB), what is
    // held at the end has not been looked at yet.
    std::size_t backlog = 64 << 10;
  };
  const std::vector<Case> cases = {
      {"plain lines", "line {} of the flood", true},
      {"plain lines, then a coloured one", "line {} of the flood", true, "\x1b[35mdone\x1b[0m", 4 << 20},
      {"coloured lines", "\x1b[32mline {}\x1b[0m of the flood", false},
  };
  constexpr int kLines = 20000;
  // What the reader keeps: the history and twice the screen's rows (at least 200 of them).
  constexpr std::size_t kHistory = 100;
  constexpr std::size_t kKept = kHistory + 2 * 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int attempt = 1;; ++attempt) {
      PageBehind page(c.backlog, 200ms);
      auto& [log, manager] = page;
      const std::size_t mark = c.line.find("{}");
      const std::string code =
          "import sys\n"
          "out = sys.stdout.buffer\n"
          "for i in range(" +
          std::to_string(kLines) +
          "):\n"
          "    out.write(b'" +
          c.line.substr(0, mark) + "' + str(i).encode() + b'" + c.line.substr(mark + 2) +
          "\\n')\n"
          "out.flush()\n"
          "out.write(b'" +
          c.last + "\\n')\n";
      std::string full;
      for (int i = 0; i < kLines; ++i) {
        full += c.line.substr(0, mark) + std::to_string(i) + c.line.substr(mark + 2) + "\r\n";
      }
      full += c.last + "\r\n";
      ASSERT_EQ(failure_of(manager.start_session(log.sink(), "lines", python_command(code), std::nullopt,
                                                 std::nullopt, std::nullopt, kHistory)),
                std::nullopt);
      if (!c.left_out) {
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(testing::exits_of(log.events(), "lines").empty()) << "the program was not held back";
        log.keep_holds(false);
      }
      ASSERT_TRUE(log.wait_for_exit("lines"));
      log.keep_holds(false);
      const std::string got = output_before_exit(log);
      if (!c.left_out) {
        EXPECT_EQ(got, full);
        break;
      }
      // What came is the output's lines with stretches left out, in order, and its end whole. A stretch left
      // out starts where the page's output stopped (maybe within a line) and ends with a whole line, and at
      // least the lines the page keeps follow it.
      const auto line_text = [&](int n) {
        return n < kLines ? c.line.substr(0, mark) + std::to_string(n) + c.line.substr(mark + 2) : c.last;
      };
      int next = 0;  // the line expected next
      std::size_t gaps = 0;
      std::size_t after_gap = 0;  // lines since the last stretch left out
      for (std::size_t from = 0; from < got.size();) {
        const std::size_t end = got.find("\r\n", from);
        ASSERT_NE(end, std::string::npos) << "the output ends within a line";
        const std::string line = got.substr(from, end - from);
        from = end + 2;
        if (next <= kLines && line == line_text(next)) {
          ++next;
          ++after_gap;
          continue;
        }
        // A part of the expected line, then a later one whole.
        bool found = false;
        for (std::size_t part = 0; part < line.size() && !found; ++part) {
          if (line_text(next).compare(0, part, line, 0, part) != 0) break;
          for (int later = next + 1; later <= kLines && !found; ++later) {
            if (line.compare(part, std::string::npos, line_text(later)) != 0) continue;
            found = true;
            next = later + 1;
          }
        }
        ASSERT_TRUE(found) << "not the output's: " << line;
        EXPECT_GE(static_cast<std::size_t>(kLines + 2 - next), kKept);
        ++gaps;
        after_gap = 1;
      }
      EXPECT_EQ(next, kLines + 1) << "the output's end is missing";
      // After the last stretch left out comes no more than the kept lines, a slice sent on the way (16 KiB)
      // and what came with the flood's last read (a terminal's read brings a few kilobytes), however the
      // flood ends.
      const std::size_t most_after_gap = kKept + (24 << 10) / (line_text(kLines - 1).size() + 2) + 1;
      // A program that the busy computer stops for a few milliseconds has ended its flood there, and what
      // it printed next goes whole: the try is made again, up to three times.
      if ((gaps == 0 || after_gap > most_after_gap) && attempt < 3) continue;
      EXPECT_GT(gaps, 0u) << "nothing was left out";
      EXPECT_LE(after_gap, most_after_gap);
      break;
    }
  }
}

TEST(TerminalUnseenOutput, AFloodIsFirstDrawnAQuarterOfASecondAfterItBeganThenAtItsBeat) {
  // A line, a pause, then plain lines as fast as they can be written for a second and a half. The line
  // reaches the page at once; the flood's first slice only once the flood has lasted a quarter of a second
  // (a flood that ends sooner is drawn once, at its end), and slices follow while it lasts.
  const std::string code =
      "import sys, time\n"
      "out = sys.stdout.buffer\n"
      "out.write(b'ready\\n')\n"
      "out.flush()\n"
      "time.sleep(0.3)\n"
      "chunk = b'x' * 99 + b'\\n'\n"
      "chunk = chunk * 100\n"
      "end = time.monotonic() + 1.5\n"
      "while time.monotonic() < end:\n"
      "    out.write(chunk)\n"
      "    out.flush()\n";
  // A printing program kept from running for a few milliseconds by a busy computer pauses its flood, which
  // is then drawn at once as a flood that ended: such a try is made again, up to three times in all.
  for (int attempt = 1;; ++attempt) {
    EventLog log;
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    log.on_event([&](const std::string& name, const Json& payload) {
      if (name != "terminal-output" || payload["sessionId"] != "flood") return;
      std::lock_guard lock(mutex);
      arrivals.push_back(std::chrono::steady_clock::now());
    });
    TerminalManager manager;
    ASSERT_EQ(failure_of(manager.start_session(log.sink(), "flood", python_command(code), std::nullopt,
                                               std::nullopt, std::nullopt, 100)),
              std::nullopt);
    ASSERT_TRUE(log.wait_for_exit("flood"));
    std::lock_guard lock(mutex);
    ASSERT_GE(arrivals.size(), 3u) << "the flood was not drawn on its way";
    EXPECT_EQ(output_of(log.events(), "flood").substr(0, 7), "ready\r\n");
    // The pause and the first beat's wait, less what the line itself may have been late by.
    if (arrivals[1] - arrivals[0] >= 400ms) break;
    ASSERT_LT(attempt, 3) << "the flood's first slice came before it had lasted a while, in every try";
  }
}

// Bytes a process has written so far (its write calls' count, from /proc), or none once it is gone.
std::optional<long long> written_by(long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (file >> key >> value) {
    if (key == "wchar:") return value;
  }
  return std::nullopt;
}

TEST(TerminalUnseenOutput, AFloodWaitsWhileKeysComeForElsewhereAndGoesOnForKeysTypedIntoIt) {
  // A program printing plain lines as fast as they are read, in a terminal whose lines are left out. For
  // 0.8 s the window takes a key every 50 ms: typed elsewhere, the program is hardly read meanwhile; typed
  // into the terminal (written to it after the key), it prints on as with no keys.
  const std::string flood =
      "import os, sys\n"
      "print('pid', os.getpid(), flush=True)\n"
      "input()\n"
      "while True:\n"
      "    sys.stdout.buffer.write(b'y\\n' * 4096)\n";
  // What the program prints in 0.8 s with keys coming the given way.
  enum class Keys { none, elsewhere, into_the_terminal };
  const auto printed_with = [](TerminalManager& manager, long pid, Keys keys) {
    const auto until = std::chrono::steady_clock::now() + 800ms;
    std::optional<long long> from;
    for (int beat = 0; std::chrono::steady_clock::now() < until || !from; ++beat) {
      if (keys != Keys::none) note_window_key();
      if (keys == Keys::into_the_terminal) {
        EXPECT_EQ(failure_of(manager.write("flood", bytes_of("k"))), std::nullopt);
      }
      // (Counted from the second beat on, once the keys are being waited for.)
      if (beat == 1) from = written_by(pid);
      std::this_thread::sleep_for(50ms);
    }
    const auto to = written_by(pid);
    return from && to ? *to - *from : -1;
  };
  // The printing program shares a busy computer with the test: the try is made again, up to five times.
  for (int attempt = 1;; ++attempt) {
    EventLog log;
    TerminalManager manager;
    ASSERT_EQ(failure_of(manager.start_session(log.sink(), "flood", python_command(flood), std::nullopt,
                                               std::nullopt, std::nullopt, 100)),
              std::nullopt);
    ASSERT_TRUE(log.wait_for(
        [](const Events& e) { return output_of(e, "flood").find("pid ") != std::string::npos; }));
    const auto pid = testing::number_after(output_of(log.events(), "flood"), "pid ");
    ASSERT_TRUE(pid);
    // The flood begins once its pid, which its lines would carry out of sight, has been read.
    EXPECT_EQ(failure_of(manager.write("flood", bytes_of("\r"))), std::nullopt);
    ASSERT_TRUE(log.wait_for([](const Events& e) { return output_of(e, "flood").size() > (64 << 10); }));
    const long long none = printed_with(manager, *pid, Keys::none);
    const long long elsewhere = printed_with(manager, *pid, Keys::elsewhere);
    const long long typed = printed_with(manager, *pid, Keys::into_the_terminal);
    const long long after = printed_with(manager, *pid, Keys::none);
    ASSERT_GT(none, 0);
    ASSERT_GT(after, 0) << "the flood was not read again once the keys stopped";
    const long long unhindered = std::min(none, after);
    if (elsewhere * 4 < unhindered && typed * 2 > unhindered) break;
    ASSERT_LT(attempt, 5) << "printed with no keys " << none << " and " << after
                          << " bytes, with keys elsewhere " << elsewhere << ", with keys typed into it "
                          << typed;
  }
}

TEST(TerminalLeaks, SessionsLeaveNoThreadsDescriptorsOrProcessesBehind) {
  {
    // Whatever the libraries set up on first use is not a leak of the sessions'.
    EventLog log;
    TerminalManager manager;
    ASSERT_EQ(failure_of(manager.start_session(log.sink(), "warm", python_command("pass"), std::nullopt,
                                               std::nullopt, std::nullopt)),
              std::nullopt);
    ASSERT_TRUE(log.wait_for_exit("warm"));
  }
  const std::size_t threads = testing::thread_count();
  const std::size_t descriptors = testing::open_descriptor_count();
  EventLog log;
  {
    TerminalManager manager;
    for (int i = 0; i < 6; ++i) {
      const std::string id = "s" + std::to_string(i);
      ASSERT_EQ(
          failure_of(manager.start_session(log.sink(), id, python_command("import time; time.sleep(60)"),
                                           std::nullopt, std::nullopt, std::nullopt)),
          std::nullopt);
      if (i % 2 == 0) {
        EXPECT_EQ(failure_of(manager.kill(id)), std::nullopt);
      }
    }
    ASSERT_TRUE(log.wait_for([](const Events& e) {
      int exits = 0;
      for (const auto& [name, payload] : e) exits += name == "terminal-exit";
      return exits == 3;
    }));
    // The rest are ended by the manager's own end.
  }
  // A leak leaves more threads than before; a library's idle worker may have ended meanwhile.
  EXPECT_TRUE(testing::eventually([&] { return testing::thread_count() <= threads; }))
      << testing::thread_count() << " threads, " << threads << " before";
  EXPECT_EQ(testing::open_descriptor_count(), descriptors);
}

TEST(TerminalLeaks, TheManagersEndStopsEventsToItsSinks) {
  EventLog log;
  {
    TerminalManager manager;
    ASSERT_EQ(
        failure_of(manager.start_session(log.sink(), "late", python_command("import time; time.sleep(60)"),
                                         std::nullopt, std::nullopt, std::nullopt)),
        std::nullopt);
  }
  // Its exit was reported before the manager was gone, and nothing comes after.
  const std::size_t count = log.events().size();
  EXPECT_EQ(testing::exits_of(log.events(), "late").size(), 1u);
  // Nothing is left that would send: the pause gives a thread that outlived the manager's end (the
  // fault this looks for) the time to show itself.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.events().size(), count);
}

}  // namespace
}  // namespace tavelorn::terminal
