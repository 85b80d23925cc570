// Tests of environments for children and the PATH search.

#include "process/environment.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/processes.hpp"

namespace tavelorn::process {
namespace {

using testing::ScratchFolder;

TEST(PathSearch, FollowsExecvpRules) {
  ScratchFolder dirs;
  const std::string a = dirs.str() + "/a", b = dirs.str() + "/b", c = dirs.str() + "/c";
  dirs.write("a/plain", "not executable");
  dirs.write("b/plain", "#!/bin/sh\n", true);
  dirs.write("a/only-plain", "not executable");
  std::filesystem::create_directories(a + "/tool");  // a folder by the name is no match
  dirs.write("c/tool", "#!/bin/sh\n", true);
  dirs.write("b/here", "#!/bin/sh\n", true);

  struct Case {
    std::string name;
    std::optional<std::string> path;
    std::string found;
    int error;
  };
  const Case cases[] = {
      {"plain", a + ":" + b, b + "/plain", 0},  // a file without execute permission is passed over
      {"tool", a + ":" + c, c + "/tool", 0},    // and so is a folder
      {"only-plain", a + ":" + b, "", EACCES},  // nothing better: permission denied
      {"missing", a + ":" + b, "", ENOENT},     //
      {"sub/dir/name", a, "sub/dir/name", 0},   // a name with a slash is not searched
      {"", a, "", ENOENT},                      //
      {"sh", std::nullopt, "/bin/sh", 0},       // no PATH at all: /bin:/usr/bin
      {"plain", ":" + b, b + "/plain", 0},      // an empty element is the current folder
  };
  for (const Case& c : cases) {
    const PathSearch found = search_path(c.name, c.path);
    EXPECT_EQ(found.path, c.found) << c.name;
    EXPECT_EQ(found.error, c.error) << c.name;
  }

  // An empty element finds programs in the current folder, reported as an absolute path.
  const std::string before = std::filesystem::current_path();
  std::filesystem::current_path(b);
  const PathSearch here = search_path("here", std::string("/nonexistent:"));
  std::filesystem::current_path(before);
  EXPECT_EQ(here.path, b + "/here");
  EXPECT_EQ(here.error, 0);

  Environment environment;
  environment.set("PATH", a + ":" + c);
  EXPECT_EQ(locate_program("tool", environment), c + "/tool");
  EXPECT_EQ(locate_program("python3.99", environment), "python3.99");
}

TEST(Environment, SetsReplacesAndRemovesVariables) {
  Environment environment;
  environment.set("A", "1");
  environment.set("AB", "2");
  environment.set("A", "3");
  EXPECT_EQ(environment.get("A"), "3");
  EXPECT_EQ(environment.get("AB"), "2");
  EXPECT_EQ(environment.get("B"), std::nullopt);
  environment.unset("A");
  EXPECT_EQ(environment.entries(), std::vector<std::string>{"AB=2"});
}

}  // namespace
}  // namespace tavelorn::process
