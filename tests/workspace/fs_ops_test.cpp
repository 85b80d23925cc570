#include "workspace/fs_ops.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "common/text.hpp"
#include "workspace/confined_folders.hpp"
#include "workspace/file_commands.hpp"
#include "workspace/file_reads.hpp"
#include "workspace/file_writes.hpp"
#include "workspace/fixture.hpp"
#include "workspace/open_beneath.hpp"
#include "workspace/remove_tree.hpp"

namespace tavelorn::workspace {
namespace {

using testing::ScratchFolder;
namespace fs = std::filesystem;

TEST(Utf8, AcceptsOnlyStrictUtf8) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii\r\n", true},
      {"\xEF\xBB\xBFwith BOM", true},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // two, three and four bytes
      {"\xF4\x8F\xBF\xBF", true},                        // U+10FFFF
      {"\xED\x9F\xBF", true},                            // U+D7FF, just below the surrogates
      {std::string("nul\0inside", 10), true},
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong "/"
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},       // a lone continuation byte
      {"\xE2\x82", false},   // truncated at the end
      {"\xE2\x82x", false},  // truncated in the middle
      {"\xC3\xA9\xA9", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
  // The fast path over ASCII must not skip a bad byte at any position of an eight-byte word.
  for (std::size_t at = 0; at < 24; ++at) {
    std::string text(24, 'a');
    text[at] = '\xFF';
    EXPECT_FALSE(common::is_valid_utf8(text)) << at;
  }
}

TEST(MakeConfinedFolders, NeverMakesAnythingOutsideTheRoot) {
  ScratchFolder scratch;
  fs::create_directories(scratch.root / "real");
  fs::create_directory_symlink(scratch.outside, scratch.root / "out");
  fs::create_directory_symlink(scratch.root / "real", scratch.root / "in");
  testing::write_bytes(scratch.root / "file", "x");
  const std::string root = scratch.root.string();
  const struct {
    std::vector<std::string> names;
    std::string error;
    std::string made;  // the folder that must exist afterwards
  } cases[] = {
      {{"out", "x", "y"}, "path leaves the assigned folder", ""},
      {{"out"}, "path leaves the assigned folder", ""},
      {{"in", "x", "y"}, "", "real/x/y"},
      {{"a", "b", "c"}, "", "a/b/c"},
      {{}, "", "."},
      {{"file"}, "cannot create folder: File exists (os error 17)", ""},
      {{"file", "sub"}, "cannot create folder: Not a directory (os error 20)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    auto made = make_confined_folders(root, c.names);
    if (!c.error.empty()) {
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error(), c.error);
      continue;
    }
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made->path, fs::weakly_canonical(scratch.root / c.made).string());
    EXPECT_TRUE(fs::is_directory(scratch.root / c.made));
  }
  EXPECT_TRUE(fs::is_empty(scratch.outside));

  auto again = make_confined_folders(root, std::vector<std::string>{"a", "b", "c", "d"});
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->created.size(), 1u);
  EXPECT_EQ(again->created[0].name, "d");

  // Taking the new folder back goes through the folder it was made in, wherever its path leads now.
  fs::rename(scratch.root / "a" / "b" / "c", scratch.root / "a" / "b" / "moved");
  fs::create_directory_symlink(scratch.outside, scratch.root / "a" / "b" / "c");
  fs::create_directory(scratch.outside / "d");
  remove_made_folders(again.value());
  EXPECT_FALSE(testing::entry_exists(scratch.root / "a" / "b" / "moved" / "d"));
  EXPECT_TRUE(fs::is_directory(scratch.outside / "d"));
}

