// The file commands as the page calls them: through the dispatcher, by name, with JSON arguments.

#include <gtest/gtest.h>
#include <sys/file.h>

#include <set>

#include "support/dispatch_harness.hpp"
#include "workspace/file_commands.hpp"
#include "workspace/file_writes.hpp"
#include "workspace/fixture.hpp"
#include "workspace/fs_ops.hpp"
#include "workspace/listing.hpp"
#include "workspace/records.hpp"

namespace tavelorn::workspace {
namespace {

using host::Json;
using testing::entry_exists;
using testing::read_bytes_of;
using testing::write_bytes;
namespace fs = std::filesystem;

// The tail shared by every answer for an entry that does not exist (errno 2). The words before it
// tell the cases apart: "cannot read file: " when the last name is missing, "folder not found: "
// when the folder that should hold it is.
const std::string kNoSuchEntry = "No such file or directory (os error 2)";

// Googletest builds a new fixture for each TEST_F, so each test begins with its own scratch folder
// and harness and nothing carries over. The helpers below come in two shapes: read, write and
// create_dir put their fields at the top level of the arguments, while create_file, rename, copy
// and remove nest them under "request". A helper with the wrong shape would test argument reading
// instead of the command.
class FileCommands : public ::testing::Test {
 protected:
  // Calls a command with `root` set to the assigned folder; the reply value, or "error: ...".
  Json call(const std::string& name, Json args) {
    // The arguments are moved into the harness, so a test that needs them again must pass a copy,
    // which the by-value parameter makes for it.
    const auto result = harness_.call(name, std::move(args));
    if (result.error) return Json("error: " + *result.error);
    // A reply that carries no value at all turns into the text "no value", so it cannot pass for
    // the JSON null that kOk stands for.
    return result.value.value_or(Json("no value"));
  }
  // The given keys are written after "root", so a "root" among them would replace the scratch
  // folder. The tests that pass a made-up root therefore use call directly.
  Json with_root(Json args) {
    Json out{{"root", root()}};
    for (auto& [key, value] : args.items()) out[key] = value;
    return out;
  }
  Json read(const std::string& relative) {
    return call("read_local_file", with_root({{"relative", relative}}));
  }
  Json write(const std::string& relative, const std::string& content) {
    return call("write_local_file", with_root({{"relative", relative}, {"content", content}}));
  }
  Json create_file(const std::string& relative, const std::string& content = "") {
    return call("create_local_file",
                Json{{"request", with_root({{"relative", relative}, {"content", content}})}});
  }
  Json create_dir(const std::string& relative) {
    return call("create_local_dir", with_root({{"relative", relative}}));
  }
  Json rename(const std::string& from, const std::string& to) {
    return call("rename_local_entry",
                Json{{"request", with_root({{"fromRelative", from}, {"toRelative", to}})}});
  }
  Json copy(const std::string& from, const std::string& to) {
    return call("copy_local_file",
                Json{{"request", with_root({{"fromRelative", from}, {"toRelative", to}})}});
  }
  Json remove(const std::string& relative) {
    return call("delete_local_entry", Json{{"request", with_root({{"relative", relative}})}});
  }

  std::string root() const { return scratch_.root.string(); }
  const fs::path& dir() const { return scratch_.root; }

