/*
 * Tries the temporary-folder functions on real folders: choosing a base, refusing one that is not
 * private, making uniquely named folders and removing trees. temp_base_in is given its two
 * candidate parents and the user id, so the tests steer the choice without touching the
 * environment. Functions that make folders answer a TempPath, and mode_of reads the resulting
 * permissions back from disk.
 */
#include "common/temp_base.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>

#include "support.hpp"

namespace tavelorn::common {
namespace {

using testing::ScratchFolder;

mode_t mode_of(const std::string& path) {
  // Starts zeroed so that a failed lstat yields mode 0, which no check here accepts. lstat
  // describes a link itself, not its target.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(TempBase, UsesTheRuntimeFolderElseAPerUserFolderAndKeepsItPrivate) {
  ScratchFolder runtime;
  ScratchFolder tmp;
  const uid_t uid = ::geteuid();

  const TempPath in_runtime = temp_base_in(runtime.str(), tmp.str(), uid);
  ASSERT_TRUE(in_runtime.ok()) << in_runtime.error;
  EXPECT_EQ(in_runtime.path, runtime.str() + "/tavelorn");
  EXPECT_EQ(mode_of(in_runtime.path), 0700u);

  const std::string fallback = tmp.str() + "/tavelorn-" + std::to_string(uid);
  // None of these is an existing absolute folder, so each leads to the fallback. The first round
  // makes it, and the later two must accept it as it stands.
  for (const std::string& unusable :
       {std::string(), std::string("relative/run"), runtime.str() + "/missing"}) {
    const TempPath base = temp_base_in(unusable, tmp.str(), uid);
    ASSERT_TRUE(base.ok()) << base.error;
    EXPECT_EQ(base.path, fallback) << unusable;
  }
  EXPECT_EQ(mode_of(fallback), 0700u);
}

TEST(TempBase, RefusesABaseSomeoneElseCouldReachOrPlanted) {
  ScratchFolder tmp;
  const uid_t uid = ::geteuid();
  const std::string base = tmp.str() + "/tavelorn-" + std::to_string(uid);
  const std::string expected_error = "the temporary folder " + base + " is not a private folder of this user";

  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  // The first case calls chmod after mkdir because the umask reduces mkdir's mode: 0755 under a
  // umask of 077 would give 0700, a private folder.
  const Case cases[] = {
      {"open to others",
       [&] {
         ::mkdir(base.c_str(), 0755);
         ::chmod(base.c_str(), 0755);
       }},
      {"a link to elsewhere", [&] { ::symlink(tmp.str().c_str(), base.c_str()); }},
      {"a file", [&] { tmp.write("tavelorn-" + std::to_string(uid), "x"); }},
      {"another owner",
       [&] {
         ::mkdir(base.c_str(), 0700);
         (void)::chown(base.c_str(), uid + 1, static_cast<gid_t>(-1));
       }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(base);
    c.plant();
    // Without root the chown fails and leaves a private folder of this user, which would rightly
    // be accepted.
    if (c.name == "another owner" && uid != 0) continue;  // only root can give a folder away
    const TempPath found = temp_base_in("", tmp.str(), uid);
    EXPECT_FALSE(found.ok()) << c.name;
    EXPECT_EQ(found.error, expected_error) << c.name;
  }
}

TEST(TempBase, MakesFreshUniqueFolders) {
  ScratchFolder base;
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const TempPath made = make_unique_folder("tavelorn-run-", base.str());
    ASSERT_TRUE(made.ok()) << made.error;
    const std::string name = std::filesystem::path(made.path).filename();
    EXPECT_TRUE(std::regex_match(name, std::regex("tavelorn-run-[A-Za-z0-9]{6}"))) << name;
    EXPECT_EQ(mode_of(made.path), 0700u);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 50u);

  const TempPath failed = make_unique_folder("x-", base.str() + "/missing");
  EXPECT_EQ(failed.error, "No such file or directory (os error 2)");

  // Takes no base argument, so the folder is made outside the ScratchFolder and the test has to
  // remove it itself.
  const TempPath private_folder = ensure_private_folder("tavelorn-runner-test");
  ASSERT_TRUE(private_folder.ok()) << private_folder.error;
  EXPECT_EQ(mode_of(private_folder.path), 0700u);
  EXPECT_EQ(ensure_private_folder("tavelorn-runner-test").path, private_folder.path);
  EXPECT_EQ(remove_tree(private_folder.path), 0);
}

TEST(RemoveTree, RemovesEverythingBelowButNeverFollowsLinks) {
  ScratchFolder outside;
  const std::string kept = outside.write("keep/precious.txt", "mine");
  ScratchFolder tree;
  tree.write("a/b/c/deep.txt", "x");
  tree.write("top.txt", "x");
  ::symlink((outside.str() + "/keep").c_str(), (tree.str() + "/a/link-to-folder").c_str());
  ::symlink(kept.c_str(), (tree.str() + "/link-to-file").c_str());
  // A folder its program locked up is still removed.
  std::filesystem::create_directories(tree.path() / "locked/inner");
  // Written before the folders lose their permissions. Inner is then locked before its parent,
  // because with mode 0 on the parent an ordinary user could no longer reach inner to change it.
  tree.write("locked/inner/f", "x");
  ::chmod((tree.str() + "/locked/inner").c_str(), 0);
  ::chmod((tree.str() + "/locked").c_str(), 0);

  EXPECT_EQ(remove_tree(tree.str()), 0);
  EXPECT_FALSE(std::filesystem::exists(tree.path()));
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_EQ(remove_tree(tree.str()), 0) << "an absent path counts as removed";
}

}  // namespace
}  // namespace tavelorn::common