TEST(OpenBeneath, FollowsNoLinkAndNoParentFolderEitherWay) {
  ScratchFolder scratch;
  fs::create_directories(scratch.root / "a" / "b");
  testing::write_bytes(scratch.root / "a" / "b" / "x", "x");
  fs::create_directory_symlink(scratch.root / "a", scratch.root / "inside-link");
  fs::create_directory_symlink("a", scratch.root / "relative-link");
  fs::create_directory_symlink(scratch.outside, scratch.root / "out");
  fs::create_symlink("b/x", scratch.root / "a" / "file-link");
  auto root = open_assigned_folder(scratch.root.string());
  ASSERT_TRUE(root.ok()) << root.error();
  const struct {
    const char* relative;
    int flags;
    int error;  // 0: opens
  } cases[] = {
      {"a/b/x", O_RDONLY, 0},
      {".", O_PATH | O_DIRECTORY, 0},
      {"a/b", O_PATH | O_DIRECTORY, 0},
      {"out/anything", O_RDONLY, ELOOP},
      {"inside-link/b/x", O_RDONLY, ELOOP},
      {"relative-link/b/x", O_RDONLY, ELOOP},
      {"a/file-link", O_RDONLY, ELOOP},
      {"a/file-link", O_PATH | O_NOFOLLOW, 0},  // the link itself
      {"a/b/x/y", O_RDONLY, ENOTDIR},
      {"a/missing", O_RDONLY, ENOENT},
  };
  // Climbing out through the parent folder, even back in again.
  const std::string climbing = "a/../../root/a/b/x";
  using Open = int (*)(int, std::string_view, int, mode_t);
  for (const Open open : {Open(&open_beneath), Open(&open_beneath_by_walk)}) {
    const int fd = open(root->get(), climbing, O_RDONLY, 0);
    EXPECT_EQ(fd < 0 ? errno : 0, EXDEV);
    if (fd >= 0) ::close(fd);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.relative) + (open == &open_beneath ? " (openat2)" : " (walk)"));
      const int fd = open(root->get(), c.relative, c.flags, 0);
      const int error = fd < 0 ? errno : 0;
      if (fd >= 0) ::close(fd);
      EXPECT_EQ(error, c.error) << std::strerror(error);
    }
  }
  EXPECT_TRUE(is_confinement_error(ELOOP) && is_confinement_error(EXDEV) && !is_confinement_error(ENOENT));
  EXPECT_EQ(relative_below("/r/s", "/r/s"), ".");
  EXPECT_EQ(relative_below("/r/s", "/r/s/a/b"), "a/b");
  EXPECT_EQ(relative_below("/", "/a/b"), "a/b");
}

TEST(SaveFileAtomically, ReplacesTheFileKeepingItsModeAndLeavesNothingBeside) {
  ScratchFolder scratch;
  const fs::path target = scratch.root / "script.py";
  testing::write_bytes(target, "old content that is longer than the new one");
  ::chmod(target.c_str(), 0751);
  auto folder = open_folder(scratch.root.string());
  ASSERT_TRUE(folder.ok());

  ASSERT_TRUE(save_file_atomically(folder->get(), "script.py", "new\r\n").ok());
  EXPECT_EQ(testing::read_bytes_of(target), "new\r\n");
  EXPECT_EQ(testing::mode_of(target), 0751u);
  ASSERT_TRUE(save_file_atomically(folder->get(), "fresh.py", "").ok());
  EXPECT_EQ(testing::read_bytes_of(scratch.root / "fresh.py"), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.root), fs::directory_iterator()), 2);
}

