/*
 * Exercises the store of finished compiles in two halves: the key that names a compile, and the
 * cache that keeps and gives back its result. A kept compile becomes one file named by its key
 * inside the cache folder, so the tests damage or age an entry by working on that file directly.
 * What they check is a round trip through keep and restore, which entries go when the cache is
 * full, and which folders it refuses. Scratch folders play the base, the compile's folder and the
 * run's folder.
 */
#include "runner/class_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support.hpp"

namespace tavelorn::runner {
namespace {

using testing::ScratchFolder;

// Binary mode and a read by iterator keep NUL bytes and line feeds as they are. A file that can't
// be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A failed compile with no class files: the text alone tells one kept entry from another.
ProcessOutput refusal(std::string text) {
  ProcessOutput output;
  output.exit_code = 1;
  output.stderr_text = std::move(text);
  return output;
}

TEST(CompileKey, ChangesWithEverythingTheCompileDependsOn) {
  const ScratchFolder tools;
  const std::string javac = tools.write("javac", "#!/bin/sh\n", true);
  const process::Environment plain;
  process::Environment with_class_path;
  with_class_path.set("CLASSPATH", "/opt/lib.jar");
  process::Environment with_options;
  with_options.set("JDK_JAVAC_OPTIONS", "--release 8");
  const std::vector<std::string> args = {"-encoding", "UTF-8", "Main.java"};

  const std::optional<std::string> base = compile_key(javac, args, plain, "Main.java", "class Main {}");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->size(), 64u);
  EXPECT_EQ(compile_key(javac, args, plain, "Main.java", "class Main {}"), base);
  // Each key differs from the base in one input: source text, source name, arguments, CLASSPATH,
  // then JDK_JAVAC_OPTIONS.
  const std::optional<std::string> others[] = {
      compile_key(javac, args, plain, "Main.java", "class Main { }"),
      compile_key(javac, args, plain, "geometry/Main.java", "class Main {}"),
      compile_key(javac, {"-encoding", "UTF-8", "-cp", "x", "Main.java"}, plain, "Main.java",
                  "class Main {}"),
      compile_key(javac, args, with_class_path, "Main.java", "class Main {}"),
      compile_key(javac, args, with_options, "Main.java", "class Main {}"),
  };
  for (const auto& other : others) {
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *base);
  }
  // A compiler replaced at the same path is another compiler.
  std::filesystem::remove(javac);
  tools.write("javac", "#!/bin/sh\n# the next version\n", true);
  EXPECT_NE(compile_key(javac, args, plain, "Main.java", "class Main {}"), base);
  // With no compiler at the path there is no key at all, rather than one that leaves the compiler
  // out.
  EXPECT_EQ(compile_key(tools.file("missing"), args, plain, "Main.java", "class Main {}"), std::nullopt);
}

TEST(ClassCache, RestoresTheClassFilesOfAKeptCompileAndNothingOfADamagedEntry) {
  const ScratchFolder base;
  const ScratchFolder compiled;
  compiled.write("Main.java", "source");
  // The length is given because the text holds a NUL: 4 bytes, the NUL and "main" make 9. Without
  // it the string would stop after 4.
  compiled.write("Main.class", std::string("\xCA\xFE\xBA\xBE\0main", 9));
  compiled.write("geometry/Shape.class", "shape");
  compiled.write("notes.txt", "not a class");
  ProcessOutput output;
  output.exit_code = 0;
  output.stderr_text = "Note: a warning\n";
  const ClassCache cache(base.str());
  ASSERT_EQ(cache.folder(), base.file("tavelorn-classes"));
  const std::string key(64, 'a');
  cache.keep(key, output, compiled.str());

  const ScratchFolder run;
  const std::optional<ProcessOutput> restored = cache.restore(key, run.str());
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->exit_code, 0);
  EXPECT_EQ(restored->stderr_text, "Note: a warning\n");
  EXPECT_EQ(read_file(run.file("Main.class")), read_file(compiled.file("Main.class")));
  EXPECT_EQ(read_file(run.file("geometry/Shape.class")), "shape");
  EXPECT_FALSE(std::filesystem::exists(run.file("Main.java")));
  EXPECT_FALSE(std::filesystem::exists(run.file("notes.txt")));
  EXPECT_EQ(cache.restore(std::string(64, 'b'), run.str()), std::nullopt);

  // Cut short, or naming a path outside the run folder, an entry gives nothing and writes nothing.
  const std::string entry = read_file(cache.folder() + "/" + key);
  // The handwritten texts end in "end" and a line feed, 4 bytes, which is what the second cut
  // takes off. The last one names a file inside the run folder, but not a class file.
  const std::string damaged[] = {
      entry.substr(0, entry.size() - 10),
      entry.substr(0, entry.size() - 4),
      entry + "x",
      "tavelorn classes 1\nexit 0\nstdout 0\nstderr 0\nfile 1 ../x.class\nx end\n",
      "tavelorn classes 1\nexit 0\nstdout 0\nstderr 0\nfile 1 /tmp/x.class\nxend\n",
      "tavelorn classes 1\nexit 0\nstdout 0\nstderr 0\nfile 1 run.sh\nxend\n",
  };
  for (const std::string& text : damaged) {
    // The unnamed stream is closed at the end of this statement, so the whole text is on disk
    // before restore reads it.
    std::ofstream(cache.folder() + "/" + key, std::ios::binary | std::ios::trunc) << text;
    // A new folder for each text, so the count below sees only what this restore wrote.
    const ScratchFolder fresh;
    EXPECT_EQ(cache.restore(key, fresh.str()), std::nullopt) << text.size();
    EXPECT_EQ(fresh.entry_count(), 0u);
  }
}

