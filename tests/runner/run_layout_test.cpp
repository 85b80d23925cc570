// Java packages and workspace files in runs: the package line, where a class of a package compiles
// and runs from, the files laid out in a run folder, and runs that use them.

#include "runner/run_layout.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "runner/run_program.hpp"
#include "support.hpp"
#include "support/dispatch_harness.hpp"

namespace tavelorn::runner {
namespace {

using namespace std::chrono_literals;
using host::Json;
using testing::ScratchFolder;

TEST(JavaPackage, ReadsTheDeclarationBeforeAnyCode) {
  // Comments, white space and a byte order mark may come before the word package, and spaces
  // around the dots are dropped from the result. The word has to stand alone, so "packagex;" does
  // not count, and neither does one inside a comment or after other code. Each part of the name
  // must be non-empty and must not start with a digit, while letters outside ASCII are kept as
  // their UTF-8 bytes.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"package geometry;\npublic class Area {}", "geometry"},
      {"\xEF\xBB\xBF// shapes\n/* lab 3\n * package wrong;\n */\npackage  shapes . flat /* x */ ;\nclass A "
       "{}",
       "shapes.flat"},
      {"/** docs */ package a.b.c;", "a.b.c"},
      {"package \xC3\xA9t\xC3\xA9;", "\xC3\xA9t\xC3\xA9"},
      {"public class Main { String s = \"package x;\"; }", std::nullopt},
      {"import java.util.*;\npackage late;", std::nullopt},
      {"// package commented;\nclass A {}", std::nullopt},
      {"packagex;", std::nullopt},
      {"package geometry\nclass A {}", std::nullopt},  // no ";": the compiler reports it
      {"package 3d;", std::nullopt},
      {"package a..b;", std::nullopt},
      {"/* never closed package x;", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(java_package(source), expected) << source;
}

TEST(JavaLaunch, AClassOfAPackageRunsFromThePackagesRoot) {
  struct Case {
    std::string path;
    std::string source;
    std::string class_path;  // empty: refused
    std::string class_name;
  };
  // The class path is what is left of the folder after the package's folders are taken off its
  // end: w/a/b with package a.b leaves w, and the class is a.b.Area. If nothing is left it is "."
  // for a relative path and "/" for an absolute one. Whole folder names are compared from the end,
  // so b alone, a/c and geometryx are refused.
  const Case cases[] = {
      {"Main.java", "class Main {}", ".", "Main"},
      {"src/Main.java", "class Main {}", "src", "Main"},
      {"lab3/geometry/Area.java", "package geometry;", "lab3", "geometry.Area"},
      {"geometry/Area.java", "package geometry;", ".", "geometry.Area"},
      {"w/a/b/Area.java", "package a.b;", "w", "a.b.Area"},
      {"/home/ada/lab3/geometry/Area.java", "package geometry;", "/home/ada/lab3", "geometry.Area"},
      {"/geometry/Area.java", "package geometry;", "/", "geometry.Area"},
      {"Area.java", "package geometry;", "", ""},
      {"lab3/Area.java", "package geometry;", "", ""},
      {"b/Area.java", "package a.b;", "", ""},
      {"a/c/Area.java", "package a.b;", "", ""},
      {"geometryx/Area.java", "package geometry;", "", ""},
  };
  for (const Case& c : cases) {
    // Takes the name between the last slash and the last dot. In w/a/b/Area.java these are at 5
    // and 10, so 4 characters from 6 on. Without a slash rfind gives npos, and the unsigned sums
    // wrap round to start 0 and the dot's position as the length: Main.java gives 4 characters
    // from 0.
    const std::string simple =
        c.path.substr(c.path.rfind('/') + 1, c.path.rfind('.') - c.path.rfind('/') - 1);
    const common::Result<JavaLaunch> launch = java_launch(c.path, simple, c.source);
    if (c.class_path.empty()) {
      ASSERT_FALSE(launch) << c.path;
      // Dereferencing the package is allowed because each refused row declares one. A new refused
      // row needs a package line too, and the file name Area.java.
      EXPECT_EQ(launch.error(), misplaced_package_text("Area.java", *java_package(c.source))) << c.path;
      continue;
    }
    ASSERT_TRUE(launch) << c.path << ": " << launch.error();
    EXPECT_EQ(launch->class_path, c.class_path) << c.path;
    EXPECT_EQ(launch->class_name, c.class_name) << c.path;
  }
  // The dots of the package become slashes in the folder that the text asks for, while the package
  // itself is shown as written.
  EXPECT_EQ(
      misplaced_package_text("Area.java", "shapes.flat"),
      "Area.java declares package shapes.flat, so it must be in a folder shapes/flat/. Move it into that "
      "folder, or change its package line.");
}

TEST(JavacArguments, NameTheClassPathOnlyWhenItIsNotTheWorkingFolder) {
  EXPECT_EQ(javac_arguments("Main.java"), (std::vector<std::string>{"-encoding", "UTF-8", "Main.java"}));
  EXPECT_EQ(javac_arguments("lab3/geometry/Area.java", "lab3"),
            (std::vector<std::string>{"-encoding", "UTF-8", "-cp", "lab3", "lab3/geometry/Area.java"}));
  // A path that starts with a dash would be taken by javac for an option, so both the class path
  // and the source get "./" in front.
  EXPECT_EQ(javac_arguments("-x/p/A.java", "-x"),
            (std::vector<std::string>{"-encoding", "UTF-8", "-cp", "./-x", "./-x/p/A.java"}));
}

TEST(WriteRunFile, MakesTheFoldersOnTheWayAndStaysInside) {
  const ScratchFolder folder;
  const ScratchFolder outside;
  ASSERT_EQ(write_run_file(folder.str(), "lab3/geometry/Area.java", "package geometry;"), 0);
  // Here the folders already exist from the file before, which must count as success and not as an
  // error.
  ASSERT_EQ(write_run_file(folder.str(), "lab3/geometry/Shape.java", "x"), 0);
  ASSERT_EQ(write_run_file(folder.str(), "top.txt", "t"), 0);
  std::ifstream written(folder.file("lab3/geometry/Area.java"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "package geometry;");
  EXPECT_TRUE(std::filesystem::exists(folder.file("lab3/geometry/Shape.java")));

  // A link planted where a folder goes is not followed.
  std::filesystem::create_directory_symlink(outside.path(), folder.path() / "link");
  // The link leads to a real folder, so following it would have succeeded. ENOTDIR shows that the
  // link itself was looked at, and the count below that nothing arrived behind it.
  EXPECT_EQ(write_run_file(folder.str(), "link/x.py", "x"), ENOTDIR);
  EXPECT_EQ(outside.entry_count(), 0u);

  // Empty and absolute paths are refused, as are empty, "." and ".." parts and a backslash. The
  // last entry is given its length because a plain literal would end at the zero byte and leave
  // "a", which is a valid name.
  const std::string refused[] = {"",    "/etc/x", "../x",     "a/../../x",           "a//b",
                                 "./a", "a/.",    "a\\..\\x", std::string("a\0b", 3)};
  for (const std::string& path : refused) {
    EXPECT_FALSE(is_run_file_path(path)) << path;
    // The check and the write must agree: a path that is_run_file_path turns down gives EINVAL
    // from write_run_file as well.
    EXPECT_EQ(write_run_file(folder.str(), path, "x"), EINVAL) << path;
  }
  EXPECT_EQ(outside.entry_count(), 0u);
}

TEST(RunProgramPackages, AClassOfAPackageRunsByItsFullName) {
  const ScratchFolder base;
  RunOptions options;
  options.temp_base = base.str();
  // The program prints its full class name and twice its input, so 21 gives "geometry.Area 42" and
  // 5 gives "geometry.Area 10". The entry name has no folder although the source declares a
  // package, so the run itself has to place the class where Java finds it.
  const std::string source =
      "// lab 3\npackage geometry;\n\npublic class Area {\n"
      "  public static void main(String[] args) {\n"
      "    System.out.println(Area.class.getName() + \" \" + new java.util.Scanner(System.in).nextInt() * "
      "2);\n"
      "  }\n}\n";
  // The second run takes the classes the first one compiled, in their package's folders.
  for (const char* input : {"21\n", "5\n"}) {
    const RunResult result =
        testing::run_sync(run_program(RunRequest{"java", "Area.java", source, input, 60000}, options));
    EXPECT_EQ(result.kind, "completed") << result.stderr_text << result.message.value_or("");
    EXPECT_EQ(result.stdout_text, "geometry.Area " + std::to_string(2 * std::stoi(input)) + "\n");
  }
  EXPECT_EQ(testing::left_by_runs(base.path()), 0u);
}

// The run_interactive command as the page calls it for a file of an online workspace.
class WorkspaceRun : public ::testing::Test {
 protected:
  void TearDown() override {
    // The sessions are closed first and then waited for, so that none is still at work when the
    // harness is destroyed after this.
    harness_.state().terminals->close_all_sessions();
    EXPECT_TRUE(harness_.state().terminals->wait_until_idle(20s));
    harness_.events_emitted();
  }

  testing::CallResult run(const std::string& id, Json request, Json workspace) {
    Json args{{"sessionId", id}, {"request", std::move(request)}};
    // A null workspace is left out of the arguments altogether, which is how a run without one is
    // asked for.
    if (!workspace.is_null()) args["workspace"] = std::move(workspace);
    return harness_.call("run_interactive", std::move(args), "main", 90s);
  }

  // Everything the session printed until it ended.
  std::string output_until_exit(const std::string& id) {
    std::string out;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      // The harness returns the events from the start on each call, so the text is rebuilt in each
      // round. Appending to the old text would repeat the output.
      out.clear();
      bool ended = false;
      for (const auto& [name, payload] : harness_.events_emitted()) {
        // One harness serves several sessions in a test, and their events come in one list.
        if (payload["sessionId"] != id) continue;
        if (name == "terminal-exit") ended = true;
        if (name == "terminal-output") {
          // The output arrives as raw bytes and is joined as such, so a character split between
          // two events is whole again in the result.
          const auto& bytes = payload["data"].get_binary();
          out.append(bytes.begin(), bytes.end());
        }
      }
      // Tested only after the whole list has been gone through, so output listed on either side of
      // the exit event is kept.
      if (ended) return out;
      std::this_thread::sleep_for(10ms);
    }
    // Records a failure without ending the test. The caller still gets the partial output and
    // compares it, which may add a second message.
    ADD_FAILURE() << id << " did not end: " << out;
    return out;
  }

  testing::DispatchHarness harness_;
};

Json file(const std::string& path, const std::string& content) {
  return Json{{"path", path}, {"content", content}};
}

TEST_F(WorkspaceRun, APythonFileImportsItsNeighbours) {
  // The entry's text comes with the request, and the workspace lists just the other files. The
  // import from tools works only if the subfolder was laid out under the entry's folder, and
  // roll() returning 4 gives "rolled 4". The text file shows that files other than code are
  // accepted.
  const auto answer =
      run("ws-python",
          Json{{"language", "python"},
               {"entryFileName", "main.py"},
               {"source", "import dice\nfrom tools import fmt\nprint(fmt.show(dice.roll()))\n"}},
          Json{{"entryPath", "main.py"},
               {"files", Json::array({file("dice.py", "def roll():\n    return 4\n"),
                                      file("tools/fmt.py", "def show(n):\n    return f'rolled {n}'\n"),
                                      file("notes.txt", "not code")})}});
  ASSERT_EQ(answer.value, Json(nullptr)) << answer.error.value_or("");
  // Looks for the text inside the output and does not compare the whole, since a terminal changes
  // line ends.
  EXPECT_NE(output_until_exit("ws-python").find("rolled 4"), std::string::npos);
}

TEST_F(WorkspaceRun, AJavaClassOfAPackageRunsWithTheOtherClassesOfItsPackage) {
  // Area uses Shape, which is handed over as source only. The compiler finds it only if the class
  // path is lab3, the folder above the package, and 3 times 4 then prints "area 12".
  const std::string area =
      "package geometry;\npublic class Area {\n  public static void main(String[] args) {\n"
      "    System.out.println(\"area \" + new Shape(3, 4).area());\n  }\n}\n";
  const std::string shape =
      "package geometry;\nclass Shape {\n  int w, h;\n  Shape(int w, int h) { this.w = w; this.h = h; }\n"
      "  int area() { return w * h; }\n}\n";
  const auto answer =
      run("ws-java", Json{{"language", "java"}, {"entryFileName", "Area.java"}, {"source", area}},
          Json{{"entryPath", "lab3/geometry/Area.java"},
               {"files", Json::array({file("lab3/geometry/Shape.java", shape)})}});
  // The answer is null once the session has been started. What the program prints comes later, as
  // events.
  ASSERT_EQ(answer.value, Json(nullptr)) << answer.error.value_or("");
  EXPECT_NE(output_until_exit("ws-java").find("area 12"), std::string::npos);

  // Without a workspace the class is put into its package's folders.
  const std::string alone =
      "package geometry;\npublic class Area {\n  public static void main(String[] args) {\n"
      "    System.out.println(Area.class.getName());\n  }\n}\n";
  ASSERT_EQ(run("ws-java-alone",
                Json{{"language", "java"}, {"entryFileName", "Area.java"}, {"source", alone}}, nullptr)
                .value,
            Json(nullptr));
  EXPECT_NE(output_until_exit("ws-java-alone").find("geometry.Area"), std::string::npos);
}

TEST_F(WorkspaceRun, AJavaClassWithoutAPackageRunsWithTheClassBesideIt) {
  const std::string main =
      "public class Main {\n  public static void main(String[] args) {\n"
      "    System.out.println(\"helper \" + Helper.value());\n  }\n}\n";
  const std::string helper = "class Helper {\n  static int value() { return 42; }\n}\n";
  // The pair is tried at the top of the workspace and inside a folder. Without a package the class
  // path has to be the folder that holds both files, not the top.
  for (const std::string folder : {"", "shapes/"}) {
    // The folder's length makes the ids differ, 0 and 7, because both sessions live in the same
    // harness.
    const std::string id = "ws-java-pair-" + std::to_string(folder.size());
    const auto answer = run(id, Json{{"language", "java"}, {"entryFileName", "Main.java"}, {"source", main}},
                            Json{{"entryPath", folder + "Main.java"},
                                 {"files", Json::array({file(folder + "Helper.java", helper)})}});
    ASSERT_EQ(answer.value, Json(nullptr)) << folder << answer.error.value_or("");
    EXPECT_NE(output_until_exit(id).find("helper 42"), std::string::npos) << folder;
  }
}

TEST_F(WorkspaceRun, AMisplacedPackageOrAPathOutsideIsRefusedBeforeAnythingRuns) {
  const Json java{
      {"language", "java"}, {"entryFileName", "Area.java"}, {"source", "package geometry;\nclass Area {}"}};
  const Json python{{"language", "python"}, {"entryFileName", "main.py"}, {"source", "print(1)"}};
  // Three stages can refuse: the package against the folder, the entry path against the run
  // folder, and the shape of the workspace argument. The last gives a string where a list belongs.
  const struct {
    Json request;
    Json workspace;
    std::string error;
  } cases[] = {
      {java, Json{{"entryPath", "lab3/Area.java"}, {"files", Json::array()}},
       misplaced_package_text("Area.java", "geometry")},
      {python, Json{{"entryPath", "../main.py"}, {"files", Json::array()}},
       "path leaves the assigned folder"},
      {python, Json{{"entryPath", "main.py"}, {"files", "dice.py"}},
       "invalid args `workspace` for command `run_interactive`: invalid type: string \"dice.py\", expected a "
       "sequence"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new id for each row, so that a session left by an earlier row could not be mistaken for
    // one of this row.
    const std::string id = "ws-refused-" + std::to_string(n++);
    EXPECT_EQ(run(id, c.request, c.workspace).error, c.error) << c.workspace.dump();
    // The refusal must come before a session is registered, or the page would hold an id for a
    // program that never started.
    EXPECT_FALSE(harness_.state().terminals->has_session(id));
  }
}

}  // namespace
}  // namespace tavelorn::runner
