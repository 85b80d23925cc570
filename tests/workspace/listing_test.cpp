#include "workspace/listing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "support/dispatch_harness.hpp"
#include "workspace/fixture.hpp"

namespace tavelorn::workspace {
namespace {

using host::Json;
using testing::write_bytes;
namespace fs = std::filesystem;

std::vector<std::string> relatives(const std::vector<LocalEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.relative);
  return out;
}

TEST(ListLocalCodeFiles, ListsFilesAndFoldersBytewiseWithTheReplyShape) {
  testing::ScratchFolder scratch;
  testing::DispatchHarness harness;
  const Json root{{"root", scratch.root.string()}};
  EXPECT_EQ(harness.call("list_local_code_files", root).value, Json::array());

  const fs::path& dir = scratch.root;
  for (const char* folder : {"a", "src", "Node_Modules", "Target"}) fs::create_directory(dir / folder);
  for (const char* file : {"B.py", "a.txt", "a/b.py", "src.txt", "src/main.py", "src/Main.JAVA", "notes.txt",
                           "Makefile", ".gitignore", ".env", "Node_Modules/lib.py", "Target/App.java"}) {
    write_bytes(dir / file, "x");
  }
  const auto result = harness.call("list_local_code_files", root);
  ASSERT_TRUE(result.value) << *result.error;
  EXPECT_EQ(result.value->dump(),
            R"([{"relative":".env","name":".env","kind":"file","language":null},)"
            R"({"relative":".gitignore","name":".gitignore","kind":"file","language":null},)"
            R"({"relative":"B.py","name":"B.py","kind":"file","language":"python"},)"
            R"({"relative":"Makefile","name":"Makefile","kind":"file","language":null},)"
            R"({"relative":"Node_Modules","name":"Node_Modules","kind":"folder","language":null},)"
            R"({"relative":"Node_Modules/lib.py","name":"lib.py","kind":"file","language":"python"},)"
            R"({"relative":"Target","name":"Target","kind":"folder","language":null},)"
            R"({"relative":"Target/App.java","name":"App.java","kind":"file","language":"java"},)"
            R"({"relative":"a","name":"a","kind":"folder","language":null},)"
            R"({"relative":"a.txt","name":"a.txt","kind":"file","language":null},)"
            R"({"relative":"a/b.py","name":"b.py","kind":"file","language":"python"},)"
            R"({"relative":"notes.txt","name":"notes.txt","kind":"file","language":null},)"
            R"({"relative":"src","name":"src","kind":"folder","language":null},)"
            R"({"relative":"src.txt","name":"src.txt","kind":"file","language":null},)"
            R"({"relative":"src/Main.JAVA","name":"Main.JAVA","kind":"file","language":"java"},)"
            R"({"relative":"src/main.py","name":"main.py","kind":"file","language":"python"}])");
}

TEST(ListLocalCodeFiles, LeavesOutIgnoredFoldersAndLinks) {
  testing::ScratchFolder scratch;
  const fs::path& dir = scratch.root;
  for (const char* ignored : {".git", ".venv", ".github", "venv", "target", "__pycache__", "node_modules"}) {
    fs::create_directory(dir / ignored);
    write_bytes(dir / ignored / "hidden.py", "x");
  }
  write_bytes(dir / "kept.py", "x");
  write_bytes(scratch.outside / "far.py", "x");
  fs::create_directory_symlink(scratch.outside, dir / "folder-link");
  fs::create_directory_symlink(dir, dir / "loop");
  fs::create_symlink("kept.py", dir / "file-link.py");
  fs::create_symlink("nowhere", dir / "dangling");

  auto listed = list_local_code_files(dir.string());
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(relatives(listed.value()), std::vector<std::string>{"kept.py"});

  // A root given through a link lists its target, with relative paths from the target.
  auto through_link = list_local_code_files((dir / "loop").string());
  ASSERT_TRUE(through_link.ok());
  EXPECT_EQ(relatives(through_link.value()), std::vector<std::string>{"kept.py"});
}

TEST(ListLocalCodeFiles, StopsAtSevenComponents) {
  testing::ScratchFolder scratch;
  fs::path folder = scratch.root;
  write_bytes(folder / "x.py", "x");
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
    folder /= name;
    fs::create_directory(folder);
    write_bytes(folder / "x.py", "x");
  }
  auto listed = list_local_code_files(scratch.root.string());
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(relatives(listed.value()),
            (std::vector<std::string>{"a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/e", "a/b/c/d/e/f",
                                      "a/b/c/d/e/f/g", "a/b/c/d/e/f/x.py", "a/b/c/d/e/x.py", "a/b/c/d/x.py",
                                      "a/b/c/x.py", "a/b/x.py", "a/x.py", "x.py"}));
}