TEST(ClassCache, KeepsTheMostRecentlyUsedEntriesOnly) {
  const ScratchFolder base;
  const ScratchFolder nothing;
  const ClassCache cache(base.str());
  // Pads the number with zeros to the 64 characters of a real key: 12 becomes 62 zeros and "12".
  const auto key = [](std::size_t i) {
    std::string text = std::to_string(i);
    return std::string(64 - text.size(), '0') + text;
  };
  for (std::size_t i = 0; i < kClassCacheEntries; ++i) {
    cache.keep(key(i), refusal("error " + std::to_string(i)), nothing.str());
    // Kept one second after the other.
    const struct timespec times[2] = {{static_cast<time_t>(1000 + i), 0}, {static_cast<time_t>(1000 + i), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (cache.folder() + "/" + key(i)).c_str(), times, 0), 0);
  }
  // The oldest is used again, so the next oldest goes when one more is kept.
  ASSERT_EQ(cache.restore(key(0), nothing.str())->stderr_text, "error 0");
  // One entry over the limit. Restoring key 0 must have renewed its age, or it would go now
  // instead of key 1.
  cache.keep(key(kClassCacheEntries), refusal("the newest"), nothing.str());

  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache.folder()), {}),
            static_cast<std::ptrdiff_t>(kClassCacheEntries));
  EXPECT_EQ(cache.restore(key(1), nothing.str()), std::nullopt);
  EXPECT_TRUE(cache.restore(key(0), nothing.str()));
  EXPECT_TRUE(cache.restore(key(2), nothing.str()));
  EXPECT_EQ(cache.restore(key(kClassCacheEntries), nothing.str())->stderr_text, "the newest");
}

TEST(ClassCache, AFolderOthersMayEnterOrALinkIsNeverUsed) {
  const ScratchFolder outside;
  const ScratchFolder open_base;
  std::filesystem::create_directory(open_base.file("tavelorn-classes"));
  ::chmod(open_base.file("tavelorn-classes").c_str(), 0755);
  const ScratchFolder linked_base;
  std::filesystem::create_directory_symlink(outside.path(), linked_base.file("tavelorn-classes"));

  for (const ScratchFolder* base : {&open_base, &linked_base}) {
    const ClassCache cache(base->str());
    // An empty folder name means the cache is off: keep stores nothing and restore finds nothing.
    EXPECT_EQ(cache.folder(), "");
    cache.keep(std::string(64, 'c'), refusal("kept?"), outside.str());
    EXPECT_EQ(cache.restore(std::string(64, 'c'), outside.str()), std::nullopt);
  }
  // The link points here, so an entry written through it would show up in this count.
  EXPECT_EQ(outside.entry_count(), 0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(open_base.file("tavelorn-classes")), {}), 0);
}

}  // namespace
}  // namespace tavelorn::runner