  // Declared before the harness, so it is destroyed after it: the folder is still there while the
  // harness shuts down.
  testing::ScratchFolder scratch_;
  testing::DispatchHarness harness_;
};

// A command with nothing to report answers JSON null. Comparing with it also catches an error,
// because call turns an error into a string.
const Json kOk = Json(nullptr);
// Must build the same "error: " prefix as call, since expected and actual answers are compared as
// whole strings.
Json error(const std::string& text) {
  return Json("error: " + text);
}

TEST_F(FileCommands, ReadReturnsTheExactTextWithinTheLimit) {
  // 8 MiB is 8388608 bytes, and the limit is inclusive: a file of exactly that size opens and one
  // byte more is refused.
  constexpr std::size_t limit = 8 * 1024 * 1024;
  write_bytes(dir() / "exact.txt", std::string(limit, 'a'));
  write_bytes(dir() / "over.txt", std::string(limit + 1, 'a'));
  write_bytes(dir() / "empty.py", "");
  // The byte order mark and the CRLF must reach the page unchanged. If reading dropped either,
  // saving the text again would alter a file the user never edited.
  write_bytes(dir() / "bom.py", "\xEF\xBB\xBFprint(1)\r\n");
  // In UTF-8 the byte E9 opens a three-byte sequence, and here the file ends right after it, so
  // the text is invalid.
  write_bytes(dir() / "latin1.txt", "caf\xE9");
  // ED A0 80 would encode a surrogate, which UTF-8 forbids. It comes after 5000 valid bytes, so a
  // check that only sampled the start of the file would let it through.
  write_bytes(dir() / "late-bad.txt", std::string(5000, 'x') + "\xED\xA0\x80");
  fs::create_directory(dir() / "folder");
  // A plain blocking open of a FIFO for reading waits until a writer appears. Nobody writes here,
  // so a read command that opened it that way would hang the test instead of answering.
  ASSERT_EQ(::mkfifo((dir() / "pipe").c_str(), 0600), 0);
  fs::create_symlink(scratch_.outside / "missing", dir() / "dangling");

  EXPECT_EQ(read("exact.txt"), Json(std::string(limit, 'a')));
  // Each row fixes one refusal and its exact text. "absent.py" and "missing/x.py" both fail with
  // errno 2, but the first lacks the file and the second its folder, and the page is told which.
  const struct {
    const char* relative;
    Json expected;
  } cases[] = {
      {"over.txt", error("this file is too large to open in the editor")},
      {"empty.py", Json("")},
      {"bom.py", Json("\xEF\xBB\xBFprint(1)\r\n")},
      {"latin1.txt", error("this file is not text, so it cannot be opened")},
      {"late-bad.txt", error("this file is not text, so it cannot be opened")},
      {"folder", error("cannot read file: Is a directory (os error 21)")},
      {"absent.py", error("cannot read file: " + kNoSuchEntry)},
      {"dangling", error("cannot read file: " + kNoSuchEntry)},
      {"pipe", error("cannot read file: not a regular file")},
      {"missing/x.py", error("folder not found: " + kNoSuchEntry)},
      {"../x.py", error("path leaves the assigned folder")},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.relative), c.expected) << c.relative;
}

TEST_F(FileCommands, WriteSavesExactBytesAndKeepsTheFileWhole) {
  // The file starts with mode 0640 so that a later check can tell a kept mode from a default one.
  // A save puts a new file in the old one's place, so the mode has to be carried over on purpose.
  write_bytes(dir() / "main.py", "old");
  ::chmod((dir() / "main.py").c_str(), 0640);
  // Mixes a byte order mark, a CRLF, a bare LF and a three-byte character, so any newline or
  // encoding conversion on the way to disk would show up as a difference in bytes.
  const std::string text = "\xEF\xBB\xBFline one\r\nline two\n\xE2\x82\xAC";
  EXPECT_EQ(write("main.py", text), kOk);
  EXPECT_EQ(read_bytes_of(dir() / "main.py"), text);
  EXPECT_EQ(testing::mode_of(dir() / "main.py"), 0640u);
  EXPECT_EQ(read("main.py"), Json(text));

  // Saving to a name that does not exist creates the file, and empty content is a valid save, not
  // a missing argument.
  EXPECT_EQ(write("new.py", ""), kOk);
  EXPECT_TRUE(fs::is_regular_file(dir() / "new.py"));
  // Only the two files: no temporary file is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 2);
}

// A save given the SHA-256 of the text it last saw replaces only that (or a file that already holds
// the new text, or none); another program's text stays, and the page hears why.
TEST_F(FileCommands, WriteWithWhatWasSeenKeepsAnotherProgramsChange) {
  const std::string changed = "the file was changed on disk by another program";
  // Every case starts from a file holding "seen" and tries to save "mine". "Grown by an append"
  // begins with the very text that was seen, so comparing only a leading part would wrongly accept
  // it. "Holding the new text already" does not match the expected hash either, but the save would
  // change nothing, so it succeeds.
  const struct {
    const char* name;
    std::optional<std::string> on_disk;  // what another program left there after the read; none: removed
    bool expect_seen;                    // whether `expected` is given at all
    std::string kept;                    // what the file holds afterwards
    Json answer;
  } cases[] = {
      {"unchanged since the read", "seen", true, "mine", kOk},
      {"changed since the read", "theirs", true, "theirs", error(changed)},
      {"grown by an append", "seen and more", true, "seen and more", error(changed)},
      {"emptied", "", true, "", error(changed)},
      {"holding the new text already", "mine", true, "mine", kOk},
      {"removed since the read", std::nullopt, true, "mine", kOk},
      {"changed, by a caller that saw nothing", "theirs", false, "mine", kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the starting text back, because the case before may have left "mine", "theirs" or an
    // empty file.
    write_bytes(dir() / "main.py", "seen");
    ASSERT_EQ(read("main.py"), Json("seen"));
    if (c.on_disk) {
      write_bytes(dir() / "main.py", *c.on_disk);
    } else {
      fs::remove(dir() / "main.py");
    }
    Json args = with_root({{"relative", "main.py"}, {"content", "mine"}});
    // Without "expected" the save is unconditional, which is why the last case replaces "theirs"
    // with "mine".
    if (c.expect_seen) args["expected"] = sha256_hex("seen");
    EXPECT_EQ(call("write_local_file", args), c.answer);
    EXPECT_EQ(read_bytes_of(dir() / "main.py"), c.kept);
    // Refused or not, no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
  }
  // The cases above take their expected hash from sha256_hex itself, so a fixed digest pins its
  // algorithm and its lowercase hex form separately.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Another program that writes the moment the new text is ready beside the file (as a watcher of the
// folder does on seeing the temporary file), or in the moment between the last look at the file and
// the new text taking its place, is seen too, and its text is what the file holds afterwards.
TEST_F(FileCommands, WriteSeesAChangeMadeWhileTheNewTextWasWritten) {
  // Runs all four pairs of moment and manner. The two manners differ for the save: writing in
  // place changes the content of the same file, while a rename puts a different file under the
  // same name, so watching only one of these would miss the other.
  for (const bool after_the_look : {false, true}) {
    for (const bool in_place : {true, false}) {
      SCOPED_TRACE(std::string(after_the_look ? "after the look, " : "before the look, ") +
                   (in_place ? "written in place" : "replaced by a rename"));
      write_bytes(dir() / "main.py", "seen");
      // Calls save_file_atomically directly, since the hooks that run in the middle of a save are
      // C++ callables and cannot be sent as JSON arguments. It works on an open folder and a name
      // within it.
      auto folder = open_folder(root());
      ASSERT_TRUE(folder.ok());
      const auto theirs = [&] {
        if (in_place) {
          write_bytes(dir() / "main.py", "theirs");
        } else {
          write_bytes(dir() / "theirs.tmp", "theirs");
          fs::rename(dir() / "theirs.tmp", dir() / "main.py");
        }
      };
      // The expected hash matches the file when the save begins, so a refusal can only come from
      // the change made by the hook. Both hooks start empty, and the next line sets just one of
      // them.
      SaveCondition condition{sha256_hex("seen"), {}, {}};
      (after_the_look ? condition.after_check : condition.before_check) = theirs;
      const auto saved = save_file_atomically(folder->get(), "main.py", "mine", &condition);
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error(), "the file was changed on disk by another program");
      EXPECT_EQ(read_bytes_of(dir() / "main.py"), "theirs");
      // One entry means that neither the save's temporary file nor theirs.tmp remains, although
      // the save was refused after its new text had been written.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
    }
  }
}

// A save killed on its way leaves its temporary file beside the file it saved; the listing never shows
// one, and it and the next save remove those that a save left behind: unchanged for a while and locked
// by no save. Nothing else goes, whatever its name looks like, and no link is followed.
TEST_F(FileCommands, TemporaryFilesThatASaveLeftBehindAreRemovedAndNeverListed) {
  namespace chrono = std::chrono;
  // A temporary file's name is the prefix followed by exactly six letters or digits. The names in
  // users each miss that by one detail: three characters instead of six, an added ".py", no
  // leading dot, an underscore among the six, or something before the dot. They must be treated as
  // the user's own files.
  const std::string left = ".tavelorn-save-aB3xY9";  // a save that ended left it
  const std::string held = ".tavelorn-save-wr1tng";  // a save still writes it
  const std::vector<std::string> users = {".tavelorn-save-abc", ".tavelorn-save-abcdef.py",
                                          "tavelorn-save-abcdef", ".tavelorn-save-abc_ef",
                                          "x.tavelorn-save-abcdef"};
  fs::create_directory(dir() / "pkg");
  for (const fs::path& folder : {dir(), dir() / "pkg"}) {
    write_bytes(folder / left, std::string(1 << 20, 'x'));
    write_bytes(folder / held, "half");
    for (const std::string& name : users) write_bytes(folder / name, "user's");
  }
  write_bytes(scratch_.outside / "old.py", "outside");
  // This link and the folder below have names of the right shape but are not regular files. They
  // are absent from the expected listing, and yet must never be removed, nor the link's target or
  // the folder's content.
  fs::create_symlink(scratch_.outside / "old.py", dir() / ".tavelorn-save-l1nk00");
  fs::create_directory(dir() / ".tavelorn-save-d1r000");
  write_bytes(dir() / ".tavelorn-save-d1r000" / "inside.py", "kept");
  // Plays the part of saves in progress. An flock belongs to the open file description, so these
  // locks also conflict with other opens of the same files inside this one process.
  std::vector<UniqueFd> locks;
  for (const fs::path& folder : {dir(), dir() / "pkg"}) {
    locks.emplace_back(::open((folder / held).c_str(), O_RDONLY | O_CLOEXEC));
    // Also fails if the open above failed, because flock on an invalid descriptor returns an
    // error.
    ASSERT_EQ(::flock(locks.back().get(), LOCK_EX), 0);
  }
  // Listing has a side effect here: it removes temporary files that are older than the given age
  // and not locked. An age of zero makes every unlocked one count as old, so the test need not
  // wait.
  const auto listed = [&](chrono::nanoseconds age) {
    std::set<std::string> out;
    auto entries = list_local_code_files(root(), age);
    EXPECT_TRUE(entries.ok());
    if (entries.ok()) {
      for (const LocalEntry& entry : entries.value()) out.insert(entry.relative);
    }
    return out;
  };
  // Starts with 11 entries: the folder "pkg", the five user names at the top and the same five
  // under "pkg/". Neither left nor held is among them, so a comparison with this set also proves
  // that they stay hidden.
  std::set<std::string> users_listed = {"pkg"};
  for (const std::string& name : users) {
    users_listed.insert(name);
    users_listed.insert("pkg/" + name);
  }

  // Fresh ones may belong to a save on its way: not listed, not removed; the next save keeps them too.
  EXPECT_EQ(listed(kStaleSaveAge), users_listed);
  // A save clears up in the folder it writes to, so saving into "pkg" gives it the chance to take
  // the fresh file there, which it must leave.
  EXPECT_EQ(write("pkg/main.py", "saved"), kOk);
  EXPECT_TRUE(entry_exists(dir() / left));
  EXPECT_TRUE(entry_exists(dir() / "pkg" / left));
  users_listed.insert("pkg/main.py");

  // Once old enough, those left behind go; one a save still holds stays.
  EXPECT_EQ(listed(chrono::nanoseconds(0)), users_listed);
  // Both folders are checked because the listing has to clear nested folders as well as the top
  // one.
  for (const fs::path& folder : {dir(), dir() / "pkg"}) {
    EXPECT_FALSE(entry_exists(folder / left)) << folder;
    EXPECT_EQ(read_bytes_of(folder / held), "half");
    for (const std::string& name : users) EXPECT_EQ(read_bytes_of(folder / name), "user's") << name;
  }

  // The lock is held until the save is done, also once the new text is written and its file closed.
  locks.clear();
  // Clearing the vector closed the descriptors, which released the locks, so the held files now
  // count as left behind and go too.
  EXPECT_EQ(listed(chrono::nanoseconds(0)), users_listed);
  EXPECT_FALSE(entry_exists(dir() / held));
  auto folder = open_folder(root());
  ASSERT_TRUE(folder.ok());
  std::set<std::string> seen_while_saving;
  // The hash of "saved" has to match what main.py holds when the save starts, so the file is
  // written with that text just before the save.
  SaveCondition condition{sha256_hex("saved"), {}, {}};
  // Runs while the new text already lies in its temporary file. Both removals use age zero, so
  // only the save's own lock protects that file; were it removed here, the save below could not
  // put it in place and would fail.
  condition.before_check = [&] {
    seen_while_saving = listed(chrono::nanoseconds(0));
    remove_stale_save_temporaries(folder->get(), chrono::nanoseconds(0));
  };
  write_bytes(dir() / "main.py", "saved");
  ASSERT_TRUE(save_file_atomically(folder->get(), "main.py", "newer", &condition).ok());
  EXPECT_EQ(read_bytes_of(dir() / "main.py"), "newer");
  // main.py already existed when the hook took its listing, so it belongs in the expected set. The
  // temporary file also existed then and must not appear.
  users_listed.insert("main.py");
  EXPECT_EQ(seen_while_saving, users_listed);
  EXPECT_TRUE(fs::is_symlink(dir() / ".tavelorn-save-l1nk00"));
  EXPECT_EQ(read_bytes_of(scratch_.outside / "old.py"), "outside");
  EXPECT_EQ(read_bytes_of(dir() / ".tavelorn-save-d1r000" / "inside.py"), "kept");
}

// A name holding a "\" is an ordinary name on this system, while relative paths read "\" as a
// separator: "b\x.py" beside "b/x.py" must never make a command on a listed entry act on the other.
TEST_F(FileCommands, NoListedEntryStandsForAnotherFile) {
  fs::create_directory(dir() / "b");
  write_bytes(dir() / "b" / "x.py", "real");
  // EF BF BD is the replacement character U+FFFD. A listing that turned the invalid byte in
  // "caf\xE9.py" into it would show this name for both files, and a command meant for one would
  // act on the other.
  write_bytes(dir() / "caf\xEF\xBF\xBD.py", "replacement");
  write_bytes(dir() / "b\\x.py", "backslash");
  write_bytes(dir() / "caf\xE9.py", "latin-1");
  // Here the folder's own name holds the backslash. Listed as it is, "w\in/y.py" would be read
  // back as "w/in/y.py", which is another path.
  fs::create_directory(dir() / "w\\in");
  write_bytes(dir() / "w\\in" / "y.py", "inside");
  // Run after every round: the three entries that cannot be named by a relative path must keep
  // their bytes whatever is done to the listed ones.
  const auto untouched = [&] {
    EXPECT_EQ(read_bytes_of(dir() / "b\\x.py"), "backslash");
    EXPECT_EQ(read_bytes_of(dir() / "caf\xE9.py"), "latin-1");
    EXPECT_EQ(read_bytes_of(dir() / "w\\in" / "y.py"), "inside");
  };

  const Json listed = call("list_local_code_files", Json{{"root", root()}});
  std::vector<std::string> files;
  for (const auto& entry : listed) {
    if (entry["kind"] == "file") files.push_back(entry["relative"]);
  }
  // Stops the test on a mismatch, since the loop below renames and deletes whatever was listed.
  // The order is compared as well as the names.
  ASSERT_EQ(files, (std::vector<std::string>{"b/x.py", "caf\xEF\xBF\xBD.py"}));
  for (const std::string& relative : files) {
    SCOPED_TRACE(relative);
    // Each command on a listed path acts on the file at exactly that path.
    const fs::path path = dir() / relative;
    const std::string text = read_bytes_of(path);
    EXPECT_EQ(read(relative), Json(text));
    EXPECT_EQ(copy(relative, "copied.py"), kOk);
    EXPECT_EQ(read_bytes_of(dir() / "copied.py"), text);
    EXPECT_EQ(rename(relative, "moved.py"), kOk);
    EXPECT_FALSE(entry_exists(path));
    EXPECT_EQ(read_bytes_of(dir() / "moved.py"), text);
    // Moves the file back, so that the save and the delete that follow act on the listed path
    // again.
    EXPECT_EQ(rename("moved.py", relative), kOk);
    EXPECT_EQ(write(relative, text + "!"), kOk);
    EXPECT_EQ(read_bytes_of(path), text + "!");
    EXPECT_EQ(remove(relative), kOk);
    EXPECT_FALSE(entry_exists(path));
    // Copying never replaces a file, so the copy has to go before the next round can use the same
    // name.
    EXPECT_EQ(remove("copied.py"), kOk);
    untouched();
  }
  // Deleting the folder "b" must not reach the file "b\x.py" beside it.
  EXPECT_EQ(remove("b"), kOk);
  untouched();
}

TEST_F(FileCommands, WriteFollowsInsideLinksAndNeverLeavesTheFolder) {
  fs::create_directory(dir() / "src");
  write_bytes(dir() / "src" / "real.py", "old");
  // The target is relative to the link's own folder and stays inside the assigned one, so saving
  // through it is allowed.
  fs::create_symlink("src/real.py", dir() / "alias.py");
  write_bytes(scratch_.outside / "victim.py", "keep");
  fs::create_symlink(scratch_.outside / "victim.py", dir() / "victim-link.py");
  fs::create_symlink(scratch_.outside / "planted.py", dir() / "dangling.py");
  fs::create_directory_symlink(scratch_.evil, dir() / "sibling");

  // The save has to replace the file the link leads to. Renaming the new text over "alias.py"
  // itself would turn the link into a regular file and leave src/real.py old.
  EXPECT_EQ(write("alias.py", "through"), kOk);
  EXPECT_EQ(read_bytes_of(dir() / "src" / "real.py"), "through");
  EXPECT_TRUE(fs::is_symlink(dir() / "alias.py"));

  // Taken after the one save that succeeds, so every refusal below must leave the tree exactly
  // like this.
  const auto before = scratch_.snapshot();
  // The two outward file links are refused differently. The target of "victim-link.py" exists and
  // resolves to a place outside. The target of "dangling.py" does not exist, so there is nothing
  // to resolve, and the link is refused as a link with errno 40 instead of being followed to
  // create the file.
  const struct {
    const char* relative;
    Json expected;
  } cases[] = {
      {"victim-link.py", error("path leaves the assigned folder")},
      {"dangling.py", error("cannot save file: Too many levels of symbolic links (os error 40)")},
      {"sibling/x.py", error("path leaves the assigned folder")},
      {"new/a.py", error("folder not found: " + kNoSuchEntry)},
      {"src", error("cannot save file: Is a directory (os error 21)")},
      {".", error("cannot save file: Is a directory (os error 21)")},
      {"/etc/x.py", error("path leaves the assigned folder")},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.relative, "payload"), c.expected) << c.relative;
  EXPECT_EQ(scratch_.snapshot(), before);
  EXPECT_FALSE(entry_exists(scratch_.outside / "planted.py"));
}

// Needs the right to change owners, so it does not pass for an ordinary user. It calls
// write_local_file directly, because the call has to run as the unprivileged user.
TEST(WriteLocalFile, RefusesAFileTheUserMayNotWriteEvenInAWritableFolder) {
  testing::ScratchFolder scratch;
  write_bytes(scratch.root / "theirs.py", "theirs");
  write_bytes(scratch.root / "read-only.py", "read only");
  write_bytes(scratch.root / "mine.py", "mine");
  // The hand-over comes before the owner and mode changes, since theirs.py must end up with uid 0
  // again. With mode 0644 the unprivileged user may read it but not write it.
  testing::give_to_unprivileged(scratch.base);
  // The folder is the user's, so a rename over the file would go through; the file says no.
  ASSERT_EQ(::chown((scratch.root / "theirs.py").c_str(), 0, 0), 0);
  ::chmod((scratch.root / "theirs.py").c_str(), 0644);
  ::chmod((scratch.root / "read-only.py").c_str(), 0444);
  // The outcomes are gathered into one string and compared after the callback, so one comparison
  // shows what happened to all three files.
  const std::string result = testing::run_unprivileged([&] {
    std::string out;
    for (const char* name : {"theirs.py", "read-only.py", "mine.py"}) {
      auto saved = write_local_file(scratch.root.string(), name, "changed");
      out += std::string(name) + ": " + (saved ? "saved" : saved.error()) + "\n";
    }
    return out;
  });
  // "mine.py" is the control: it shows that saving works for this user in this folder, so the two
  // refusals come from the files themselves.
  EXPECT_EQ(result,
            "theirs.py: cannot save file: Permission denied (os error 13)\n"
            "read-only.py: cannot save file: Permission denied (os error 13)\n"
            "mine.py: saved\n");
  EXPECT_EQ(read_bytes_of(scratch.root / "theirs.py"), "theirs");
  EXPECT_EQ(read_bytes_of(scratch.root / "read-only.py"), "read only");
  EXPECT_EQ(read_bytes_of(scratch.root / "mine.py"), "changed");
  EXPECT_EQ(testing::mode_of(scratch.root / "read-only.py"), 0444u);
  // Still just the three files, so the refused saves left no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.root), fs::directory_iterator()), 3);
}

TEST_F(FileCommands, CreateFileMakesFoldersOnTheWayButNeverOutside) {
  // Neither "a" nor "a/b" exists yet, so one call makes both folders and the file.
  EXPECT_EQ(create_file("a/b/c.py", "print('hi')\r\n"), kOk);
  EXPECT_EQ(read_bytes_of(dir() / "a" / "b" / "c.py"), "print('hi')\r\n");
  EXPECT_EQ(create_file("empty.py"), kOk);
  EXPECT_EQ(read_bytes_of(dir() / "empty.py"), "");

  fs::create_directory_symlink(scratch_.outside, dir() / "out");
  fs::create_symlink(scratch_.outside / "planted.py", dir() / "dangling.py");
  // Unlike "out", this link leads to a folder inside the assigned one, so creating files through
  // it is allowed, as the end of the test shows.
  fs::create_directory_symlink(dir() / "a", dir() / "in");
  const auto before = scratch_.snapshot();
  // A link with no target still occupies its name, so "dangling.py" counts as existing. For
  // "empty.py/x.py" the folder to make is "empty.py" itself, which exists as a file (errno 17).
  // For "empty.py/sub/x.py" it is "sub" beneath a file (errno 20). "out/new/deeper/x.py" must be
  // refused before "new" is made outside.
  const struct {
    const char* relative;
    Json expected;
  } cases[] = {
      {"a/b/c.py", error("a file with that name already exists")},
      {"a", error("a file with that name already exists")},
      {"dangling.py", error("a file with that name already exists")},
      {".", error("a file with that name already exists")},
      {"out/x.py", error("path leaves the assigned folder")},
      {"out/new/deeper/x.py", error("path leaves the assigned folder")},
      {"empty.py/x.py", error("cannot create folder: File exists (os error 17)")},
      {"empty.py/sub/x.py", error("cannot create folder: Not a directory (os error 20)")},
      {"", error("path is empty")},
      {"C:\\x.py", error("path must be relative to the assigned folder")},
  };
  for (const auto& c : cases) EXPECT_EQ(create_file(c.relative, "x"), c.expected) << c.relative;
  EXPECT_EQ(scratch_.snapshot(), before);

  // Comes after the snapshot check because it changes the tree. "in" leads to "a", so the file
  // appears as a/d/e.py.
  EXPECT_EQ(create_file("in/d/e.py", "e"), kOk);
  EXPECT_EQ(read_bytes_of(dir() / "a" / "d" / "e.py"), "e");
}

TEST_F(FileCommands, CreateDirMakesAncestorsAndNothingThroughAnOutwardLink) {
  EXPECT_EQ(create_dir("x/y/z"), kOk);
  EXPECT_TRUE(fs::is_directory(dir() / "x" / "y" / "z"));
  // Making a folder that is already there succeeds, and so does ".", so a caller need not check
  // first.
  EXPECT_EQ(create_dir("x/y"), kOk);
  EXPECT_EQ(create_dir("."), kOk);

  // An existing folder would normally answer success, so this one shows that the place is judged
  // before existence: "out/existing" is refused even though nothing would have to be made.
  fs::create_directory(scratch_.outside / "existing");
  write_bytes(scratch_.outside / "existing" / "kept.txt", "kept");
  fs::create_directory_symlink(scratch_.outside, dir() / "out");
  write_bytes(dir() / "file.txt", "f");
  const auto before = scratch_.snapshot();
  // "a/../../b" steps into "a" and then out twice, which ends beside the assigned folder. "a" does
  // not exist in this test, and the answer is still about leaving the folder, not about a missing
  // one.
  const struct {
    const char* relative;
    Json expected;
  } cases[] = {
      {"out/new/deeper", error("path leaves the assigned folder")},
      {"out/existing", error("path leaves the assigned folder")},
      {"out", error("path leaves the assigned folder")},
      {"file.txt", error("cannot create folder: File exists (os error 17)")},
      {"file.txt/sub", error("cannot create folder: Not a directory (os error 20)")},
      {"a/../../b", error("path leaves the assigned folder")},
  };
  for (const auto& c : cases) EXPECT_EQ(create_dir(c.relative), c.expected) << c.relative;
  EXPECT_EQ(scratch_.snapshot(), before);
}

TEST_F(FileCommands, RenameMovesEntriesAndNeverReplacesAnything) {
  write_bytes(dir() / "a.py", "a");
  // The missing folders "sub" and "sub/new" are made for the destination.
  EXPECT_EQ(rename("a.py", "sub/new/a.py"), kOk);
  EXPECT_EQ(read_bytes_of(dir() / "sub" / "new" / "a.py"), "a");
  // A backslash in a relative path separates names, so "moved\tree" means moved/tree. The whole
  // folder moves, and sub/new/a.py becomes moved/tree/new/a.py.
  EXPECT_EQ(rename("sub", "moved\\tree"), kOk);
  EXPECT_EQ(read_bytes_of(dir() / "moved" / "tree" / "new" / "a.py"), "a");

  write_bytes(dir() / "b.py", "b");
  fs::create_directory(dir() / "folder");
  fs::create_symlink(scratch_.outside / "planted", dir() / "dangling");
  fs::create_directory_symlink(scratch_.outside, dir() / "out");
  const auto before = scratch_.snapshot();
  // A plain rename(2) silently replaces an existing file, so taken names must be refused
  // explicitly: a folder, a link without a target, the source itself and "." all count as taken.
  // "moved" exists from the step above. Moving "folder" into itself is the one case here that ends
  // in errno 22.
  const struct {
    const char* from;
    const char* to;
    Json expected;
  } cases[] = {
      {"b.py", "folder", error("a file or folder with that name already exists")},
      {"b.py", "dangling", error("a file or folder with that name already exists")},
      {"b.py", "b.py", error("a file or folder with that name already exists")},
      {"folder", "moved", error("a file or folder with that name already exists")},
      {"b.py", ".", error("a file or folder with that name already exists")},
      {"ghost.py", "c.py", error("path not found")},
      {"ghost/x.py", "c.py", error("folder not found: " + kNoSuchEntry)},
      {"b.py", "out/b.py", error("path leaves the assigned folder")},
      {"b.py", "out/new/b.py", error("path leaves the assigned folder")},
      {"out", "c", error("path leaves the assigned folder")},
      {"b.py", "../b.py", error("path leaves the assigned folder")},
      {"folder", "folder/inside", error("cannot rename: Invalid argument (os error 22)")},
  };
  for (const auto& c : cases) EXPECT_EQ(rename(c.from, c.to), c.expected) << c.from << " -> " << c.to;
  EXPECT_EQ(scratch_.snapshot(), before);
}

TEST_F(FileCommands, CopyCopiesOneFileAndNeverReplacesAnything) {
  write_bytes(dir() / "a.py", "a\r\n");
  ::chmod((dir() / "a.py").c_str(), 0755);
  // The copy keeps the mode as well as the bytes: 0755 is unlikely to come from default creation,
  // so the check below shows that it was carried over.
  EXPECT_EQ(copy("a.py", "deep/er/b.py"), kOk);
  EXPECT_EQ(read_bytes_of(dir() / "deep" / "er" / "b.py"), "a\r\n");
  EXPECT_EQ(testing::mode_of(dir() / "deep" / "er" / "b.py"), 0755u);

  fs::create_directory(dir() / "folder");
  fs::create_symlink(scratch_.outside / "planted", dir() / "dangling");
  fs::create_directory_symlink(scratch_.outside, dir() / "out");
  // Copying through the link to this file would place outside content where the page can read it,
  // so the source path is held to the folder just as the destination is.
  write_bytes(scratch_.outside / "secret.txt", "secret");
  fs::create_symlink(scratch_.outside / "secret.txt", dir() / "secret-link");
  const auto before = scratch_.snapshot();
  // A folder, a missing name and a link without a target all get the same answer as a source.
  // "secret-link" differs because its target exists, so it resolves to a place outside and is
  // refused for that.
  const struct {
    const char* from;
    const char* to;
    Json expected;
  } cases[] = {
      {"folder", "copy", error("only a file can be copied")},
      {"ghost.py", "copy.py", error("only a file can be copied")},
      {"dangling", "copy.py", error("only a file can be copied")},
      {"a.py", "folder", error("a file with that name already exists")},
      {"a.py", "dangling", error("a file with that name already exists")},
      {"a.py", "a.py", error("a file with that name already exists")},
      {"a.py", "out/a.py", error("path leaves the assigned folder")},
      {"a.py", "out/new/a.py", error("path leaves the assigned folder")},
      {"secret-link", "stolen.txt", error("path leaves the assigned folder")},
  };
  for (const auto& c : cases) EXPECT_EQ(copy(c.from, c.to), c.expected) << c.from << " -> " << c.to;
  EXPECT_EQ(scratch_.snapshot(), before);
}

TEST_F(FileCommands, DeleteRemovesTreesButNeverWhatLinksPointTo) {
  fs::create_directories(dir() / "tree" / "sub");
  write_bytes(dir() / "tree" / "sub" / "x.py", "x");
  write_bytes(dir() / "tree" / "readonly.py", "r");
  ::chmod((dir() / "tree" / "readonly.py").c_str(), 0444);
  write_bytes(scratch_.outside / "precious.txt", "keep");
  // An outward link deep inside a tree that is being deleted. Removal must unlink it as an entry;
  // descending into it would delete precious.txt.
  fs::create_directory_symlink(scratch_.outside, dir() / "tree" / "sub" / "escape");
  // The mode 0444 on readonly.py does not stop this, since removing a name needs write permission
  // on its folder, not on the file.
  EXPECT_EQ(remove("tree"), kOk);
  EXPECT_FALSE(entry_exists(dir() / "tree"));
  EXPECT_EQ(read_bytes_of(scratch_.outside / "precious.txt"), "keep");

  write_bytes(dir() / "file.py", "f");
  EXPECT_EQ(remove("file.py"), kOk);
  EXPECT_FALSE(entry_exists(dir() / "file.py"));

  // A link inside the folder: the link goes, its target stays.
  fs::create_directories(dir() / "real");
  write_bytes(dir() / "real" / "kept.py", "k");
  fs::create_directory_symlink("real", dir() / "folder-link");
  fs::create_symlink("real/kept.py", dir() / "file-link.py");
  // Leads to the assigned folder itself, so following it on delete would remove everything. Only
  // the link may go.
  fs::create_directory_symlink(dir(), dir() / "self");
  EXPECT_EQ(remove("folder-link"), kOk);
  EXPECT_EQ(remove("file-link.py"), kOk);
  EXPECT_EQ(remove("self"), kOk);
  EXPECT_FALSE(entry_exists(dir() / "folder-link"));
  EXPECT_FALSE(entry_exists(dir() / "file-link.py"));
  EXPECT_FALSE(entry_exists(dir() / "self"));
  EXPECT_EQ(read_bytes_of(dir() / "real" / "kept.py"), "k");

  fs::create_directory_symlink(scratch_.outside, dir() / "out");
  fs::create_symlink(scratch_.outside / "missing", dir() / "dangling");
  const auto before = scratch_.snapshot();
  // Deleting "out" directly is refused, although a similar link went with its tree above: there
  // the named path was the tree, here it is the link, which resolves to a place outside.
  // "dangling" has no target and is reported as not found, and the snapshot shows that the link
  // stays.
  const struct {
    const char* relative;
    Json expected;
  } cases[] = {
      {".", error("cannot delete the assigned folder")},
      {"./", error("cannot delete the assigned folder")},
      {"ghost.py", error("path not found")},
      {"dangling", error("path not found")},
      {"out", error("path leaves the assigned folder")},
      {"out/precious.txt", error("path leaves the assigned folder")},
      {"ghost/x.py", error("folder not found: " + kNoSuchEntry)},
      {"..", error("path leaves the assigned folder")},
  };
  for (const auto& c : cases) EXPECT_EQ(remove(c.relative), c.expected) << c.relative;
  EXPECT_EQ(scratch_.snapshot(), before);
}

// The iterator's own descriptor is counted too. It is open in each call, so it cancels out when
// two counts are compared.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(FileCommands, LeaveNoDescriptorOpenOnSuccessOrFailure) {
  fs::create_directories(dir() / "tree" / "a" / "b");
  write_bytes(dir() / "tree" / "a" / "b" / "x.py", "x");
  fs::create_directory_symlink(scratch_.outside, dir() / "out");
  ASSERT_EQ(::mkfifo((dir() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(call("list_local_code_files", Json{{"root", root()}}).size(), 5u);  // warms the command thread
  // Taken after the first call, so descriptors opened once on first use are not mistaken for a
  // leak.
  const std::size_t before = open_descriptors();
  // Each round must leave the tree as it found it, or the fixed answers would change in the next
  // one: "new" is moved into "tree", "tree" is deleted with all the files made in it, and then it
  // is built again with x.py. A descriptor leaked once per round would raise the final count by
  // three.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(call("list_local_code_files", Json{{"root", root()}}).size(), 5u);
    EXPECT_EQ(write("tree/a/b/y.py", "y"), kOk);
    EXPECT_EQ(read("tree/a/b/y.py"), Json("y"));
    // Refusals are mixed in because an early return is where an already opened folder or file is
    // most easily left open.
    EXPECT_EQ(read("pipe"), error("cannot read file: not a regular file"));
    EXPECT_EQ(copy("tree/a/b/y.py", "tree/z.py"), kOk);
    EXPECT_EQ(copy("tree/a/b/y.py", "out/z.py"), error("path leaves the assigned folder"));
    EXPECT_EQ(create_file("new/deep/n.py", "n"), kOk);
    EXPECT_EQ(create_dir("out/x"), error("path leaves the assigned folder"));
    EXPECT_EQ(rename("new", "tree/new"), kOk);
    EXPECT_EQ(remove("tree"), kOk);
    fs::create_directories(dir() / "tree" / "a" / "b");
    write_bytes(dir() / "tree" / "a" / "b" / "x.py", "x");
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(FileCommands, RecordArgumentsAreReadInBothFormsWithTheReadersWording) {
  write_bytes(dir() / "a.py", "a");
  // Array form, fields in declaration order; an object with an extra key.
  EXPECT_EQ(call("copy_local_file", Json{{"request", Json::array({root(), "a.py", "b.py"})}}), kOk);
  // The unknown key is ignored. The delete also depends on the copy above, which made "b.py".
  EXPECT_EQ(call("delete_local_entry", Json{{"request", with_root({{"relative", "b.py"}, {"extra", 1}})}}),
            kOk);
  EXPECT_EQ(call("create_local_file", Json{{"request", Json::array({root(), "c.py", ""})}}), kOk);

  // A missing "request" and an empty one are reported differently: the first as a missing key of
  // the command, the second by its first missing field. The records hold three fields, so four
  // elements are too many and two are too few, each with its own wording. Commands with top-level
  // arguments name the argument itself instead of "request".
  const struct {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"delete_local_entry", Json::object(),
       "invalid args `request` for command `delete_local_entry`: command delete_local_entry missing required "
       "key "
       "request"},
      {"delete_local_entry", Json{{"request", Json::object()}},
       "invalid args `request` for command `delete_local_entry`: missing field `root`"},
      {"delete_local_entry", Json{{"request", "a.py"}},
       "invalid args `request` for command `delete_local_entry`: invalid type: string \"a.py\", expected "
       "struct "
       "LocalPathRequest"},
      {"rename_local_entry", Json{{"request", Json::array({"r", "a", "b", "c"})}},
       "invalid args `request` for command `rename_local_entry`: invalid length 4, expected fewer elements "
       "in "
       "array"},
      {"copy_local_file", Json{{"request", Json::array({"r", "a"})}},
       "invalid args `request` for command `copy_local_file`: invalid length 2, expected struct "
       "CopyLocalFileRequest with 3 elements"},
      {"create_local_file", Json{{"request", Json{{"root", "r"}, {"relative", "x.py"}}}},
       "invalid args `request` for command `create_local_file`: missing field `content`"},
      {"write_local_file", Json{{"root", "r"}, {"relative", "x.py"}, {"content", 5}},
       "invalid args `content` for command `write_local_file`: invalid type: integer `5`, expected a string"},
      {"read_local_file", Json::object(),
       "invalid args `root` for command `read_local_file`: command read_local_file missing required key "
       "root"},
      {"read_local_file", Json{{"root", "r"}},
       "invalid args `relative` for command `read_local_file`: command read_local_file missing required key "
       "relative"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), error(c.error)) << c.command;
  EXPECT_FALSE(entry_exists(dir() / "x.py"));
}

TEST(WorkspaceRecords, OptionalFieldsAndListsFollowTheirRules) {
  // Each case holds a callable because the record type is a template argument and differs from row
  // to row. The value read is dropped: only whether reading throws, and with which reason, counts.
  const struct {
    const char* what;
    std::function<void()> read;
    std::string error;  // empty: read without error
  } cases[] = {
      {"reveal with root alone",
       [] {
         // In object form "relative" may be left out or null. The array form further down has no
         // such freedom: one element for two fields is an error.
         common::read_value<RevealLocalEntryRequest>(Json{{"root", "r"}});
       },
       ""},
      {"reveal with relative null",
       [] {
         common::read_value<RevealLocalEntryRequest>(Json{{"root", "r"}, {"relative", nullptr}});
       },
       ""},
      {"reveal as a one-element array",
       [] { common::read_value<RevealLocalEntryRequest>(Json::array({"r"})); },
       "invalid length 1, expected struct RevealLocalEntryRequest with 2 elements"},
      {"import with a number among the sources",
       [] {
         // One wrong element fails the whole list, and the reason names the element's type, not
         // the list's.
         common::read_value<ImportExternalEntriesRequest>(
             Json{{"root", "r"}, {"sources", Json::array({"/a", 1})}});
       },
       "invalid type: integer `1`, expected a string"},
      {"import with sources as text",
       [] {
         common::read_value<ImportExternalEntriesRequest>(Json{{"root", "r"}, {"sources", "/a"}});
       },
       "invalid type: string \"/a\", expected a sequence"},
      {"export entry as an array with content null",
       [] {
         // The elements stand for relative, kind and content in that order, and an optional field
         // may be null.
         common::read_value<WorkspaceExportEntry>(Json::array({"a.py", "file", nullptr}));
       },
       ""},
      {"export entry without kind",
       [] {
         common::read_value<WorkspaceExportEntry>(Json{{"relative", "a.py"}});
       },
       "missing field `kind`"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      // Reached only when nothing was thrown, so a case that expects an error fails here instead
      // of passing unnoticed.
      EXPECT_EQ(c.error, "") << c.what;
    } catch (const common::ReadError& e) {
      EXPECT_EQ(std::string(e.reason()), c.error) << c.what;
    }
  }
  // Empty optional fields are written as null, not left out. The comparison is made on the dumped
  // text, so the order of the keys is checked as well.
  const Json entry =
      common::write_value(ExternalProjectEntry{"p/a", "a", "folder", std::nullopt, std::nullopt});
  EXPECT_EQ(entry.dump(), R"({"relative":"p/a","name":"a","kind":"folder","language":null,"content":null})");
}

}  // namespace
}  // namespace tavelorn::workspace
