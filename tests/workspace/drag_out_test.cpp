// Drag-out preparation: export paths that stay inside their folder, the tree that is written,
// and drag folders that nobody else can plant or redirect.

#include "workspace/drag_out.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/dispatch_harness.hpp"
#include "workspace/fixture.hpp"
#include "workspace/remove_tree.hpp"

namespace tavelorn::workspace {
namespace {

namespace fs = std::filesystem;
using host::Json;
using testing::entry_exists;
using testing::read_bytes_of;
using testing::tree_of;
using Entries = std::vector<WorkspaceExportEntry>;
using Names = std::vector<std::string>;

// A fixed time makes the drag folder's name predictable: its second half is 1700000000123456789.
constexpr timespec kNow{1'700'000'000, 123'456'789};

// Prepares drags below a scratch base with a clock that the test chooses, so each expected path
// can be worked out beforehand.
class DragOut : public ::testing::Test {
 protected:
  DragOut() {
    base_ = scratch_.base / "drag";
    fs::create_directory(base_);
    ::chmod(base_.c_str(), 0700);
  }
  // The base callback captures this fixture, so the settings must not outlive it. The time is
  // captured by value.
  DragSettings settings(timespec now = kNow) const {
    DragSettings out;
    out.drag_base = [this] { return common::TempPath{base_.string(), {}}; };
    out.clock = [now] { return now; };
    return out;
  }
  // Rebuilds the expected name, process id, "-", nanoseconds since the epoch. The seconds are
  // widened to 64 bits before they are multiplied. The time must not be negative, or the
  // conversion to unsigned would wrap.
  fs::path drag_folder(timespec now = kNow) const {
    const auto nanos =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
    return base_ / (std::to_string(::getpid()) + "-" + std::to_string(nanos));
  }
  // Folds both outcomes into one string, so a test can compare either with a single EXPECT_EQ. Two
  // calls with the same time aim at the same folder and the second one fails, which is why tests
  // pass a new time for each further call.
  std::string prepare(const Entries& entries, timespec now = kNow) {
    auto result = prepare_workspace_drag(entries, settings(now));
    return result ? result.value() : "error: " + result.error();
  }

  testing::ScratchFolder scratch_;
  fs::path base_;
};

// The rules are close to those for joining workspace paths but stricter at the start: "./x" and
// "." are refused here, while "." further on, as in "a/./b", is dropped. "..." is an ordinary
// name.
TEST(ExportPaths, OnlyPlainNamesStayInsideTheDragFolder) {
  struct Case {
    std::string relative;
    std::variant<Names, std::string> expected;  // the names, or the message
  };
  const std::string leaves("export path leaves its temporary folder");
  const std::string absolute("export path must be relative");
  const std::vector<Case> cases = {
      {"a", Names{"a"}},
      {"a//b/", Names{"a", "b"}},
      {"a/./b", Names{"a", "b"}},
      {"a\\b\\c.py", Names{"a", "b", "c.py"}},
      {"a/.", Names{"a"}},
      {"...", Names{"..."}},
      {".hidden/x", Names{".hidden", "x"}},
      {"../x", leaves},
      {"/x", leaves},
      {"\\x", leaves},
      {"./x", leaves},
      {".", leaves},
      {"a/../b", leaves},
      {"a/..", leaves},
      {"C:x", leaves},
      {"C:\\x", absolute},
      {"c:/x", absolute},
      {"\\\\server\\share\\x", absolute},
      {"//server/share/x", absolute},
      {"\\\\?\\C:\\x", absolute},
      {std::string("a\0b", 3), leaves},
      {"", std::string("export path is empty")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    auto names = export_path_names(c.relative);
    if (std::holds_alternative<Names>(c.expected)) {
      ASSERT_TRUE(names) << names.error();
      EXPECT_EQ(names.value(), std::get<Names>(c.expected));
    } else {
      // The word "accepted" stands in for a missing error, so a path that wrongly passes shows up
      // as a readable mismatch and error() is not called on a success.
      EXPECT_EQ(names ? std::string("accepted") : names.error(), std::get<std::string>(c.expected));
    }
  }
}

// Parent folders appear without entries of their own, such as "win" for "proj\win\crlf.txt". Kinds
// are matched exactly, so "link" and "Folder" write nothing and raise no error. Line endings are
// kept byte for byte.
TEST_F(DragOut, TheTreeIsWrittenAndTheTopItemAnswered) {
  const std::string answer = prepare({{"proj", "folder", std::nullopt},
                                      {"proj/src", "folder", std::nullopt},
                                      {"proj/src/main.py", "file", "print(1)\nprint(2)\n"},
                                      {"proj/a//b/", "folder", std::nullopt},
                                      {"proj\\win\\crlf.txt", "file", "one\r\ntwo\n"},
                                      {"proj/link", "link", "ignored"},
                                      {"proj/Folder", "Folder", std::nullopt}});
  EXPECT_EQ(answer, (drag_folder() / "proj").string());
  // In this listing a folder ends in "/" and a file is followed by "=" and its content.
  EXPECT_EQ(tree_of(drag_folder()),
            (std::vector<std::string>{"proj/", "proj/a/", "proj/a/b/", "proj/src/",
                                      "proj/src/main.py=print(1)\nprint(2)\n", "proj/win/",
                                      "proj/win/crlf.txt=one\r\ntwo\n"}));
  EXPECT_EQ(testing::mode_of(drag_folder()), 0700u);

  // A lone file entry makes its folder; the top item is the first component all the same.
  const timespec later{kNow.tv_sec + 1, 5};
  // A file entry without content is written as an empty file, hence nothing after the "=" below.
  // The later time ends in 5 nanoseconds, so the folder's number is 1700000001000000005: the parts
  // are added, not joined as text.
  EXPECT_EQ(prepare({{"notes/list.txt", "file", std::nullopt}}, later),
            (drag_folder(later) / "notes").string());
  EXPECT_EQ(tree_of(drag_folder(later)), (std::vector<std::string>{"notes/", "notes/list.txt="}));
}

TEST_F(DragOut, LaterEntriesReplaceFilesButNotFolders) {
  EXPECT_EQ(prepare({{"p/a.txt", "file", "first"}, {"p/a.txt", "file", "second"}}),
            (drag_folder() / "p").string());
  EXPECT_EQ(read_bytes_of(drag_folder() / "p" / "a.txt"), "second");

  const timespec later{kNow.tv_sec + 1, 0};
  // Opening "p/d" for writing fails with EISDIR because the first entry already made it a folder.
  // An entry is not allowed to turn a folder into a file.
  EXPECT_EQ(prepare({{"p/d", "folder", std::nullopt}, {"p/d", "file", "x"}}, later),
            "error: cannot prepare file download: Is a directory (os error 21)");
  const timespec third{kNow.tv_sec + 2, 0};
  // The opposite clash: "p/f" is a file by now, so making a folder below it fails with ENOTDIR.
  EXPECT_EQ(prepare({{"p/f", "file", "x"}, {"p/f/g", "folder", std::nullopt}}, third),
            "error: cannot prepare folder download: Not a directory (os error 20)");
}

TEST_F(DragOut, RefusalsHappenBeforeOrAfterTheFolderIsMadeAsTheirStepSays) {
  // An empty list and an empty first name are both caught before anything is created, which the
  // check for an empty base confirms.
  EXPECT_EQ(prepare({}), "error: nothing was selected for download");
  EXPECT_EQ(prepare({{"", "file", "x"}}), "error: download has no name");
  EXPECT_TRUE(fs::is_empty(base_));

  // Escapes leave the drag folder behind with what was written before them, and nothing else.
  const auto outside_before = scratch_.snapshot();
  // Each round moves the clock on by one second, from +1 to +5, to get a drag folder of its own.
  // Without this the second round would stop at "File exists" before reaching the path under test.
  int second = 0;
  for (const char* relative : {"../x", "/x", "./x", "p/../../x", "C:x"}) {
    SCOPED_TRACE(relative);
    const timespec now{kNow.tv_sec + ++second, 0};
    EXPECT_EQ(prepare({{"p/ok.txt", "file", "ok"}, {relative, "file", "escaped"}}, now),
              "error: " + std::string("export path leaves its temporary folder"));
    // Entries are handled in order and nothing is rolled back, so the good file written before the
    // refused entry is still there.
    EXPECT_EQ(tree_of(drag_folder(now)), (std::vector<std::string>{"p/", "p/ok.txt=ok"}));
  }
  const timespec now{kNow.tv_sec + 100, 0};
  EXPECT_EQ(prepare({{"p", "folder", std::nullopt}, {"C:\\x", "file", "x"}}, now),
            "error: " + std::string("export path must be relative"));
  // An empty name in a later entry gets the export path message. Only in the first entry does it
  // mean that the download has no name.
  EXPECT_EQ(prepare({{"p", "folder", std::nullopt}, {"", "file", "x"}}, {kNow.tv_sec + 101, 0}),
            "error: " + std::string("export path is empty"));
  EXPECT_TRUE(fs::exists(drag_folder({kNow.tv_sec + 101, 0}) / "p"));
  // The first entry is checked like any other.
  EXPECT_EQ(prepare({{"../x", "folder", std::nullopt}}, {kNow.tv_sec + 102, 0}),
            "error: " + std::string("export path leaves its temporary folder"));
  // Everything under "drag" is passed over, because the calls above create folders there on
  // purpose. Any other entry must have been there before the first refused path.
  for (const auto& entry : scratch_.snapshot()) {
    if (!entry.starts_with("drag")) {
      EXPECT_NE(std::find(outside_before.begin(), outside_before.end(), entry), outside_before.end())
          << entry;
    }
  }
  EXPECT_FALSE(entry_exists(scratch_.base / "x"));
}

TEST_F(DragOut, TheClockAndAnExistingFolderAreFailuresNotReuse) {
  // One nanosecond before the epoch. The time is refused before the folder is made, so the base
  // stays empty.
  EXPECT_EQ(prepare({{"p", "folder", std::nullopt}}, {-1, 999'999'999}),
            "error: cannot prepare download: second time provided was later than self");
  EXPECT_TRUE(fs::is_empty(base_));

  // The epoch itself is fine.
  EXPECT_EQ(prepare({{"p", "folder", std::nullopt}}, {0, 0}),
            (base_ / (std::to_string(::getpid()) + "-0") / "p").string());

  // A folder of the same name (a clock set back) is never written into.
  EXPECT_EQ(prepare({{"p/a.txt", "file", "first"}}), (drag_folder() / "p").string());
  // The same fixed time gives the same folder name. Creation must fail with EEXIST and not accept
  // the folder found there, and the first file must keep its content.
  EXPECT_EQ(prepare({{"p/a.txt", "file", "second"}}),
            "error: cannot prepare download folder: File exists (os error 17)");
  EXPECT_EQ(read_bytes_of(drag_folder() / "p" / "a.txt"), "first");
}

// The real private base, in a runtime folder of the test's own.
class DragOutPrivateBase : public ::testing::Test {
 protected:
  // Points the per-user runtime folder at the scratch area. The variable belongs to the whole
  // process, so it has to be put back after each test.
  void SetUp() override {
    runtime_ = scratch_.base / "runtime";
    fs::create_directory(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    if (previous != nullptr) previous_ = previous;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was unset before is removed again and not left as an empty string, which
    // programs can tell apart.
    if (previous_) {
      ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  // Passes no settings, so the default base and the real clock are used. The folder's number is
  // unknown here, and tests can only check what surrounds it.
  std::string prepare() {
    auto result = prepare_workspace_drag({{"p/a.txt", "file", "content"}});
    return result ? result.value() : "error: " + result.error();
  }
  fs::path drag_base() const { return runtime_ / "tavelorn" / "tavelorn-workspace-drag"; }

  testing::ScratchFolder scratch_;
  fs::path runtime_;
  std::optional<std::string> previous_;
};

TEST_F(DragOutPrivateBase, TheDragFolderIsMadePrivateInThePerUserBase) {
  const std::string answer = prepare();
  // rfind with position 0 matches only at the start, which makes this a prefix test. It is an
  // ASSERT because the lines below use the answer as a path.
  ASSERT_EQ(answer.rfind(drag_base().string() + "/" + std::to_string(::getpid()) + "-", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with("/p"));
  EXPECT_EQ(read_bytes_of(fs::path(answer) / "a.txt"), "content");
  EXPECT_EQ(testing::mode_of(runtime_ / "tavelorn"), 0700u);
  EXPECT_EQ(testing::mode_of(drag_base()), 0700u);
  // The answer names the top item "p", so its parent is the drag folder itself.
  EXPECT_EQ(testing::mode_of(fs::path(answer).parent_path()), 0700u);
}

TEST_F(DragOutPrivateBase, APlantedOrRedirectedFolderIsNeverUsed) {
  const fs::path elsewhere = scratch_.base / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory(runtime_ / "tavelorn");
  ::chmod((runtime_ / "tavelorn").c_str(), 0700);

  // A link in place of the drag folder.
  fs::create_symlink(elsewhere, drag_base());
  // The parent folder is real and has mode 0700, so the link alone causes the refusal. The empty
  // target shows that nothing was written through it.
  EXPECT_EQ(prepare(), "error: cannot prepare download folder: the temporary folder " + drag_base().string() +
                           " is not a private folder of this user");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // This removes the link and not the folder it points to.
  fs::remove(drag_base());

  // A folder that others may enter.
  fs::create_directory(drag_base());
  ::chmod(drag_base().c_str(), 0777);
  // Mode 0777 is set with chmod because the umask would trim the mode given at creation. The
  // folder is refused as it stands and nothing is put into it.
  EXPECT_EQ(prepare(), "error: cannot prepare download folder: the temporary folder " + drag_base().string() +
                           " is not a private folder of this user");
  EXPECT_TRUE(fs::is_empty(drag_base()));

  // A folder of another user.
  ::chmod(drag_base().c_str(), 0700);
  // Only root can give a folder away, here to user 65534. For other users the call names the
  // current owner and changes nothing, so the check below runs only as root. A group of -1 leaves
  // the group as it is.
  ASSERT_EQ(::chown(drag_base().c_str(), ::geteuid() == 0 ? 65534 : ::geteuid(), static_cast<gid_t>(-1)), 0);
  if (::geteuid() == 0) {
    EXPECT_EQ(prepare(), "error: cannot prepare download folder: the temporary folder " +
                             drag_base().string() + " is not a private folder of this user");
    EXPECT_TRUE(fs::is_empty(drag_base()));
  }
}

// An entry may be an object with named fields or an array in the order relative, kind, content.
// The content may be left out, as for the folder here, but the kind may not.
TEST(DragOutCommand, EntriesArriveAsObjectsOrArraysAndTheAnswerIsAPath) {
  testing::DispatchHarness harness;
  auto result =
      harness.call("prepare_workspace_drag",
                   Json{{"entries", Json::array({Json{{"relative", "proj"}, {"kind", "folder"}},
                                                 Json::array({"proj/main.py", "file", "print(1)\n"})})}});
  ASSERT_TRUE(result.value) << result.error.value_or("");
  ASSERT_TRUE(result.value->is_string());
  const fs::path top = result.value->get<std::string>();
  EXPECT_EQ(top.filename(), "proj");
  EXPECT_EQ(read_bytes_of(top / "main.py"), "print(1)\n");
  // The command is called without test settings, so the test removes the drag folder itself, one
  // level above the returned path.
  common::remove_tree(top.parent_path().string());

  result = harness.call("prepare_workspace_drag", Json{{"entries", Json::array({Json{{"relative", "p"}}})}});
  EXPECT_EQ(result.error.value_or(""),
            "invalid args `entries` for command `prepare_workspace_drag`: missing field `kind`");
  // An empty list is a well-formed argument. The refusal comes from the preparation step, so it
  // lacks the "invalid args" prefix of the case before.
  result = harness.call("prepare_workspace_drag", Json{{"entries", Json::array()}});
  EXPECT_EQ(result.error.value_or(""), "nothing was selected for download");
}

}  // namespace
}  // namespace tavelorn::workspace
