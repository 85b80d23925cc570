/*
 * Follows a completion request from its file names to a running helper: locating the document and
 * work folder, choosing an interpreter, writing the request line, then starting the helper and
 * exchanging lines with it. The helpers are small shell scripts written into scratch folders, so
 * each test decides exactly when its helper reports ready, replies, stalls or exits. The failure
 * tests also look at processes and descriptors, since a failed start must leave neither behind. A
 * session can outlive the context that started it, which is why some tests run their context by
 * hand.
 */
#include "completions/helper_process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "completions/helper_script.hpp"
#include "completions/support.hpp"

namespace tavelorn::completions {
namespace {

using namespace std::chrono_literals;
using testing::ScratchFolder;

using testing::run_sync;

PythonCompletionRequest request_for(std::string file_name, std::optional<std::string> root = std::nullopt,
                                    std::optional<std::string> relative = std::nullopt) {
  PythonCompletionRequest request;
  request.source = "x";
  request.line = 1;
  request.column = 1;
  request.file_name = std::move(file_name);
  request.workspace_root = std::move(root);
  request.relative_path = std::move(relative);
  return request;
}

// Resolves links and dots, so that expectations hold even where the scratch folder is itself
// reached through a link.
std::string canonical(const std::string& path) {
  return std::filesystem::canonical(path).string();
}

// ----- naming the document -----

TEST(DocumentName, IsTheLastNameOfTheFileName) {
  // Both slashes separate names, and empty and "." parts are passed over, so "a/b/." gives "b". A
  // last part of ".." does not fall back to the one before it: "a/.." gives "main.py", not "a".
  // Only a whole ".." counts, so "..x" stays an ordinary name.
  const std::pair<const char*, const char*> cases[] = {
      {"src/app.py", "app.py"}, {"app.py", "app.py"}, {"a\\b\\c.py", "c.py"}, {"a/b/.", "b"},
      {"dir/", "dir"},          {"", "main.py"},      {"..", "main.py"},      {"a/..", "main.py"},
      {"/", "main.py"},         {"./.", "main.py"},   {"\\", "main.py"},      {"..x", "..x"},
  };
  for (const auto& [file_name, expected] : cases) {
    EXPECT_EQ(document_name(file_name), expected) << "fileName " << file_name;
  }
}

TEST(LocateDocument, OutsideAWorkspaceUsesThePrivateWorkFolder) {
  const std::string base = testing::private_runtime_dir().folder().str() + "/tavelorn/tavelorn-completions";
  // A root without a relative path (and the reverse) is no workspace document.
  for (const auto& request : {request_for("src/app.py"), request_for("src/app.py", "/nowhere", std::nullopt),
                              request_for("src/app.py", std::nullopt, "app.py")}) {
    const auto location = locate_document(request);
    ASSERT_TRUE(location.ok()) << location.error();
    EXPECT_EQ(location->work_folder, base);
    EXPECT_EQ(location->document_path, base + "/app.py");
    EXPECT_FALSE(location->workspace_python);
  }
  struct stat st {};
  // The folder exists because locate_document creates it, even though the document itself is never
  // written. The mask below drops the file type bits and leaves the permissions.
  ASSERT_EQ(::stat(base.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "nobody else may plant modules in the helper's folder";
  EXPECT_FALSE(std::filesystem::exists(base + "/app.py")) << "nothing is written for the document";
}

TEST(LocateDocument, InAWorkspaceConfinesTheDocumentAndFindsItsInterpreter) {
  ScratchFolder workspace;
  workspace.write("pkg/mod.py", "");
  const std::string root = canonical(workspace.str());

  // The file need not exist as long as its folder does: pkg is there, new.py is not. The "/./" at
  // the end of the root must vanish from the result, and file_name plays no part once there is a
  // workspace.
  auto location = locate_document(request_for("ignored.py", workspace.str() + "/./", "pkg/new.py"));
  ASSERT_TRUE(location.ok()) << location.error();
  EXPECT_EQ(location->work_folder, root);
  EXPECT_EQ(location->document_path, root + "/pkg/new.py");
  EXPECT_FALSE(location->workspace_python);

  // Only an executable file counts; ".venv" comes before "venv".
  std::filesystem::create_directories(workspace.path() / ".venv/bin/python");
  // At this point neither candidate qualifies: ".venv/bin/python" is a folder, although folders
  // usually carry execute bits, and "venv/bin/python" is a file without them.
  workspace.write("venv/bin/python", "", false);
  EXPECT_FALSE(locate_document(request_for("", workspace.str(), "a.py"))->workspace_python);
  workspace.write("venv/bin/python", "#!/bin/sh\n", true);
  EXPECT_EQ(locate_document(request_for("", workspace.str(), "a.py"))->workspace_python,
            root + "/venv/bin/python");
  // The folder has to go first, since a link cannot be created under a name already in use. With
  // "venv/bin/python" still executable, the next check also shows that ".venv" wins.
  std::filesystem::remove(workspace.path() / ".venv/bin/python");
  const std::string real = workspace.write("real-python", "#!/bin/sh\n", true);
  std::filesystem::create_symlink(real, workspace.path() / ".venv/bin/python");
  EXPECT_EQ(locate_document(request_for("", workspace.str(), "a.py"))->workspace_python,
            root + "/.venv/bin/python")
      << "a link to an interpreter is followed, and the path kept as the folder names it";
}

TEST(LocateDocument, RefusesWhatConfinementRefuses) {
  ScratchFolder workspace;
  const auto missing = locate_document(request_for("", workspace.str() + "/gone", "a.py"));
  EXPECT_EQ(missing.error(), "workspace not found: No such file or directory (os error 2)");
  EXPECT_EQ(locate_document(request_for("", workspace.str(), "../outside.py")).error(),
            "path leaves the assigned folder");
  // Here the parent folder is missing too, unlike pkg/new.py above, where only the last name was,
  // so the path is refused.
  EXPECT_FALSE(locate_document(request_for("", workspace.str(), "no/such/folder/a.py")).ok());
}

TEST(ChooseInterpreter, PrefersTheWorkspaceThenThePageThenFails) {
  DocumentLocation location{"/w", "/w/a.py", std::nullopt};
  PythonCompletionRequest request = request_for("a.py");
  EXPECT_EQ(choose_interpreter(location, request).error(), "Python was not found on this computer.");
  // An empty path is still a path that was sent, so it is chosen instead of giving the "not found"
  // error that an absent one gives.
  request.python_path = "";
  EXPECT_EQ(choose_interpreter(location, request).value(), "") << "taken exactly as sent";
  request.python_path = " /usr/bin/python3 ";
  EXPECT_EQ(choose_interpreter(location, request).value(), " /usr/bin/python3 ");
  location.workspace_python = "/w/.venv/bin/python";
  EXPECT_EQ(choose_interpreter(location, request).value(), "/w/.venv/bin/python");
}

TEST(RequestLine, IsCompactWithSortedKeysAndUtf8) {
  PythonCompletionRequest request = request_for("a.py");
  EXPECT_EQ(request_line(request, "/p/a.py"), R"({"column":1,"line":1,"path":"/p/a.py","source":"x"})");
  request.source = "caf\xc3\xa9\t\"\\\n\r\b\f\x01\x7f";
  request.line = 4294967295u;
  request.column = 0;
  EXPECT_EQ(request_line(request, "/p"),
            "{\"column\":0,\"line\":4294967295,\"path\":\"/"
            "p\",\"source\":\"caf\xc3\xa9\\t\\\"\\\\\\n\\r\\b\\f\\u0001\x7f\"}");
  // A path may hold bytes that are not UTF-8. The lone \xff becomes U+FFFD, written as ef bf bd,
  // so the line stays valid UTF-8.
  EXPECT_EQ(request_line(request_for("a"), "/p/\xff.py"),
            "{\"column\":1,\"line\":1,\"path\":\"/p/\xef\xbf\xbd.py\",\"source\":\"x\"}");
}

TEST(SameFolder, ComparesComponents) {
  // Doubled slashes, a trailing slash and "." make no difference. A shared beginning is not
  // enough, and a relative path does not match an absolute one.
  EXPECT_TRUE(same_folder("/a/b", "/a//b/"));
  EXPECT_TRUE(same_folder("/a/./b", "/a/b"));
  EXPECT_FALSE(same_folder("/a/b", "/a/c"));
  EXPECT_FALSE(same_folder("/a/b", "/a"));
  EXPECT_FALSE(same_folder("a/b", "/a/b"));
}

// ----- starting and talking to a helper -----

TEST(StartHelper, StartsTheInterpreterWithTheScriptInTheWorkFolder) {
  ScratchFolder folder;
  // The script records its arguments, environment, folder and stderr target before it prints
  // "ready", so the files are complete once start_helper succeeds. It then answers every line with
  // a CRLF ending, to show that exchange strips nothing.
  const std::string python =
      testing::fake_python(folder, "python",
                           "printf '%s\\n' \"$1\" > \"$DIR/args\"\n"
                           "printf '%s' \"$2\" > \"$DIR/script\"\n"
                           "printf '%s|%s|%s|%s|%s\\n' \"$PYTHONIOENCODING\" \"$PYTHONUTF8\" "
                           "\"$PYTHONDONTWRITEBYTECODE\" \"$(pwd)\" "
                           "\"$(readlink /proc/$$/fd/2)\" > \"$DIR/env\"\n"
                           "echo ready\n"
                           "while IFS= read -r line; do printf 'reply to %s\\r\\n' \"$line\"; done\n");
  ScratchFolder work;
  auto started = run_sync(start_helper(python, work.str()));
  ASSERT_TRUE(started.ok()) << started.error();
  auto& session = *started.value();
  EXPECT_EQ(session.interpreter(), python);
  EXPECT_EQ(session.work_folder(), work.str());
  EXPECT_EQ(testing::read_text(folder.file("args")), "-c\n");
  EXPECT_EQ(testing::read_text(folder.file("script")), helper_script());
  EXPECT_EQ(testing::read_text(folder.file("env")), "utf-8|1|1|" + work.str() + "|/dev/null\n");

  auto reply = run_sync(session.exchange("{\"a\":1}"));
  EXPECT_EQ(reply.kind, ExchangeResult::Kind::reply);
  EXPECT_EQ(reply.text, "reply to {\"a\":1}\r\n") << "the line is kept with its line end";
  reply = run_sync(session.exchange("second"));
  EXPECT_EQ(reply.text, "reply to second\r\n");

  // Read before the move, because the session is gone by the time the process is checked.
  const pid_t pid = session.pid();
  // Its runtime is gone: dropping the session kills and reaps the helper on the spot.
  { auto owned = std::move(started.value()); }
  EXPECT_FALSE(testing::is_our_zombie_or_running(pid));
}

TEST(StartHelper, EmbedsTheScriptFileUnchanged) {
  // A byte for byte comparison, so a change to the script file that does not reach the embedded
  // copy fails here.
  EXPECT_EQ(helper_script(), testing::read_text(TAVELORN_HELPER_PY));
}

// One way for a start to fail: the body of the script that acts as interpreter, the exact error
// expected, and the time allowed.
struct StartFailure {
  const char* name;
  std::string body;  // empty: no such interpreter
  std::string message;
  // How long the start may take: short where running out of it is the case, else long enough for a busy
  // machine to start the script, so that what it does is what fails the start.
  std::chrono::milliseconds wait = std::chrono::seconds(10);
};

// Test listings name a case by its name rather than by its bytes.
void PrintTo(const StartFailure& failure, std::ostream* out) {
  *out << failure.name;
}

class StartHelperFails : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartHelperFails, EndsTheHelperWithItsMessage) {
  ScratchFolder folder;
  const std::string python = GetParam().body.empty()
                                 ? folder.file("no-python")
                                 : testing::fake_python(folder, "python", GetParam().body);
  // Counted before the start and compared for equality at the end, so a pipe end left open on any
  // failure path shows up.
  const std::size_t descriptors = testing::open_descriptor_count();
  auto started = run_sync(start_helper(python, folder.str(), GetParam().wait));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), GetParam().message);
  // Two separate demands: the process must end, and it must also have been waited for, as a zombie
  // would otherwise remain.
  for (const int pid : testing::started_pids(folder)) {
    EXPECT_TRUE(testing::eventually_gone(pid)) << "helper " << pid << " left running";
    EXPECT_FALSE(testing::is_our_zombie_or_running(pid)) << "helper " << pid << " not reaped";
  }
  EXPECT_EQ(testing::open_descriptor_count(), descriptors);
}

// ReadyAfterTheWait sleeps for 1 s against a limit of 300 ms, so its late "ready" must not count.
// In NotUtf8, \377 is octal for the byte 0xff, which no valid UTF-8 text contains. The case names
// become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Helpers, StartHelperFails,
    ::testing::Values(
        StartFailure{"NoSuchInterpreter", "",
                     "cannot start completions: No such file or directory (os error 2)"},
        StartFailure{"ExitsAtOnce", "exit 3\n", "the completion helper stopped before it started"},
        StartFailure{"NeverReady", "exec sleep 30\n", "the completion helper did not start in time", 300ms},
        StartFailure{"ReadyAfterTheWait", "sleep 1\necho ready\nexec cat\n",
                     "the completion helper did not start in time", 300ms},
        StartFailure{"NotUtf8", "printf 'r\\377\\n'\nexec cat\n", "stream did not contain valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartHelper, TakesAnUnfinishedLastLineAsReady) {
  ScratchFolder folder;
  // No line end follows "ready", so the end of the output has to complete the line. That the
  // helper has exited by itself does not make the start fail.
  const std::string python = testing::fake_python(folder, "python", "printf 'ready'\nexit 0\n");
  auto started = run_sync(start_helper(python, folder.str(), 2s));
  EXPECT_TRUE(started.ok()) << started.error();
}

TEST(StartHelper, RefusesAnEmptyInterpreter) {
  ScratchFolder folder;
  auto started = run_sync(start_helper("", folder.str()));
  // An empty path gives the same error as a missing file, so callers see a single message for
  // both.
  EXPECT_EQ(started.error(), "cannot start completions: No such file or directory (os error 2)");
}

TEST(Exchange, ReportsAHelperThatStopped) {
  ScratchFolder folder;
  const std::string python =
      testing::fake_python(folder, "python", "echo ready\nIFS= read -r line\nexit 0\n");
  auto started = run_sync(start_helper(python, folder.str()));
  ASSERT_TRUE(started.ok()) << started.error();
  const auto reply = run_sync(started.value()->exchange("request"));
  EXPECT_EQ(reply.kind, ExchangeResult::Kind::failed);
  EXPECT_EQ(reply.text, "the completion helper stopped");
  // Writing to it now fails as the pipe does, or finds the end of its output again.
  const auto again = run_sync(started.value()->exchange("request"));
  EXPECT_EQ(again.kind, ExchangeResult::Kind::failed);
  EXPECT_TRUE(again.text == "Broken pipe (os error 32)" || again.text == "the completion helper stopped")
      << again.text;
}

TEST(Exchange, AfterEndFailsWithoutTouchingTheProcess) {
  ScratchFolder folder;
  const std::string python = testing::fake_python(folder, "python", testing::echo_body());
  asio::io_context context;
  // Spawned into a context the test keeps, instead of through run_sync, because the reaper needs
  // that context to run again after end().
  auto started = testing::spawn_into(context, start_helper(python, folder.str()));
  context.run();
  ASSERT_TRUE(*started && (*started)->ok());
  std::unique_ptr<CompletionSession> session = std::move((*started)->value());
  const pid_t pid = session->pid();
  session->end();
  // The earlier run() returned for lack of work and left the context stopped; without a restart
  // the reaper would not get its turn.
  context.restart();
  context.run();  // the reaper
  EXPECT_FALSE(testing::is_our_zombie_or_running(pid));
  const auto reply = run_sync(session->exchange("x"));
  EXPECT_EQ(reply.kind, ExchangeResult::Kind::failed);
}

}  // namespace
}  // namespace tavelorn::completions