TEST(SaveFileAtomically, RefusesLinksFoldersAndSpecialFiles) {
  ScratchFolder scratch;
  fs::create_symlink(scratch.outside / "planted.py", scratch.root / "dangling.py");
  testing::write_bytes(scratch.outside / "victim.py", "keep");
  fs::create_symlink(scratch.outside / "victim.py", scratch.root / "link.py");
  fs::create_directory(scratch.root / "folder");
  ASSERT_EQ(::mkfifo((scratch.root / "pipe").c_str(), 0600), 0);
  auto folder = open_folder(scratch.root.string());
  ASSERT_TRUE(folder.ok());
  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"dangling.py", "Too many levels of symbolic links (os error 40)"},
      {"link.py", "Too many levels of symbolic links (os error 40)"},
      {"folder", "Is a directory (os error 21)"},
      {"pipe", "not a regular file"},
  };
  const auto before = scratch.snapshot();
  for (const auto& c : cases) {
    auto saved = save_file_atomically(folder->get(), c.name, "payload");
    ASSERT_FALSE(saved.ok()) << c.name;
    EXPECT_EQ(saved.error(), c.error) << c.name;
  }
  EXPECT_EQ(scratch.snapshot(), before);
}

// Runs `body` in a child limited to `limit` bytes per file, as when the disk fills up mid-write.
std::string with_file_size_limit(rlim_t limit, const std::function<std::string()>& body) {
  return testing::run_unprivileged([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string("setrlimit failed");
    return body();
  });
}

TEST(SaveFileAtomically, AFailedWriteLeavesTheOldFileWhole) {
  ScratchFolder scratch;
  const fs::path target = scratch.root / "main.py";
  testing::write_bytes(target, "print('original')\n");
  testing::give_to_unprivileged(scratch.base);
  const std::string result = with_file_size_limit(4096, [&] {
    auto folder = open_folder(scratch.root.string());
    if (!folder) return folder.error();
    auto saved = save_file_atomically(folder->get(), "main.py", std::string(100000, 'x'));
    return saved ? std::string("saved") : saved.error();
  });
  EXPECT_EQ(result, "File too large (os error 27)");
  EXPECT_EQ(testing::read_bytes_of(target), "print('original')\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.root), fs::directory_iterator()), 1);
}

TEST(CopyRegularFile, AFailedCopyLeavesNoPartialDestination) {
  ScratchFolder scratch;
  testing::write_bytes(scratch.base / "big.bin", std::string(200000, 'b'));
  testing::give_to_unprivileged(scratch.base);
  const std::string result = with_file_size_limit(8192, [&] {
    auto folder = open_folder(scratch.root.string());
    if (!folder) return folder.error();
    auto copied = copy_regular_file((scratch.base / "big.bin").string(), folder->get(), "copy.bin");
    return copied ? std::string("copied") : copied.error();
  });
  EXPECT_EQ(result, "File too large (os error 27)");
  EXPECT_FALSE(testing::entry_exists(scratch.root / "copy.bin"));
}

TEST(CopyRegularFile, CopiesBytesAndModeAndNeverOpensAnExistingName) {
  ScratchFolder scratch;
  const std::string content = std::string("\xEF\xBB\xBF", 3) + std::string(300000, 'q') + "\r\n";
  testing::write_bytes(scratch.root / "src.py", content);
  ::chmod((scratch.root / "src.py").c_str(), 0444);
  fs::create_symlink(scratch.outside / "planted", scratch.root / "dangling");
  auto folder = open_folder(scratch.root.string());
  ASSERT_TRUE(folder.ok());

  ASSERT_TRUE(copy_regular_file((scratch.root / "src.py").string(), folder->get(), "dst.py").ok());
  EXPECT_EQ(testing::read_bytes_of(scratch.root / "dst.py"), content);
  EXPECT_EQ(testing::mode_of(scratch.root / "dst.py"), 0444u);

  auto onto_link = copy_regular_file((scratch.root / "src.py").string(), folder->get(), "dangling");
  ASSERT_FALSE(onto_link.ok());
  EXPECT_EQ(onto_link.error(), "File exists (os error 17)");
  EXPECT_FALSE(testing::entry_exists(scratch.outside / "planted"));
}

TEST(RenameWithoutReplacing, NeverReplacesAFileFolderOrLinkInEitherForm) {
  ScratchFolder scratch;
  const fs::path& root = scratch.root;
  testing::write_bytes(root / "a.py", "a");
  testing::write_bytes(root / "b.py", "b");
  fs::create_directory(root / "folder");
  fs::create_symlink(scratch.outside / "missing", root / "dangling");
  auto folder = open_folder(root.string());
  ASSERT_TRUE(folder.ok());
  const int fd = folder->get();

  for (auto rename : {&rename_without_replacing, &rename_checked_fallback}) {
    for (const char* taken : {"b.py", "folder", "dangling"}) {
      EXPECT_EQ(rename(fd, "a.py", fd, taken), EEXIST) << taken;
    }
    EXPECT_EQ(testing::read_bytes_of(root / "a.py"), "a");
    EXPECT_EQ(testing::read_bytes_of(root / "b.py"), "b");
    EXPECT_TRUE(fs::is_symlink(root / "dangling"));
    EXPECT_EQ(rename(fd, "a.py", fd, "c.py"), 0);
    EXPECT_EQ(rename(fd, "c.py", fd, "a.py"), 0);
    EXPECT_EQ(rename(fd, "missing.py", fd, "d.py"), ENOENT);
  }
}

TEST(RemoveTree, RemovesLinksThemselvesAndNeverWhatTheyPointTo) {
  ScratchFolder scratch;
  const fs::path tree = scratch.root / "tree";
  fs::create_directories(tree / "deep" / "deeper");
  testing::write_bytes(tree / "deep" / "deeper" / "file.py", "x");
  testing::write_bytes(tree / "readonly.py", "r");
  ::chmod((tree / "readonly.py").c_str(), 0444);
  testing::write_bytes(scratch.outside / "precious.txt", "keep me");
  fs::create_directories(scratch.outside / "sub");
  testing::write_bytes(scratch.outside / "sub" / "also.txt", "keep me too");
  fs::create_directory_symlink(scratch.outside, tree / "deep" / "to-outside");
  fs::create_symlink(scratch.outside / "precious.txt", tree / "file-link");
  fs::create_symlink("nowhere", tree / "dangling");
  ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0600), 0);

  auto folder = open_folder(scratch.root.string());
  ASSERT_TRUE(folder.ok());
  ASSERT_TRUE(remove_tree(folder->get(), "tree").ok());
  EXPECT_FALSE(testing::entry_exists(tree));
  EXPECT_EQ(testing::read_bytes_of(scratch.outside / "precious.txt"), "keep me");
  EXPECT_EQ(testing::read_bytes_of(scratch.outside / "sub" / "also.txt"), "keep me too");
}

