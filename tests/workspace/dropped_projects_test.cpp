// Reading dropped projects through the dispatcher: what is listed, in which order, how deep, and
// the messages for what cannot be read.

#include "workspace/dropped_projects.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/dispatch_harness.hpp"
#include "workspace/fixture.hpp"

namespace tavelorn::workspace {
namespace {

namespace fs = std::filesystem;
using host::Json;
using testing::write_bytes;

// Includes the "error: " prefix that the fixture's read puts before a failure, so it can be
// compared with read's result directly.
const std::string kNothing = "error: No supported .py or .java files or folders were dropped.";

class DroppedProjects : public ::testing::Test {
 protected:
  // Sends the sources through the command dispatcher and folds a failure into a JSON string. A
  // success is an array, so tests can tell the two apart by type.
  Json read(const std::vector<fs::path>& sources) {
    // Starting from an explicit array makes an empty list of sources arrive as [] and not as null.
    Json paths = Json::array();
    for (const fs::path& source : sources) paths.push_back(source.string());
    const auto result = harness_.call("read_external_project_entries", Json{{"sources", paths}});
    if (result.error) return Json("error: " + *result.error);
    return result.value.value_or(Json("no value"));
  }
  // Expects the array of a successful read. If it is given an error string, at() throws and the
  // test fails.
  static std::vector<std::string> relatives(const Json& list) {
    std::vector<std::string> out;
    for (const Json& entry : list) out.push_back(entry.at("relative").get<std::string>());
    return out;
  }
  // True when every folder comes before everything below it.
  static bool folders_first(const std::vector<std::string>& order) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        // For each entry the ones before it are searched for something below it: in {"a/x.py",
        // "a"} the second entry finds the first and the order is wrong. The added "/" keeps "a"
        // from matching "ab/x".
        if (order[j].starts_with(order[i] + "/")) return false;
      }
    }
    return true;
  }

  fs::path dropped() const { return scratch_.outside; }
  testing::ScratchFolder scratch_;
  testing::DispatchHarness harness_;
};

TEST_F(DroppedProjects, AFileIsOneEntryWithItsWholeText) {
  write_bytes(dropped() / "main.py", "\xEF\xBB\xBFprint('h\xC3\xA9')\r\n");
  const Json list = read({dropped() / "main.py"});
  // The whole dump is compared, so the order of the keys counts too. The byte order mark and the
  // CRLF stay in the content; dump writes the line ending as escapes and leaves the other bytes as
  // they are.
  EXPECT_EQ(list.dump(), R"([{"relative":"main.py","name":"main.py","kind":"file","language":"python",)"
                         "\"content\":\"\xEF\xBB\xBFprint('h\xC3\xA9')\\r\\n\"}]");
}

// Left out are the text file, ".idea", "__pycache__", both links and the FIFO. An empty folder is
// still listed.
TEST_F(DroppedProjects, AFolderListsItselfItsFoldersAndItsSourcesOnly) {
  const fs::path proj = dropped() / "proj";
  fs::create_directories(proj / "sub");
  fs::create_directories(proj / ".idea");
  fs::create_directories(proj / "__pycache__");
  fs::create_directories(proj / "empty");
  write_bytes(proj / "a.py", "a = 1\n");
  write_bytes(proj / "b.txt", "notes");
  write_bytes(proj / "sub" / "C.JAVA", "class C {}");
  write_bytes(proj / ".idea" / "x.py", "x");
  write_bytes(proj / "__pycache__" / "a.py", "cached");
  // Links are left out whether they lead to a folder or to a source, so nothing outside the
  // dropped folder is read through them.
  fs::create_symlink(scratch_.base / "root", proj / "link-folder");
  write_bytes(scratch_.base / "secret.py", "secret");
  fs::create_symlink(scratch_.base / "secret.py", proj / "link.py");
  // A FIFO named like a source is never opened (it would wait for a writer).
  ASSERT_EQ(::mkfifo((proj / "pipe.py").c_str(), 0600), 0);

  const Json list = read({proj});
  ASSERT_TRUE(list.is_array()) << list.dump();
  std::vector<std::string> order = relatives(list);
  // The order is checked before the list is sorted. Sorting is needed for the exact comparison
  // because directory iteration gives siblings in no fixed order.
  EXPECT_TRUE(folders_first(order));
  EXPECT_EQ(order.front(), "proj");
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order,
            (std::vector<std::string>{"proj", "proj/a.py", "proj/empty", "proj/sub", "proj/sub/C.JAVA"}));
  for (const Json& entry : list) {
    if (entry["relative"] == "proj/sub/C.JAVA") {
      EXPECT_EQ(entry.dump(),
                R"({"relative":"proj/sub/C.JAVA","name":"C.JAVA","kind":"file","language":"java",)"
                R"("content":"class C {}"})");
    }
    if (entry["relative"] == "proj/sub") {
      EXPECT_EQ(entry.dump(),
                R"({"relative":"proj/sub","name":"sub","kind":"folder","language":null,"content":null})");
    }
  }

  // Two dropped items: the first one's entries, then the second one's.
  fs::create_directories(dropped() / "zeta");
  write_bytes(dropped() / "zeta" / "z.py", "z");
  write_bytes(dropped() / "alone.java", "j");
  // A folder dropped on its own starts a new top level: "sub" is listed as "sub/C.JAVA", without
  // "proj". This list can be compared unsorted because each folder in it holds just one entry.
  const Json both = read({dropped() / "zeta", dropped() / "alone.java", proj / "sub"});
  EXPECT_EQ(relatives(both),
            (std::vector<std::string>{"zeta", "zeta/z.py", "alone.java", "sub", "sub/C.JAVA"}));
}

