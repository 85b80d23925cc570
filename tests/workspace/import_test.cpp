// Drop-in import: numbered copy names, folder trees with their skipping rules, drops into
// themselves, and the count the page receives.

#include "workspace/import.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/dispatch_harness.hpp"
#include "workspace/fixture.hpp"

namespace tavelorn::workspace {
namespace {

namespace fs = std::filesystem;
using host::Json;
using testing::entry_exists;
using testing::read_bytes_of;
using testing::tree_of;
using testing::write_bytes;

// Runs real imports on files in a scratch folder and checks the disk afterwards. Cases usually
// place sources in the scratch area's outside folder and send them through drop(), which calls the
// command by name and folds a count or an error into one Json value, so a single equality check
// covers both outcomes. The copy numbering rule is also tested directly, without touching the
// disk.
const std::string kNoSuchEntry = "No such file or directory (os error 2)";

// GoogleTest builds a new fixture for each test, so counts and copy numbers never depend on what
// another test imported.
class Import : public ::testing::Test {
 protected:
  // The count as the page receives it, or "error: ...".
  Json drop(std::vector<fs::path> sources, std::optional<std::string> destination = std::nullopt,
            std::optional<std::string> root = std::nullopt) {
    Json paths = Json::array();
    for (const fs::path& source : sources) paths.push_back(source.string());
    // Without a destination the field is sent as null, not left out. An empty string stays an
    // empty string, which a later test expects to mean the root.
    Json request{{"root", root.value_or(scratch_.root.string())},
                 {"destinationRelative", destination ? Json(*destination) : Json(nullptr)},
                 {"sources", paths}};
    const auto result = harness_.call("import_external_entries", Json{{"request", request}});
    if (result.error) return Json("error: " + *result.error);
    return result.value.value_or(Json("no value"));
  }

