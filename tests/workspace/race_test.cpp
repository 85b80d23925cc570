// The file commands while another program swaps a folder on their path for a link to a folder
// outside the assigned folder, again and again: nothing outside is ever read, created, changed or
// removed, and no call answers success for an outside entry.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "workspace/file_commands.hpp"
#include "workspace/fixture.hpp"
#include "workspace/import.hpp"
#include "workspace/listing.hpp"
#include "workspace/preview.hpp"

namespace tavelorn::workspace {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes_of;
using testing::write_bytes;

const std::string kInside = "inside";
const std::string kOutside = "OUTSIDE";

// How long each command runs against the swaps (TAVELORN_RACE_SECONDS shortens it by hand).
std::chrono::milliseconds race_time() {
  if (const char* seconds = std::getenv("TAVELORN_RACE_SECONDS"))
    return std::chrono::seconds(std::atoi(seconds));
  return std::chrono::seconds(10);
}

// A child process that exchanges `a` (a real folder) and `a.link` (a link to the outside folder)
// atomically, as fast as it can, until it is stopped; the folder ends up at `a` again.
class Swapper {
 public:
  explicit Swapper(const fs::path& root) : root_(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // A short pause between exchanges keeps the swaps frequent without taking a whole core.
      const timespec pause{0, 20'000};
      while (true) {
        ::renameat2(root_, "a", root_, "a.link", RENAME_EXCHANGE);
        ::nanosleep(&pause, nullptr);
      }
    }
  }
  ~Swapper() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    struct stat attributes;
    if (::fstatat(root_, "a", &attributes, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(attributes.st_mode)) {
      ::renameat2(root_, "a", root_, "a.link", RENAME_EXCHANGE);
    }
    ::close(root_);
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

 private:
  int root_;
  pid_t pid_ = -1;
};

// The assigned folder with a/b/x.txt, a/b/t/f and a/b/only-inside.py, the outside folder with the
// same names (and only-outside.py) holding "OUTSIDE", and a.link pointing at the outside folder.
class Race {
 public:
  Race() {
    fs::create_directories(outside() / "b" / "t");
    write_bytes(outside() / "b" / "x.txt", kOutside);
    write_bytes(outside() / "b" / "t" / "f", kOutside);
    write_bytes(outside() / "b" / "only-outside.py", kOutside);
    fs::create_directories(root() / "a");
    fs::create_directory_symlink(outside(), root() / "a.link");
    write_bytes(root() / "y.txt", kInside);
    write_bytes(scratch_.base / "dropped.txt", kInside);
    real_a_ = ::open((root() / "a").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    restore();
  }
  ~Race() { ::close(real_a_); }

  std::string root_text() const { return root().string(); }
  const fs::path& root() const { return scratch_.root; }
  const fs::path& outside() const { return scratch_.outside; }
  std::string dropped() const { return (scratch_.base / "dropped.txt").string(); }

  // The real folder a/b, wherever the swaps have put `a` meanwhile.
  int open_b() const { return ::openat(real_a_, "b", O_PATH | O_DIRECTORY | O_CLOEXEC); }

  // Puts back what the commands took away inside, through the real folder (never through `a`).
  void restore() const {
    ::mkdirat(real_a_, "b", 0755);
    const int b = open_b();
    const int x = ::openat(b, "x.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    [[maybe_unused]] const auto written = ::write(x, kInside.data(), kInside.size());
    ::close(x);
    ::mkdirat(b, "t", 0755);
    const int t = ::openat(b, "t", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(::openat(t, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ::close(t);
    ::close(::openat(b, "only-inside.py", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ::close(b);
  }

  // Removes the entry `name` of a/b (a file, or an empty folder) through the real folder.
  void remove_in_b(const char* name, bool folder = false) const {
    const int b = open_b();
    ::unlinkat(b, name, folder ? AT_REMOVEDIR : 0);
    ::close(b);
  }

 private:
  testing::ScratchFolder scratch_;
  int real_a_ = -1;
};

// What one call did: it succeeded, it was refused, or it did something it must never do.
struct Outcome {
  bool ok = false;
  std::string violation;
};

template <class T>
Outcome status_of(const common::Result<T>& status) {
  return Outcome{status.ok(), ""};
}

struct RaceCase {
  const char* name;
  std::function<Outcome(const Race&)> attempt;
  bool refusals_expected = true;  // a call through the swapped link is refused
};

const RaceCase kCases[] = {
    {"read_local_file",
     [](const Race& race) {
       auto text = read_local_file(race.root_text(), "a/b/x.txt");
       if (text && text.value() != kInside) return Outcome{true, "read " + text.value()};
       return Outcome{text.ok(), ""};
     }},
    {"read_local_file_preview",
     [](const Race& race) {
       auto bytes = read_local_file_preview(race.root_text(), "a/b/x.txt");
       if (bytes && std::string(bytes->begin(), bytes->end()) != kInside) {
         return Outcome{true, "previewed " + std::string(bytes->begin(), bytes->end())};
       }
       return Outcome{bytes.ok(), ""};
     }},
    {"write_local_file",
     [](const Race& race) { return status_of(write_local_file(race.root_text(), "a/b/x.txt", "written")); }},
    {"write_local_file_new",
     [](const Race& race) {
       const Outcome outcome = status_of(write_local_file(race.root_text(), "a/b/new.txt", "written"));
       race.remove_in_b("new.txt");
       return outcome;
     }},
    {"create_local_file",
     [](const Race& race) {
       const Outcome outcome = status_of(create_local_file({race.root_text(), "a/b/new.txt", "created"}));
       race.remove_in_b("new.txt");
       return outcome;
     }},
    {"create_local_dir",
     [](const Race& race) {
       const Outcome outcome = status_of(create_local_dir(race.root_text(), "a/b/c/d"));
       const int b = race.open_b();
       const int c = ::openat(b, "c", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
       ::unlinkat(c, "d", AT_REMOVEDIR);
       ::close(c);
       ::unlinkat(b, "c", AT_REMOVEDIR);
       ::close(b);
       return outcome;
     }},
    {"delete_local_entry_file",
     [](const Race& race) {
       const Outcome outcome = status_of(delete_local_entry({race.root_text(), "a/b/x.txt"}));
       race.restore();
       return outcome;
     }},
    {"delete_local_entry_folder",
     [](const Race& race) {
       const Outcome outcome = status_of(delete_local_entry({race.root_text(), "a/b/t"}));
       race.restore();
       return outcome;
     }},
    {"copy_local_file_from",
     [](const Race& race) {
       Outcome outcome = status_of(copy_local_file({race.root_text(), "a/b/x.txt", "copy.txt"}));
       if (outcome.ok && read_bytes_of(race.root() / "copy.txt") != kInside) {
         outcome.violation = "copied " + read_bytes_of(race.root() / "copy.txt");
       }
       fs::remove(race.root() / "copy.txt");
       return outcome;
     }},
    {"copy_local_file_into",
     [](const Race& race) {
       const Outcome outcome = status_of(copy_local_file({race.root_text(), "y.txt", "a/b/copied.txt"}));
       race.remove_in_b("copied.txt");
       return outcome;
     }},
    {"rename_local_entry_from",
     [](const Race& race) {
       Outcome outcome = status_of(rename_local_entry({race.root_text(), "a/b/x.txt", "moved.txt"}));
       if (outcome.ok && read_bytes_of(race.root() / "moved.txt") != kInside) {
         outcome.violation = "moved " + read_bytes_of(race.root() / "moved.txt");
       }
       fs::remove(race.root() / "moved.txt");
       race.restore();
       return outcome;
     }},
    {"rename_local_entry_into",
     [](const Race& race) {
       const Outcome outcome = status_of(rename_local_entry({race.root_text(), "y.txt", "a/b/y.txt"}));
       {
         const int b = race.open_b();
         const int root = ::open(race.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
         ::renameat(b, "y.txt", root, "y.txt");
         ::close(root);
         ::close(b);
       }
       return outcome;
     }},
    {"import_external_entries",
     [](const Race& race) {
       const Outcome outcome =
           status_of(import_external_entries({race.root_text(), "a/b", {race.dropped()}}));
       race.remove_in_b("dropped.txt");
       return outcome;
     }},
    {"list_local_code_files",
     [](const Race& race) {
       auto entries = list_local_code_files(race.root_text());
       if (entries) {
         for (const LocalEntry& entry : entries.value()) {
           if (entry.relative.find("only-outside") != std::string::npos)
             return Outcome{true, "listed " + entry.relative};
         }
       }
       return Outcome{entries.ok(), ""};
     },
     false},
};

void PrintTo(const RaceCase& race_case, std::ostream* out) {
  *out << race_case.name;
}

class ConfinementUnderSwaps : public ::testing::TestWithParam<RaceCase> {};

TEST_P(ConfinementUnderSwaps, NothingOutsideIsReadCreatedChangedOrRemoved) {
  Race race;
  const auto outside_before = testing::tree_of(race.outside());
  std::vector<std::string> violations;
  int successes = 0;
  int refusals = 0;
  {
    Swapper swapper(race.root());
    const auto until = std::chrono::steady_clock::now() + race_time();
    while (std::chrono::steady_clock::now() < until) {
      const Outcome outcome = GetParam().attempt(race);
      if (!outcome.violation.empty() && violations.size() < 10) violations.push_back(outcome.violation);
      ++(outcome.ok ? successes : refusals);
    }
  }
  EXPECT_EQ(violations, std::vector<std::string>{});
  EXPECT_EQ(testing::tree_of(race.outside()), outside_before);
  // Both sides of the race were met: calls while the folder was in place, and calls through the link.
  EXPECT_GT(successes, 0);
  if (GetParam().refusals_expected) {
    EXPECT_GT(refusals, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(FileCommands, ConfinementUnderSwaps, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavelorn::workspace