TEST_F(DroppedProjects, NothingCollectedIsAnError) {
  write_bytes(dropped() / "notes.txt", "x");
  fs::create_directories(dropped() / ".vscode");
  write_bytes(dropped() / ".vscode" / "settings.py", "x");
  fs::create_directories(dropped() / "empty");
  EXPECT_EQ(read({dropped() / "notes.txt"}), Json(kNothing));
  // A skipped folder name is skipped even when the folder itself is dropped, although it holds a
  // .py file.
  EXPECT_EQ(read({dropped() / ".vscode"}), Json(kNothing));
  EXPECT_EQ(read({}), Json(kNothing));
  // An empty folder counts as something collected, because the folder is an entry itself.
  EXPECT_EQ(relatives(read({dropped() / "empty"})), (std::vector<std::string>{"empty"}));
  EXPECT_EQ(read({dropped() / "missing"}),
            Json("error: dropped path not found: No such file or directory (os error 2)"));
  // The file system root has no last component that could serve as the name of an entry.
  EXPECT_EQ(read({fs::path("/")}), Json("error: dropped path has no name"));
}

TEST_F(DroppedProjects, ASourceThatIsNotUtf8FailsWithItsName) {
  fs::create_directories(dropped() / "proj" / "sub");
  write_bytes(dropped() / "proj" / "ok.py", "ok");
  write_bytes(dropped() / "proj" / "sub" / "legacy.py", "name = 'caf\xE9'\n");
  // E9 is "é" in Latin-1 but an incomplete sequence in UTF-8. The message gives only the file's
  // name, so it is the same for the nested and the direct drop.
  const std::string message = "error: cannot read legacy.py: stream did not contain valid UTF-8";
  // One unreadable source fails the whole read, and the valid "ok.py" is not returned on its own.
  EXPECT_EQ(read({dropped() / "proj"}), Json(message));
  EXPECT_EQ(read({dropped() / "proj" / "sub" / "legacy.py"}), Json(message));
  // A text file that is not a source is never read, so its encoding does not matter.
  fs::remove(dropped() / "proj" / "sub" / "legacy.py");
  write_bytes(dropped() / "proj" / "sub" / "legacy.txt", "caf\xE9");
  // The three entries are "proj", "proj/sub" and "proj/ok.py".
  EXPECT_EQ(read({dropped() / "proj"}).size(), 3u);
}

TEST_F(DroppedProjects, EntriesStopAtSevenComponents) {
  fs::path folder = dropped() / "a";
  std::vector<std::string> expected;
  std::string relative = "a";
  // Each round fills the current folder and then steps down. The seven rounds record "a" to
  // "a/b/c/d/e/f/g", each with its x.py, which makes 14 paths. The folder "h" is created after the
  // loop and never recorded.
  for (const char* name : {"b", "c", "d", "e", "f", "g", "h"}) {
    fs::create_directories(folder);
    write_bytes(folder / "x.py", "x");
    expected.push_back(relative);
    expected.push_back(relative + "/x.py");
    folder /= name;
    relative += std::string("/") + name;
  }
  fs::create_directories(folder);
  write_bytes(folder / "x.py", "x");
  // a/b/c/d/e/f/x.py has seven components and is listed; a/b/c/d/e/f/g is listed, its content not.
  expected.erase(expected.end() - 1);
  std::vector<std::string> order = relatives(read({dropped() / "a"}));
  EXPECT_TRUE(folders_first(order));
  std::sort(order.begin(), order.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(order, expected);
  // "x" sorts after "b", so the file at the top comes last and the deep paths come before it.
  EXPECT_EQ(order.back(), "a/x.py");
  EXPECT_NE(std::find(order.begin(), order.end(), "a/b/c/d/e/f/g"), order.end());
  EXPECT_EQ(std::find(order.begin(), order.end(), "a/b/c/d/e/f/g/x.py"), order.end());
}

TEST_F(DroppedProjects, AnUnreadableFolderFailsWithItsName) {
  fs::create_directories(dropped() / "proj" / "private");
  write_bytes(dropped() / "proj" / "a.py", "a");
  ::chmod((dropped() / "proj" / "private").c_str(), 0);
  // The tree is handed to the user who will read it, so the mode of 0 on "private" is the only
  // obstacle. It keeps out even the folder's owner.
  testing::give_to_unprivileged(scratch_.base);
  const std::string source = (dropped() / "proj").string();
  // Root ignores file modes, so the reading runs as an unprivileged user.
  const std::string text = testing::run_unprivileged([&] {
    // Calls the function directly and not through the dispatcher, so the message has no "error: "
    // prefix.
    auto result = read_external_project_entries({source});
    return result ? std::string("no error") : result.error();
  });
  EXPECT_EQ(text, "cannot read private: Permission denied (os error 13)");
}

TEST_F(DroppedProjects, SourcesMustBeAListOfTexts) {
  // A bare string is not taken as a list of one. It fails while the arguments are read, before any
  // path is looked at.
  const auto result = harness_.call("read_external_project_entries", Json{{"sources", "proj"}});
  EXPECT_EQ(
      result.error.value_or(""),
      "invalid args `sources` for command `read_external_project_entries`: invalid type: string \"proj\", "
      "expected a sequence");
}

}  // namespace
}  // namespace tavelorn::workspace