TEST(RemoveTree, RemovesAChainDeeperThanTheStackOrTheDescriptorsAllow) {
  // In memory where the system offers it: a disk makes each of the 20,000 removals slow.
  char pattern[] = "/dev/shm/tavelorn-deep-XXXXXX";
  const bool in_memory = ::mkdtemp(pattern) != nullptr;
  ScratchFolder scratch;
  const fs::path root = in_memory ? fs::path(pattern) : scratch.root;
  // 20,000 levels, far past the longest path the system takes, so it is built level by level.
  constexpr int kLevels = 20000;
  int at = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::mkdirat(at, "chain", 0755), 0);
  int level = ::openat(at, "chain", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ::close(at);
  for (int i = 0; i < kLevels; ++i) {
    if (i % 5000 == 0) ::close(::openat(level, "file.py", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::mkdirat(level, "d", 0755), 0) << i;
    const int next = ::openat(level, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(level);
    level = next;
  }
  ::close(level);

  // A small stack and few descriptors: a removal that recursed or held a descriptor per level
  // would crash or fail here.
  const std::string result = testing::run_in_child([&] {
    const rlimit stack{256 * 1024, 256 * 1024};
    const rlimit descriptors{128, 128};
    if (::setrlimit(RLIMIT_STACK, &stack) != 0 || ::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) {
      return std::string("setrlimit failed");
    }
    auto removed = delete_local_entry({root.string(), "chain"});
    return removed ? std::string("deleted") : removed.error();
  });
  EXPECT_EQ(result, "deleted");
  EXPECT_FALSE(testing::entry_exists(root / "chain"));
  if (in_memory) {
    if (auto folder = open_folder(root.parent_path().string())) {
      [[maybe_unused]] auto ignored = remove_tree(folder->get(), root.filename().string());
    }
  }
}

TEST(RemoveTree, OpensUpReadOnlyFoldersInsideTheTree) {
  ScratchFolder scratch;
  const fs::path tree = scratch.root / "tree";
  fs::create_directories(tree / "locked" / "closed");
  testing::write_bytes(tree / "locked" / "a.py", "a");
  testing::write_bytes(tree / "locked" / "closed" / "b.py", "b");
  testing::give_to_unprivileged(scratch.base);
  ::chmod((tree / "locked" / "closed").c_str(), 0000);  // cannot even be read
  ::chmod((tree / "locked").c_str(), 0555);             // its entries cannot be removed
  ::chmod(tree.c_str(), 0555);                          // nor can "locked" itself

  const std::string result = testing::run_unprivileged([&] {
    auto folder = open_folder(scratch.root.string());
    if (!folder) return folder.error();
    auto removed = remove_tree(folder->get(), "tree");
    return removed ? std::string("removed") : removed.error();
  });
  EXPECT_EQ(result, "removed");
  EXPECT_FALSE(testing::entry_exists(tree));
}

TEST(RemoveTree, DoesNotEnterAnotherFileSystem) {
  ScratchFolder scratch;
  const fs::path tree = scratch.root / "tree";
  fs::create_directories(tree / "mounted");
  // A private mount namespace in a child: the mount vanishes with it.
  const std::string result = testing::run_in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tavelorn-test", (tree / "mounted").c_str(), "tmpfs", 0, nullptr) != 0) {
      return "cannot mount";
    }
    testing::write_bytes(tree / "mounted" / "elsewhere.txt", "kept");
    auto folder = open_folder(scratch.root.string());
    if (!folder) return folder.error();
    auto removed = remove_tree(folder->get(), "tree");
    if (removed) return "removed";
    return removed.error() +
           (testing::entry_exists(tree / "mounted" / "elsewhere.txt") ? " (kept)" : " (lost)");
  });
  if (result == "cannot mount") GTEST_SKIP() << "no permission to mount a file system here";
  EXPECT_EQ(result, "Invalid cross-device link (os error 18) (kept)");
}

