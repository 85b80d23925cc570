#include "workspace/listing.hpp"

#include <gtest/gtest.h>

#include <set>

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

TEST(ListLocalCodeFiles, NamesThatAreNotUtf8BecomeReplacementCharacters) {
  testing::ScratchFolder scratch;
  write_bytes(scratch.root / "caf\xE9.py", "x");
  auto listed = list_local_code_files(scratch.root.string());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front(), (LocalEntry{"caf\xEF\xBF\xBD.py", "caf\xEF\xBF\xBD.py", "file", "python"}));
}

TEST(ListLocalCodeFiles, TheReplyTextIsWhatTheRecordsWouldBeWrittenAs) {
  testing::ScratchFolder scratch;
  const fs::path& dir = scratch.root;
  // Names that need escaping, are not UTF-8, hold a backslash (a separator in `relative`, not in
  // `name`), or sort apart from their folder.
  for (const char* folder : {"a", "a\\b", "sp ace", "caf\xE9"}) fs::create_directory(dir / folder);
  for (const char* file : {"a/b.PY", "a\\b/c.java", "quote\"d.py", "tab\tnew\nline", "caf\xE9/x.Java", "a.b",
                           "\xC3\xA9t\xC3\xA9.py", "back\\slash.py", "sp ace/ .py"}) {
    write_bytes(dir / file, "x");
  }
  const auto listed = list_local_code_files(dir.string());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 13u);
  const auto text = list_local_code_files_json(dir.string());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(),
            common::write_value(listed.value()).dump(-1, ' ', false, Json::error_handler_t::replace));
  // A name with a backslash keeps it; its relative path reads it as a separator.
  const auto found = std::find_if(listed->begin(), listed->end(),
                                  [](const LocalEntry& e) { return e.name == "back\\slash.py"; });
  ASSERT_NE(found, listed->end());
  EXPECT_EQ(found->relative, "back/slash.py");

  EXPECT_EQ(list_local_code_files_json((dir / "absent").string()).error(), "that path is not a folder");
}

// The stamped reply's columns read back as the plain command's records.
Json records_of_columns(const Json& reply) {
  Json records = Json::array();
  const std::string kinds = reply["kinds"];
  EXPECT_EQ(kinds.size(), reply["relative"].size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::string relative = reply["relative"][i];
    const std::string index = std::to_string(i);
    const Json name = reply["names"].contains(index) ? reply["names"][index]
                                                     : Json(relative.substr(relative.rfind('/') + 1));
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

  EXPECT_EQ(stamped(nullptr), (Json{{"stamp", stamped(nullptr)["stamp"]},
                                    {"relative", Json::array()},
                                    {"kinds", ""},
                                    {"names", Json::object()}}));
  // Every kind and language, names that need escaping, are not UTF-8, or hold a backslash (not the
  // last component of their relative path).
  for (const char* folder : {"a", "a\\b", "caf\xE9"}) fs::create_directory(dir / folder);
  for (const char* file : {"a/b.PY", "a\\b/c.java", "quote\"d.py", "tab\tnew\nline", "caf\xE9/x.Java", "a.b",
                           "back\\slash.py", "\xF0\x9F\x98\x80.py"}) {
    write_bytes(dir / file, "x");
  }

  // Without a stamp, or with another listing's, the whole listing comes.
  const Json first = stamped(nullptr);
  EXPECT_EQ(records_of_columns(first), plain());
  EXPECT_EQ(first["names"], (Json{{"2", "a\\b"}, {"5", "back\\slash.py"}}));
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
