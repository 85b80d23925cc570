// The page's first toolchain question at a start whose PATH finds the same tools as the last one: it is
// answered with the detection kept in the profile while the tools are still being asked, and what they
// then say otherwise reaches the page on its event stream.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/records.hpp"
#include "support/processes.hpp"
#include "support/served_program.hpp"

namespace tavelorn::testing {
namespace {

using namespace std::chrono_literals;
using Json = common::Json;

Json detect(const ServedProgram& server) {
  const auto answer = server.call("detect_toolchain", Json::object(), 30);
  if (!answer || answer->first != "HTTP/1.1 200 OK") return nullptr;
  return Json::parse(answer->second, nullptr, false);
}

TEST(ServeToolchain, TheKeptDetectionAnswersAtOnceAndWhatTheToolsSayOtherwiseFollowsAsAnEvent) {
  ScratchFolder tools;
  ScratchFolder profile;
  // The only tool on PATH: an interpreter that answers with the version in a file, as a version
  // manager's shim does; while "hold" exists it first waits at a gate (a fifo), having made "blocked".
  tools.write("python3",
              "#!/bin/sh\n[ -e '" + tools.file("hold") + "' ] && { : >'" + tools.file("blocked") +
                  "'; read line <'" + tools.file("gate") + "'; }\necho \"Python $(/bin/cat '" +
                  tools.file("version") + "')\"\n",
              true);
  tools.write("version", "3.11.0");
  const std::vector<std::string> command = {TAVELORN_PROGRAM, "--serve", "--port", "0"};
  const std::vector<std::string> environment = {"PATH=" + tools.str()};
  {
    ServedProgram first(command, environment, profile.str());
    ASSERT_TRUE(first.ready());
    EXPECT_EQ(detect(first)["python_version"], "Python 3.11.0");
    // What it found is kept in the profile (once its answer has gone).
    ASSERT_TRUE(eventually([&] {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(profile.path())) {
        if (entry.path().filename() == "toolchain.json") return true;
      }
      return false;
    }));
  }

  // The next start: the interpreter now says otherwise, and only once it is let through.
  tools.write("version", "3.12.0");
  ASSERT_EQ(::mkfifo(tools.file("gate").c_str(), 0600), 0);
  tools.write("hold", "");
  ServedProgram second(command, environment, profile.str());
  ASSERT_TRUE(second.ready());
  const int events = second.open("GET", "/__events", "");
  ASSERT_GE(events, 0);
  timeval limit{60, 0};
  ::setsockopt(events, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const Json answer = detect(second);
  EXPECT_EQ(answer["python"], tools.file("python3"));
  EXPECT_EQ(answer["python_version"], "Python 3.11.0");
  // The detection is under way and waits at the gate: the answer did not wait for it.
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(tools.file("blocked")); }, 60s));
  std::filesystem::remove(tools.file("hold"));
  int gate = -1;
  ASSERT_TRUE(eventually([&] {
    gate = ::open(tools.file("gate").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return gate >= 0;
  }));
  ASSERT_EQ(::write(gate, "go\n", 3), 3);
  ::close(gate);

  const std::string expected = "event: toolchain-changed\ndata: " +
                               Json{{"python", tools.file("python3")},
                                    {"python_version", "Python 3.12.0"},
                                    {"java", nullptr},
                                    {"java_version", nullptr},
                                    {"javac", nullptr}}
                                   .dump() +
                               "\n";
  std::string text;
  char buffer[4096];
  while (text.find(expected) == std::string::npos) {
    const ssize_t got = ::recv(events, buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0) << "no word of the detection; the stream had: " << text;
    text.append(buffer, got);
  }
  ::close(events);
}

}  // namespace
}  // namespace tavelorn::testing