TEST(ReadRegularFile, RefusesSpecialFilesWithoutBlockingAndHonoursTheLimit) {
  ScratchFolder scratch;
  ASSERT_EQ(::mkfifo((scratch.root / "pipe").c_str(), 0600), 0);
  testing::write_bytes(scratch.root / "ten", "0123456789");
  fs::create_symlink("ten", scratch.root / "link");
  const struct {
    const char* name;
    std::uint64_t limit;
    FileRead::Outcome outcome;
    std::string text;  // the bytes, or the error
  } cases[] = {
      {"pipe", 100, FileRead::Outcome::failed, "not a regular file"},
      {"ten", 10, FileRead::Outcome::ok, "0123456789"},
      {"ten", 9, FileRead::Outcome::too_large, ""},
      {".", 100, FileRead::Outcome::failed, "Is a directory (os error 21)"},
      {"link", 100, FileRead::Outcome::failed, "Too many levels of symbolic links (os error 40)"},
      {"absent", 100, FileRead::Outcome::failed, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileRead read = read_regular_file((scratch.root / c.name).string(), c.limit);
    EXPECT_EQ(read.outcome, c.outcome);
    EXPECT_EQ(c.outcome == FileRead::Outcome::ok ? read.bytes : read.error, c.text);
  }
}

}  // namespace
}  // namespace tavelorn::workspace