  fs::path dropped() const { return scratch_.outside; }
  testing::ScratchFolder scratch_;
  testing::DispatchHarness harness_;
};

TEST(CopyNames, StemAndExtensionSplitAtTheLastDot) {
  // A leading dot starts no extension, so .env is numbered at its end, while .config.json splits
  // at its second dot. A trailing dot is kept last, as an empty extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes.txt", "notes_copy(1).txt"}, {"archive.tar.gz", "archive.tar_copy(1).gz"},
      {"Makefile", "Makefile_copy(1)"},   {".env", ".env_copy(1)"},
      {"report.", "report_copy(1)."},     {".config.json", ".config_copy(1).json"},
  };
  for (const auto& [name, copy] : cases) EXPECT_EQ(numbered_copy_name(name, 1), copy) << name;
  EXPECT_EQ(numbered_copy_name("notes.txt", 12), "notes_copy(12).txt");
}

TEST_F(Import, ATakenFileNameGetsTheNextFreeCopyNumber) {
  for (const char* name : {"notes.txt", "archive.tar.gz", ".env", "Makefile"}) {
    write_bytes(dropped() / name, std::string("new ") + name);
    write_bytes(scratch_.root / name, "old");
  }
  write_bytes(scratch_.root / "notes_copy(1).txt", "older");
  // A link whose target is missing still takes its name: nothing is written through it.
  fs::create_symlink(scratch_.outside / "nowhere", scratch_.root / "archive.tar_copy(1).gz");

  EXPECT_EQ(drop({dropped() / "notes.txt"}), Json(1));
  // The count covers the whole call, but each name is numbered on its own: archive.tar.gz moves on
  // to 2 because of the link, the other two get 1.
  EXPECT_EQ(drop({dropped() / "archive.tar.gz", dropped() / ".env", dropped() / "Makefile"}), Json(3));
  EXPECT_EQ(read_bytes_of(scratch_.root / "notes_copy(2).txt"), "new notes.txt");
  EXPECT_EQ(read_bytes_of(scratch_.root / "archive.tar_copy(2).gz"), "new archive.tar.gz");
  EXPECT_EQ(read_bytes_of(scratch_.root / ".env_copy(1)"), "new .env");
  EXPECT_EQ(read_bytes_of(scratch_.root / "Makefile_copy(1)"), "new Makefile");
  EXPECT_FALSE(entry_exists(scratch_.outside / "nowhere"));
  EXPECT_EQ(read_bytes_of(scratch_.root / "notes.txt"), "old");
  EXPECT_EQ(read_bytes_of(scratch_.root / "notes_copy(1).txt"), "older");

  // A file dragged back onto its own folder is copied beside itself.
  EXPECT_EQ(drop({scratch_.root / "notes.txt"}), Json(1));
  // Copies 1 and 2 exist by now, so this is number 3, holding the root file's own bytes.
  EXPECT_EQ(read_bytes_of(scratch_.root / "notes_copy(3).txt"), "old");
}

TEST_F(Import, AFolderIsCopiedWithoutLinksIgnoredFoldersOrSpecialFiles) {
  const fs::path proj = dropped() / "proj";
  fs::create_directories(proj / "data");
  fs::create_directories(proj / "__pycache__");
  fs::create_directories(proj / ".git" / "objects");
  // Differs from the ignored node_modules only in case and is still copied, so the match must stay
  // case-sensitive.
  fs::create_directories(proj / "Node_Modules");
  write_bytes(proj / "a.py", "print(1)\n");
  write_bytes(proj / "b.txt", "notes");
  write_bytes(proj / ".gitignore", "*.pyc");
  write_bytes(proj / "__pycache__" / "a.pyc", "x");
  write_bytes(proj / ".git" / "HEAD", "ref");
  // Opening a pipe for reading normally blocks until a writer appears, so a copy that tried to
  // read this one would hang.
  ASSERT_EQ(::mkfifo((proj / "pipe").c_str(), 0600), 0);
  fs::create_symlink(scratch_.outside / "secret", proj / "link-to-file");
  // Points at a folder above the import root, so following it would walk into the copy being made.
  fs::create_symlink(scratch_.base, proj / "link-to-folder");
  write_bytes(scratch_.outside / "secret", "secret");
  ::chmod((proj / "a.py").c_str(), 0750);

  // proj, a.py, b.txt, .gitignore, data, Node_Modules
  EXPECT_EQ(drop({proj}), Json(6));
  EXPECT_EQ(tree_of(scratch_.root / "proj"),
            (std::vector<std::string>{".gitignore=*.pyc", "Node_Modules/", "a.py=print(1)\n", "b.txt=notes",
                                      "data/"}));
  EXPECT_EQ(testing::mode_of(scratch_.root / "proj" / "a.py"), 0750u);

  // A second drop of the same folder copies nothing.
  const auto before = scratch_.snapshot();
  // Unlike a file, a folder whose name is taken gets no copy number: the drop is refused.
  EXPECT_EQ(drop({proj}), Json("error: proj already exists"));
  EXPECT_EQ(scratch_.snapshot(), before);

  // A folder named like an ignored one is copied when it is the dropped item itself.
  fs::create_directories(dropped() / "node_modules" / ".cache");
  write_bytes(dropped() / "node_modules" / "x.js", "x");
  // The two are the folder and x.js. The .cache folder is still skipped, as the exemption covers
  // just the dropped item.
  EXPECT_EQ(drop({dropped() / "node_modules"}), Json(2));
  EXPECT_EQ(tree_of(scratch_.root / "node_modules"), (std::vector<std::string>{"x.js=x"}));
}

TEST_F(Import, ADroppedLinkStandsForItsTargetUnderTheTargetsName) {
  fs::create_directories(scratch_.evil / "lib");
  write_bytes(scratch_.evil / "lib" / "util.py", "u");
  fs::create_symlink(scratch_.evil / "lib", dropped() / "shortcut");
  EXPECT_EQ(drop({dropped() / "shortcut"}, "dest"), Json("error: drop destination is not a folder"));
  fs::create_directory(scratch_.root / "dest");
  // Links inside a dropped folder are skipped, but one dropped directly is resolved first, so the
  // copy is named lib, not shortcut. The count is lib plus util.py.
  EXPECT_EQ(drop({dropped() / "shortcut"}, "dest"), Json(2));
  EXPECT_EQ(tree_of(scratch_.root / "dest"), (std::vector<std::string>{"lib/", "lib/util.py=u"}));
}

TEST_F(Import, AFolderCannotBeDroppedIntoItselfButANameThatOnlyBeginsTheSameIsFine) {
  fs::create_directories(scratch_.root / "proj" / "inner");
  fs::create_directories(scratch_.root / "project");
  write_bytes(scratch_.root / "proj" / "a.py", "a");
  const auto before = scratch_.snapshot();
  // With no destination the target is the root, so this drops a folder onto itself, and the next
  // line drops one from further up.
  EXPECT_EQ(drop({scratch_.root}), Json("error: cannot drop a folder into itself"));
  EXPECT_EQ(drop({scratch_.base}), Json("error: cannot drop a folder into itself"));
  EXPECT_EQ(drop({scratch_.root / "proj"}, "proj"), Json("error: cannot drop a folder into itself"));
  EXPECT_EQ(drop({scratch_.root / "proj"}, "proj/inner"), Json("error: cannot drop a folder into itself"));
  EXPECT_EQ(scratch_.snapshot(), before);

  // "proj" is no ancestor of "project", though its name is a prefix of it.
  EXPECT_EQ(drop({scratch_.root / "proj"}, "project"), Json(3));
  EXPECT_EQ(tree_of(scratch_.root / "project"),
            (std::vector<std::string>{"proj/", "proj/a.py=a", "proj/inner/"}));
}

TEST_F(Import, TheDestinationMustBeAFolderInsideTheAssignedFolder) {
  write_bytes(dropped() / "a.py", "a");
  write_bytes(scratch_.root / "file.txt", "x");
  fs::create_symlink(scratch_.outside, scratch_.root / "out");
  // A missing last component is reported as no folder, while a missing parent fails the lookup
  // with the system's error. The out link lies inside the root but resolves outside it, so
  // comparing path text alone would let it through.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"file.txt", "error: drop destination is not a folder"},
      {"missing", "error: drop destination is not a folder"},
      {"missing/sub", "error: folder not found: " + kNoSuchEntry},
      {"../outside", "error: path leaves the assigned folder"},
      {"out", "error: path leaves the assigned folder"},
      {"/etc", "error: path leaves the assigned folder"},
  };
  for (const auto& [destination, message] : refused)
    EXPECT_EQ(drop({dropped() / "a.py"}, destination), Json(message));
  EXPECT_EQ(drop({dropped() / "a.py"}, ""), Json(1));
  EXPECT_EQ(read_bytes_of(scratch_.root / "a.py"), "a");
}