// A relative path reads "\" as a separator and carries text, so an entry whose name holds a "\" or
// is not UTF-8 could only be listed under a path naming another entry (or none): it is left out, and
// so is everything in such a folder.
TEST(ListLocalCodeFiles, LeavesOutNamesItsPathsCannotGiveBack) {
  testing::ScratchFolder scratch;
  const fs::path& dir = scratch.root;
  for (const char* folder : {"b", "w\\in", "caf\xE9"}) fs::create_directory(dir / folder);
  for (const char* file :
       {"b/x.py", "b\\x.py", "w\\in/y.py", "caf\xE9/z.py", "caf\xE9.py", "caf\xEF\xBF\xBD.py"}) {
    write_bytes(dir / file, "x");
  }
  const std::vector<std::string> expected{"b", "b/x.py", "caf\xEF\xBF\xBD.py"};
  auto listed = list_local_code_files(dir.string());
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(relatives(listed.value()), expected);
  for (const auto& entry : listed.value())
    EXPECT_EQ(entry.name, entry.relative.substr(entry.relative.rfind('/') + 1));

  testing::DispatchHarness harness;
  const auto stamped = harness.call("list_local_code_files_stamped", Json{{"root", dir.string()}});
  ASSERT_TRUE(stamped.value) << *stamped.error;
  EXPECT_EQ((*stamped.value)["relative"], Json(expected));
}

TEST(ListLocalCodeFiles, TheReplyTextIsWhatTheRecordsWouldBeWrittenAs) {
  testing::ScratchFolder scratch;
  const fs::path& dir = scratch.root;
  // Names that need escaping, or sort apart from their folder.
  for (const char* folder : {"a", "sp ace", "caf\xC3\xA9"}) fs::create_directory(dir / folder);
  for (const char* file : {"a/b.PY", "quote\"d.py", "tab\tnew\nline", "caf\xC3\xA9/x.Java", "a.b",
                           "\xC3\xA9t\xC3\xA9.py", "sp ace/ .py"}) {
    write_bytes(dir / file, "x");
  }
  const auto listed = list_local_code_files(dir.string());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 10u);
  const auto text = list_local_code_files_json(dir.string());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(),
            common::write_value(listed.value()).dump(-1, ' ', false, Json::error_handler_t::replace));

  EXPECT_EQ(list_local_code_files_json((dir / "absent").string()).error(), "that path is not a folder");
}

// The stamped reply's columns read back as the plain command's records.
Json records_of_columns(const Json& reply) {
  Json records = Json::array();
  const std::string kinds = reply["kinds"];
  EXPECT_EQ(kinds.size(), reply["relative"].size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::string relative = reply["relative"][i];
    const Json name = relative.substr(relative.rfind('/') + 1);
    const char kind = kinds[i];
    records.push_back(Json{{"relative", relative},
                           {"name", name},
                           {"kind", kind == 'd' ? "folder" : "file"},
                           {"language", kind == 'p'   ? Json("python")
                                        : kind == 'j' ? Json("java")
                                                      : Json()}});
  }
  return records;
}

