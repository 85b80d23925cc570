/*
 * Runs the workspace path functions over tables of cases, from a purely lexical join, through a
 * resolver that follows links on a real scratch tree, to containment, root stripping and the
 * choice of a language by extension. Most tables pair an input with either the expected value or a
 * marker for failure, and the loop below each table branches on that marker. Error texts are
 * compared in full, so rewording a message breaks these tests. Expected paths are built from the
 * scratch root, which must therefore already be free of links.
 */
#include "workspace/confinement.hpp"

#include <gtest/gtest.h>

#include "workspace/fixture.hpp"

namespace tavelorn::workspace {
namespace {

using testing::ScratchFolder;
namespace fs = std::filesystem;

const std::string kNoSuchEntry = "No such file or directory (os error 2)";

// Both slash and backslash separate names, and ".." is refused even where it would stay inside, as
// in "a/../b". Incomplete absolute forms such as "/a", "C:" or "\\server" count as leaving the
// folder, while complete ones such as "C:\a" or "\\server\share" get the "must be relative"
// message. "ab:c" and "x/c:" pass because a drive is one letter and a colon at the very start.
TEST(JoinWorkspacePath, ChecksRelativePathsLexically) {
  ScratchFolder scratch;
  const std::string root = scratch.root.string();
  const struct {
    std::string relative;
    std::string joined;  // below the root, "" for the root itself
    std::string error;
  } cases[] = {
      {"a/b", "/a/b", ""},
      {"a\\b", "/a/b", ""},
      {"./a/b", "/a/b", ""},
      {"a/./b", "/a/b", ""},
      {"a/b/", "/a/b", ""},
      {"a//b\\", "/a/b", ""},
      {"not-there/x.py", "/not-there/x.py", ""},  // lexical: nothing on disk is looked at
      {"ab:c", "/ab:c", ""},
      {"x/c:", "/x/c:", ""},
      {".", "", ""},
      {"./", "", ""},
      {".\\.", "", ""},
      {"", "", "path is empty"},
      {"/a", "", "path leaves the assigned folder"},
      {"\\a", "", "path leaves the assigned folder"},
      {"//", "", "path leaves the assigned folder"},
      {"\\\\server", "", "path leaves the assigned folder"},
      {"C:", "", "path leaves the assigned folder"},
      {"c:a", "", "path leaves the assigned folder"},
      {"../a", "", "path leaves the assigned folder"},
      {"a/../b", "", "path leaves the assigned folder"},
      {"a/..", "", "path leaves the assigned folder"},
      {"a\\..\\..\\b", "", "path leaves the assigned folder"},
      {std::string("a\0b", 3), "", "path leaves the assigned folder"},
      {"C:\\a", "", "path must be relative to the assigned folder"},
      {"c:/a", "", "path must be relative to the assigned folder"},
      {"\\\\server\\share", "", "path must be relative to the assigned folder"},
      {"//server/share/x.py", "", "path must be relative to the assigned folder"},
      {"\\\\?\\C:\\x", "", "path must be relative to the assigned folder"},
      {"\\\\.\\COM1", "", "path must be relative to the assigned folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    auto joined = join_workspace_path(root, c.relative);
    // An empty error marks a row that must succeed. An ASSERT returns from the whole test, so a
    // wrong outcome in one row also skips the rows after it.
    if (!c.error.empty()) {
      ASSERT_FALSE(joined.ok());
      EXPECT_EQ(joined.error(), c.error);
      continue;
    }
    ASSERT_TRUE(joined.ok()) << joined.error();
    EXPECT_EQ(joined->root, root);
    // "a\b" must give the root plus "/a/b", and "." the root itself with no separator at its end.
    EXPECT_EQ(joined->path, root + c.joined);
  }
}

TEST(JoinWorkspacePath, AMissingRootIsReportedFirst) {
  ScratchFolder scratch;
  // All of these but "a.py" would be refused even below an existing root, so getting the root's
  // error shows that the root is checked before the relative path.
  for (const char* relative : {"", "a.py", "/a", "C:\\a", ".."}) {
    SCOPED_TRACE(relative);
    auto joined = join_workspace_path((scratch.base / "gone").string(), relative);
    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(joined.error(), "folder not found: " + kNoSuchEntry);
  }
  // A NUL in the root would otherwise cut it short and name another folder.
  auto joined = join_workspace_path(scratch.root.string() + std::string("\0/..", 4), "a");
  ASSERT_FALSE(joined.ok());
  // The explicit length of 4 keeps the NUL and the "/.." after it in the string. The expected
  // error is EINVAL, not ENOENT, so the root is refused as malformed and not looked up.
  EXPECT_EQ(joined.error(), "folder not found: Invalid argument (os error 22)");
}

TEST(ResolveWorkspacePath, ResolvesLinksAndConfinesTheResult) {
  ScratchFolder scratch;
  const fs::path& root = scratch.root;
  fs::create_directories(root / "a");
  testing::write_bytes(root / "a" / "f.py", "x");
  testing::write_bytes(scratch.outside / "secret.txt", "s");
  testing::write_bytes(scratch.evil / "file.txt", "e");
  // A relative link target is read from the folder that holds the link, so "in" leads to the
  // root's own "a".
  fs::create_directory_symlink("a", root / "in");
  fs::create_symlink("a/f.py", root / "in-file");
  fs::create_directory_symlink(scratch.outside, root / "out");
  fs::create_directory_symlink(scratch.evil, root / "sib");
  // The target is never created. The row for this link expects the link's own path back, not the
  // path it points to.
  fs::create_symlink(scratch.outside / "not-yet.txt", root / "dangling");
  fs::create_directory_symlink(root, root / "self");

  const std::string canonical = root.string();
  // Only the last component may be absent: "new.py" and "in/new.py" resolve, but "missing/new.py"
  // fails because its parent does not exist. "out/new.py" is refused although it does not exist,
  // since its parent already resolves to a folder outside the root.
  const struct {
    std::string relative;
    std::string resolved;  // below the root
    std::string error;
  } cases[] = {
      {"a/f.py", "/a/f.py", ""},
      {"a\\f.py", "/a/f.py", ""},
      {"in/f.py", "/a/f.py", ""},
      {"in", "/a", ""},
      {"in-file", "/a/f.py", ""},
      {"new.py", "/new.py", ""},
      {"in/new.py", "/a/new.py", ""},
      {"self/a", "/a", ""},
      {".", "", ""},
      {"dangling", "/dangling", ""},  // a link whose target is missing counts as absent
      {"missing/new.py", "", "folder not found: " + kNoSuchEntry},
      {"out", "", "path leaves the assigned folder"},
      {"out/secret.txt", "", "path leaves the assigned folder"},
      {"out/new.py", "", "path leaves the assigned folder"},
      {"sib/file.txt", "", "path leaves the assigned folder"},
      {"sib", "", "path leaves the assigned folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    auto resolved = resolve_workspace_path(canonical, c.relative);
    if (!c.error.empty()) {
      ASSERT_FALSE(resolved.ok());
      EXPECT_EQ(resolved.error(), c.error);
      continue;
    }
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_EQ(resolved.value(), canonical + c.resolved);
  }

  // The root is canonicalised too: given through a link, or with a trailing separator.
  fs::create_directory_symlink(root, scratch.base / "root-link");
  // The third spelling has ".." in the root, which is accepted there although the same component
  // in a relative path is refused. All three must give one and the same canonical result.
  for (const std::string& given :
       {(scratch.base / "root-link").string(), canonical + "/", canonical + "/./a/.."}) {
    auto resolved = resolve_workspace_path(given, "in/f.py");
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_EQ(resolved.value(), canonical + "/a/f.py");
  }
}

// A plain prefix comparison would accept "/w/root-evil" for "/w/root", so the match must end at a
// separator. A folder lies within itself, "/" holds every absolute path, and a separator at the
// end of the folder changes nothing.
TEST(LiesWithin, ComparesWholeComponents) {
  const struct {
    const char* folder;
    const char* path;
    bool inside;
  } cases[] = {
      {"/w/root", "/w/root", true},      {"/w/root", "/w/root/a", true}, {"/w/root", "/w/root-evil", false},
      {"/w/root", "/w/rootx/a", false},  {"/w/root", "/w", false},       {"/", "/anything", true},
      {"/w/root/", "/w/root/a/b", true}, {"/w/root", "/w/roo", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lies_within(c.folder, c.path), c.inside) << c.folder << " " << c.path;
}

// The result is text for display or exchange and need not lead back to the same file: the invalid
// byte FF becomes U+FFFD (EF BF BD), and a backslash inside one Linux name becomes a slash.
TEST(WorkspaceRelativePath, StripsTheRootComponentWise) {
  const struct {
    const char* root;
    std::string path;
    std::string relative;
    // A flag of its own is needed because an empty relative path is a valid answer, the one for
    // the root itself.
    bool leaves;
  } cases[] = {
      {"/w/root", "/w/root", "", false},
      {"/w/root", "/w/root/a/b.py", "a/b.py", false},
      {"/w/root", "/w/root//a/./b.py", "a/b.py", false},
      {"/", "/etc/x", "etc/x", false},
      {"/w/root", "/w/root/bad\xff.py", "bad\xEF\xBF\xBD.py", false},
      {"/w/root", "/w/root/back\\slash", "back/slash", false},
      {"/w/root", "/w/root-evil/a", "", true},
      {"/w/root", "/w", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto relative = workspace_relative_path(c.root, c.path);
    if (c.leaves) {
      ASSERT_FALSE(relative.ok());
      EXPECT_EQ(relative.error(), "path leaves the assigned folder");
    } else {
      ASSERT_TRUE(relative.ok());
      EXPECT_EQ(relative.value(), c.relative);
    }
  }
}

// The extension is taken from the last component without regard to case, and a separator at the
// end is ignored. ".py" is a name without an extension, while "..py" is the stem "." with the
// extension "py". "dir.py/.." ends in "..", so the earlier "dir.py" does not count.
TEST(LanguageForPath, LooksAtTheLastExtensionOnly) {
  const struct {
    const char* path;
    std::optional<std::string> language;
  } cases[] = {
      {"Main.JAVA", "java"}, {"a.Py", "python"},          {"src/app/main.py", "python"},
      {"x\\y.java", "java"}, {"..py", "python"},          {"a.py/", "python"},
      {".py", std::nullopt}, {"a.pyw", std::nullopt},     {"a.py.txt", std::nullopt},
      {"a.", std::nullopt},  {"README", std::nullopt},    {"..", std::nullopt},
      {"py", std::nullopt},  {"dir.py/..", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(language_for_path(c.path), c.language) << c.path;
}

}  // namespace
}  // namespace tavelorn::workspace