TEST_F(Import, FailuresStopWhereTheyHappenAndKeepWhatWasCopied) {
  // Nothing to do answers at once, even for a folder that does not exist.
  EXPECT_EQ(drop({}, std::nullopt, (scratch_.base / "gone").string()), Json(0));
  write_bytes(dropped() / "a.py", "a");
  EXPECT_EQ(drop({dropped() / "a.py"}, std::nullopt, (scratch_.base / "gone").string()),
            Json("error: workspace folder not found: " + kNoSuchEntry));

  // Sources are handled in order, so a.py is already in place when vanished.py fails. It is not
  // rolled back, and the reply is the error, without a count.
  EXPECT_EQ(drop({dropped() / "a.py", dropped() / "vanished.py"}),
            Json("error: dropped path not found: " + kNoSuchEntry));
  EXPECT_EQ(read_bytes_of(scratch_.root / "a.py"), "a");

  // Neither a file nor a folder: nothing counted.
  ASSERT_EQ(::mkfifo((dropped() / "pipe").c_str(), 0600), 0);
  // Inside a folder a pipe is passed over silently, but a drop that yields nothing at all is an
  // error, not 0.
  EXPECT_EQ(drop({dropped() / "pipe"}),
            Json("error: No supported .py or .java files or folders were dropped."));
  EXPECT_FALSE(entry_exists(scratch_.root / "pipe"));
  // The filesystem root is also above the destination, so this message shows the missing name is
  // noticed before the into-itself check.
  EXPECT_EQ(drop({fs::path("/")}), Json("error: dropped path has no name"));
}

TEST_F(Import, ADeepTreeIsCopiedWhole) {
  // Deeper than any recursion would comfortably go with path buffers, still within descriptors.
  fs::path folder = dropped() / "deep";
  fs::create_directory(folder);
  for (int level = 0; level < 200; ++level) {
    folder /= "d";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }
  write_bytes(folder / "bottom.py", "end");
  // 202 is deep itself, the 200 nested d folders and bottom.py.
  EXPECT_EQ(drop({dropped() / "deep"}), Json(202));
  fs::path copied = scratch_.root / "deep";
  for (int level = 0; level < 200; ++level) copied /= "d";
  EXPECT_EQ(read_bytes_of(copied / "bottom.py"), "end");
}

TEST_F(Import, ARequestThatCannotBeReadNamesItsField) {
  // Calls the harness directly because drop() turns every source into a string and could not send
  // the number 1.
  const auto result =
      harness_.call("import_external_entries",
                    Json{{"request", Json{{"root", scratch_.root.string()}, {"sources", Json::array({1})}}}});
  EXPECT_EQ(
      result.error.value_or(""),
      "invalid args `request` for command `import_external_entries`: invalid type: integer `1`, expected a "
      "string");
}

}  // namespace
}  // namespace tavelorn::workspace