TEST(ListLocalCodeFiles, TheStampedReplyHoldsTheListingInColumnsAndLeavesOutOneTheCallerHolds) {
  testing::ScratchFolder scratch;
  testing::DispatchHarness harness;
  const fs::path& dir = scratch.root;
  const std::string root = dir.string();
  const auto stamped = [&](const Json& known) {
    const auto answer = harness.call("list_local_code_files_stamped", Json{{"root", root}, {"known", known}});
    EXPECT_TRUE(answer.value) << *answer.error;
    return answer.value.value_or(Json());
  };
  const auto plain = [&] { return harness.call("list_local_code_files", Json{{"root", root}}).value; };

  EXPECT_EQ(stamped(nullptr),
            (Json{{"stamp", stamped(nullptr)["stamp"]}, {"relative", Json::array()}, {"kinds", ""}}));
  // Every kind and language, names that need escaping.
  for (const char* folder : {"a", "caf\xC3\xA9"}) fs::create_directory(dir / folder);
  for (const char* file :
       {"a/b.PY", "quote\"d.py", "tab\tnew\nline", "caf\xC3\xA9/x.Java", "a.b", "\xF0\x9F\x98\x80.py"}) {
    write_bytes(dir / file, "x");
  }

  // Without a stamp, or with another listing's, the whole listing comes.
  const Json first = stamped(nullptr);
  EXPECT_EQ(records_of_columns(first), plain());
  const std::string stamp = first["stamp"];
  EXPECT_EQ(stamp.size(), 16u);
  EXPECT_EQ(stamp.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(stamped("0000000000000000"), first);
  EXPECT_EQ(harness.call("list_local_code_files_stamped", Json{{"root", root}}).value, first);

  // The holder of the same listing gets its stamp alone.
  EXPECT_EQ(stamped(stamp), (Json{{"stamp", stamp}}));

  // Any change to the listing changes the stamp, and the listing comes again: a new file, a file
  // renamed to a name of the same length, a file that became a folder.
  std::set<std::string> stamps{stamp};
  const auto changed = [&] {
    const Json next = stamped(stamp);
    EXPECT_EQ(records_of_columns(next), plain());
    EXPECT_TRUE(stamps.insert(next["stamp"].get<std::string>()).second);
  };
  write_bytes(dir / "b.py", "x");
  changed();
  fs::remove(dir / "b.py");
  fs::rename(dir / "a.b", dir / "a.c");
  changed();
  fs::remove(dir / "a.c");
  fs::create_directory(dir / "a.c");
  changed();

  EXPECT_EQ(stamped_local_listing_json((dir / "absent").string(), stamp).error(),
            "that path is not a folder");
}

// The files the page shows come back with a stamp that tells a change without a read: the same
// while the file is as it was, another after any change, and none while a change is too recent to
// be told by the file system's times.
TEST(ListLocalCodeFiles, TheStampedReplyStampsTheFilesAskedFor) {
  testing::ScratchFolder scratch;
  const fs::path& dir = scratch.root;
  fs::create_directory(dir / "sub");
  write_bytes(dir / "a.py", "one");
  write_bytes(dir / "sub" / "b.py", "two");
  write_bytes(scratch.outside / "far.py", "x");
  fs::create_symlink(scratch.outside / "far.py", dir / "out.py");
  const std::string root = dir.string();
  const auto files_of = [&](const std::vector<std::string>& files, std::chrono::nanoseconds settle,
                            std::string_view known = {}) {
    auto reply = stamped_local_listing_json(root, known, files, settle);
    if (!reply.ok()) {
      ADD_FAILURE() << reply.error();
      return Json::object();
    }
    return Json::parse(reply.value());
  };
  const std::vector<std::string> shown{"a.py", "sub/b.py", "missing.py", "out.py", "../outside/far.py"};
  const Json first = files_of(shown, std::chrono::nanoseconds(0));
  const Json stamps = first["files"];
  ASSERT_EQ(stamps.size(), shown.size());
  EXPECT_TRUE(stamps["a.py"].is_string());
  EXPECT_NE(stamps["a.py"], stamps["sub/b.py"]);
  // Nothing to be found there, or nothing the page may read: no stamp to read by.
  for (const char* nowhere : {"missing.py", "out.py", "../outside/far.py"})
    EXPECT_EQ(stamps[nowhere], "-") << nowhere;

  // Unchanged files keep their stamps, also in the answer to the holder of the same listing.
  const Json again = files_of(shown, std::chrono::nanoseconds(0), first["stamp"].get<std::string>());
  EXPECT_EQ(again, (Json{{"stamp", first["stamp"]}, {"files", stamps}}));

  // Every change of content gives another stamp: written in place (even to the same size), replaced
  // by a rename, removed.
  std::set<std::string> seen{stamps["a.py"].get<std::string>()};
  const auto changed = [&](const char* how) {
    const Json now = files_of({"a.py"}, std::chrono::nanoseconds(0))["files"]["a.py"];
    EXPECT_TRUE(now.is_string() && seen.insert(now.get<std::string>()).second) << how << ": " << now;
  };
  // (Past one tick of the file system's clock first: within one, telling needs the content.)
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  write_bytes(dir / "a.py", "ONE");
  changed("in place");
  write_bytes(dir / "new.py", "one");
  fs::rename(dir / "new.py", dir / "a.py");
  changed("renamed over");
  fs::remove(dir / "a.py");
  changed("removed");

  // A file changed a moment ago has no stamp yet; the command waits two seconds for that.
  write_bytes(dir / "a.py", "one");
  EXPECT_EQ(files_of({"a.py"}, std::chrono::hours(1))["files"]["a.py"], nullptr);
  testing::DispatchHarness harness;
  const auto asked =
      harness.call("list_local_code_files_stamped",
                   Json{{"root", root}, {"known", nullptr}, {"files", Json{"a.py", "sub/b.py"}}});
  ASSERT_TRUE(asked.value) << *asked.error;
  EXPECT_EQ((*asked.value)["files"]["a.py"], nullptr);
  EXPECT_TRUE((*asked.value)["files"]["sub/b.py"].is_string() ||
              (*asked.value)["files"]["sub/b.py"].is_null());
  // Without files asked for, the answer holds none.
  const auto plain = harness.call("list_local_code_files_stamped", Json{{"root", root}});
  ASSERT_TRUE(plain.value) << *plain.error;
  EXPECT_FALSE(plain.value->contains("files"));
}

TEST(ListLocalCodeFiles, FailsWholeOnBadRootsAndUnreadableFolders) {
  testing::ScratchFolder scratch;
  write_bytes(scratch.root / "file.py", "x");
  for (const std::string& root : {(scratch.root / "file.py").string(), (scratch.root / "absent").string(),
                                  std::string(), scratch.root.string() + std::string("\0x", 2)}) {
    auto listed = list_local_code_files(root);
    ASSERT_FALSE(listed.ok()) << root;
    EXPECT_EQ(listed.error(), "that path is not a folder");
  }

  fs::create_directories(scratch.root / "ok" / "closed");
  write_bytes(scratch.root / "ok" / "closed" / "x.py", "x");
  testing::give_to_unprivileged(scratch.base);
  ::chmod((scratch.root / "ok" / "closed").c_str(), 0000);
  const std::string result = testing::run_unprivileged([&] {
    auto listed = list_local_code_files(scratch.root.string());
    return listed ? std::string("listed") : listed.error();
  });
  EXPECT_EQ(result, "cannot read folder: Permission denied (os error 13)");
}

}  // namespace
}  // namespace tavelorn::workspace
