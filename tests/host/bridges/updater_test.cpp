// The updater against an update server on loopback: what it asks, what it offers, and that only a
// package whose signature holds replaces the installed program. The key pairs are made by
// minisign for this run and thrown away after it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "bridge_calls.hpp"
#include "config/application_context.hpp"
#include "host/application.hpp"
#include "host/bridges/core.hpp"
#include "host/bridges/updater.hpp"
#include "loopback_server.hpp"

namespace tavelorn::config {
// The tables that start() builds each application context from.
const EmbeddedAssetTables& updater_fixture_tables();
}

namespace tavelorn::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Answer;
using testing::http_response;
using testing::LoopbackServer;
using testing::SeenRequest;

// What the endpoint template in options() must expand to: {{target}} gives linux, {{arch}} gives
// x86_64 and {{current_version}} gives 5.30.1. Routes are looked up by this whole string, so a
// template filled in differently meets the 404 in answer().
constexpr std::string_view kEndpointPath = "/api/desktop/update/linux/x86_64/5.30.1";
// Both programs are real shell scripts, so a test can run the installed file and tell from its
// output which one is in place.
constexpr std::string_view kOldProgram = "#!/bin/sh\necho old 5.30.1\n";
constexpr std::string_view kNewProgram = "#!/bin/sh\necho new 5.31.0\n";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

// Runs a program to its end; its standard output, or nothing when it failed.
std::optional<std::string> run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // The pointers lead into the caller's strings, which stay alive because the spawn below returns
  // only after the program has ended. The cast is there because GLib takes a non-const argument
  // array.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // No search flag is passed, so the first argument is used as a path and is not looked up in
  // PATH. Standard error is discarded.
  const gboolean spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                                        nullptr, &out, nullptr, &status, &error);
  if (error) g_error_free(error);
  std::optional<std::string> result;
  // The status is a wait status, not an exit code, so GLib has to interpret it: a nonzero exit or
  // a death by signal gives nothing. A program that succeeds silently gives an empty string, which
  // still counts as success in ASSERT_TRUE(run(...)).
  if (spawned && g_spawn_check_wait_status(status, nullptr)) result = out ? out : "";
  g_free(out);
  return result;
}

std::string base64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string result = text;
  g_free(text);
  return result;
}

// A port on 127.0.0.1 that nothing listens on right now.
std::uint16_t free_port() {
  // The address keeps port 0, which makes bind choose an unused port; getsockname then reads the
  // choice back. Closing the socket gives the port up again so that the caller can use it.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A throw-away minisign key pair.
struct KeyPair {
  // Kept as a path because minisign reads the secret key from a file, while the public key is kept
  // as text because the updater's options take it in encoded form.
  fs::path secret;
  std::string public_file;  // the public-key file's text
};

// Each test gets its own folder, installed program, port and server, while the key pairs are
// shared by the suite. The server calls answer() away from the test's thread, so what both sides
// touch, routes_ and held_, is guarded by mutex_. A test adjusts the routes, calls start() and
// then drives the bridge through check() and install().
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char folder[] = "/tmp/tavelorn-updater-keys-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    keys_ = folder;
    for (const char* name : {"trusted", "other"}) {
      const fs::path pub = keys_ / (std::string(name) + ".pub"), sec = keys_ / (std::string(name) + ".sec");
      // -W makes a key without a password; otherwise minisign would ask for one, here and at each
      // signing.
      ASSERT_TRUE(run({TAVELORN_MINISIGN, "-G", "-W", "-p", pub, "-s", sec})) << "minisign made no key pair";
      pairs_[name] = KeyPair{sec, read_file(pub)};
    }
  }
  static void TearDownTestSuite() { fs::remove_all(keys_); }

  void SetUp() override {
    char folder[] = "/tmp/tavelorn-updater-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
    fs::create_directories(dir_ / "app");
    program_ = dir_ / "app" / "tavelorn";
    write_file(program_, kOldProgram);
    // The execute bits let run() start the program, and the exact mode is what the replacement is
    // later compared with.
    fs::permissions(program_, fs::perms(0755));
    port_ = free_port();
    // The server starts with no routes. That is fine because nothing asks it before a test calls
    // start(), by which time the defaults below are in place.
    server_ = std::make_unique<LoopbackServer>(
        port_, [this](const SeenRequest& request) { return answer(request); });
    // By default: version 5.31.0, properly signed.
    serve_package(std::string(kNewProgram));
    serve_release(release("5.31.0", sign(kNewProgram)));
  }

  void TearDown() override {
    {
      // The package's answer is let go first, so that a handler still waiting in answer() can
      // return before the server is destroyed.
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
    // Work already queued on the main context runs while the application still exists; the
    // application then goes before the server it talks to.
    drain();
    app_.reset();
    server_.reset();
    fs::remove_all(dir_);
  }

  // ---- the update server ----

  std::optional<std::string> answer(const SeenRequest& request) {
    // A unique_lock, because the wait below must give the mutex up while it sleeps; otherwise the
    // test could neither clear held_ nor change a route.
    std::unique_lock lock(mutex_);
    // Only the package is held back, so a check still gets its answer in the meantime. The route
    // is looked up after the wait, so the response sent is the one set at release.
    if (request.target == "/package") released_.wait(lock, [&] { return !held_; });
    const auto found = routes_.find(request.target);
    if (found == routes_.end()) return http_response(404, "Not Found", "");
    if (found->second.empty()) return std::nullopt;  // say nothing, and hold the connection
    return found->second;
  }

  void route(std::string path, std::string response) {
    std::lock_guard lock(mutex_);
    // Assignment replaces an earlier response for the same path, which is how tests override the
    // defaults from SetUp.
    routes_[std::move(path)] = std::move(response);
  }
  void serve_release(const std::string& json) {
    route(std::string(kEndpointPath), http_response(200, "OK", json, {{"Content-Type", "application/json"}}));
  }
  void serve_package(const std::string& bytes) {
    route("/package", http_response(200, "OK", bytes, {{"Content-Type", "application/octet-stream"}}));
  }

  std::string package_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/package"; }

  std::string release(std::string_view version, const std::string& signature) const {
    // The signature field carries the whole minisign file, comment lines included, as one base64
    // text. Neither the version nor the signature is checked here, so tests can publish releases
    // that must be refused.
    return Json{{"version", version},
                {"notes", "Faster runs."},
                {"date", "2025-03-01T10:00:00Z"},
                {"url", package_url()},
                {"signature", base64(signature)}}
        .dump();
  }

  // The minisign signature file of the bytes, made with one of the key pairs.
  std::string sign(std::string_view bytes, const char* key = "trusted", std::vector<std::string> extra = {}) {
    // Both files lie in dir_ and not in its app folder, so signing during a test cannot disturb
    // the listing in expect_untouched().
    const fs::path file = dir_ / "to-sign", signature = dir_ / "to-sign.minisig";
    write_file(file, bytes);
    // The text after -t becomes the trusted comment, which minisign covers with a signature of its
    // own; the forged-comment case relies on that.
    std::vector<std::string> command{
        TAVELORN_MINISIGN, "-S", "-s", pairs_.at(key).secret, "-m", file, "-x", signature, "-t",
        "tavelorn 5.31.0"};
    command.insert(command.end(), extra.begin(), extra.end());
    EXPECT_TRUE(run(command)) << "minisign did not sign";
    std::string text = read_file(signature);
    fs::remove(file);
    fs::remove(signature);
    return text;
  }

  std::vector<std::string> seen_targets() const {
    std::vector<std::string> targets;
    // In the order the server recorded them, so tests compare whole sequences, and a request too
    // many fails them just as a missing one does.
    for (const SeenRequest& request : server_->requests()) targets.push_back(request.target);
    return targets;
  }

  // ---- the updater ----

  UpdaterOptions options() const {
    UpdaterOptions options;
    // The double braces are literal text here: the updater fills them in, and the server sees the
    // result.
    options.endpoints = {"http://127.0.0.1:" + std::to_string(port_) +
                         "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"};
    // As with the release's signature, the whole public-key file is encoded, not just its key
    // line.
    options.pubkey = base64(pairs_.at("trusted").public_file);
    options.current_version = "5.30.1";
    options.arch = "x86_64";
    options.install_path = program_;
    options.user_agent = "Tavelorn/5.30.1";
    options.progress_interval = 0ms;
    return options;
  }

  Application& start(const UpdaterOptions& options) {
    // A second start() in one test replaces the application; the new one is built before the old
    // one is destroyed. events_ is not cleared, so it would carry on from the earlier run.
    app_ = std::make_unique<Application>(config::build_application_context(config::updater_fixture_tables()));
    add_updater_bridge(*app_, options);
    // Events under other names are dropped. install() passes the same kChannel as onEvent, which
    // is what ties a download's progress to this list.
    app_->events().subscribe([this](const std::string& name, const Json& payload) {
      if (name == kChannel) events_.push_back(payload);
    });
    return *app_;
  }
  Application& start() { return start(options()); }

  Answer check() { return testing::call(*app_, "plugin:updater|check"); }
  // The id is raw Json so that a test can pass on what the check returned or make one up.
  Answer install(const Json& id) {
    return testing::call(*app_, "plugin:updater|download_and_install", {{"id", id}, {"onEvent", kChannel}});
  }

  // Checks, then installs what the check found.
  Answer check_and_install() {
    const Answer found = check();
    // This expectation carries weight: a check that finds nothing answers null, and so does a
    // successful install. Without it, a test expecting null would pass although nothing was
    // installed.
    EXPECT_TRUE(found.value && found.value->is_object()) << found.error.value_or("no update");
    if (!found.value || !found.value->is_object()) return found;
    return install((*found.value)["id"]);
  }

  // The installed program is the old one, and nothing was left beside it.
  void expect_untouched() {
    EXPECT_EQ(read_file(program_), kOldProgram);
    std::vector<std::string> names;
    // The listing would also catch a partly downloaded or temporary file left in the program's
    // folder.
    for (const auto& entry : fs::directory_iterator(dir_ / "app")) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"tavelorn"});
    EXPECT_EQ(run({program_}), "old 5.30.1\n");
  }

  static void drain() {
    // FALSE means it never blocks: it runs what is ready and stops at the first pass that finds
    // nothing, so work still waiting for the network stays pending.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  static constexpr const char* kChannel = "updater-download-1";
  static inline fs::path keys_;
  static inline std::map<std::string, KeyPair> pairs_;

  fs::path dir_, program_;
  std::uint16_t port_ = 0;
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<Application> app_;
  std::vector<Json> events_;

  // Guards held_ and routes_; released_ is waited on with it.
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;  // the package's answer waits until this is false
  std::map<std::string, std::string> routes_;
};

TEST_F(UpdaterTest, CheckAsksForThisSystemAndOffersANewerVersion) {
  start();
  const Answer answer = check();
  // The bridge must answer a call exactly once, so the count is checked beside the value
  // throughout these tests.
  EXPECT_EQ(answer.answers, 1);
  ASSERT_TRUE(answer.value) << answer.error.value_or("");
  // Comparing the dumped text pins down the field names, their order and the absence of further
  // fields, such as the package's address.
  EXPECT_EQ(
      answer.value->dump(),
      R"({"id":1,"version":"5.31.0","currentVersion":"5.30.1","notes":"Faster runs.","date":"2025-03-01T10:00:00Z"})");
  const std::vector<SeenRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kEndpointPath);
  EXPECT_EQ(requests[0].header("User-Agent"), "Tavelorn/5.30.1");
  // A check sends nothing on the download channel.
  EXPECT_TRUE(events_.empty());
}

TEST_F(UpdaterTest, CheckOffersNothingButANewerVersion) {
  struct Case {
    const char* what;
    std::string response;
  };
  // The signature is a dummy, because these releases must be turned down on their version alone.
  const auto json = [&](std::string_view version) {
    return http_response(200, "OK", release(version, "unused"), {{"Content-Type", "application/json"}});
  };
  // In semantic versioning 5.30.1-beta.2 comes before 5.30.1, and 5.30.1+nightly ranks equal to it
  // because build parts do not count. Neither is newer than the running 5.30.1.
  const Case cases[] = {
      {"no update", http_response(204, "No Content", "")},
      {"the running version", json("5.30.1")},
      {"an older version", json("5.29.9")},
      {"a pre-release of the running version", json("5.30.1-beta.2")},
      {"the running version with a build part", json("5.30.1+nightly")},
  };
  start();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    route(std::string(kEndpointPath), test.response);
    const Answer answer = check();
    // A null value means a successful check without an update; a failed check would leave the
    // value empty and fill the error instead.
    EXPECT_EQ(answer.value, Json(nullptr)) << answer.error.value_or("");
    EXPECT_EQ(answer.answers, 1);
  }
  // Nothing was offered, so nothing can be installed.
  EXPECT_EQ(install(1).error, "there is no update with id 1; check for updates again");
  // One check request for each case and nothing more, so the refused install sent no request.
  EXPECT_EQ(seen_targets(), std::vector<std::string>(std::size(cases), std::string(kEndpointPath)));
  expect_untouched();
}

TEST_F(UpdaterTest, CheckFailsWithTheServersFault) {
  struct Case {
    const char* what;
    std::optional<std::string> response;  // nothing: no server at the endpoint
    std::string error;
  };
  const auto json = [](std::string_view body) { return http_response(200, "OK", body); };
  const std::string invalid = "the update server's answer is not valid: ";
  const Case cases[] = {
      {"a server error", http_response(500, "Internal Server Error", "oops"),
       "the update server answered with status 500"},
      {"not found", http_response(404, "Not Found", ""), "the update server answered with status 404"},
      {"not JSON", json("<html>"), invalid + "it is not a JSON object"},
      {"no version", json(R"({"url":"http://x/","signature":"s"})"),
       invalid + "\"version\" must be a semantic version"},
      {"a version that is no version", json(R"({"version":"v5.31","url":"http://x/","signature":"s"})"),
       invalid + "\"version\" must be a semantic version"},
      {"a package on another protocol",
       json(R"({"version":"5.31.0","url":"file:///etc/passwd","signature":"s"})"),
       invalid + "\"url\" must be an http or https address"},
      {"no signature", json(R"({"version":"5.31.0","url":"https://x/p"})"),
       invalid + "\"signature\" must be a text"},
      {"notes that are no text",
       json(R"({"version":"5.31.0","url":"https://x/p","signature":"s","notes":3})"),
       invalid + "\"notes\" and \"date\" must be texts or null"},
  };
  start();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Every case in the table has a response, so the dereference holds; the run without a server
    // follows separately below.
    route(std::string(kEndpointPath), *test.response);
    const Answer answer = check();
    EXPECT_EQ(answer.error, test.error);
    EXPECT_EQ(answer.answers, 1);
  }

  // No server at all.
  UpdaterOptions unreachable = options();
  // Nothing listens on this port, so the connection itself fails and no HTTP status ever arrives.
  unreachable.endpoints = {"http://127.0.0.1:" + std::to_string(free_port()) + "/update/{{target}}"};
  drain();
  start(unreachable);
  const Answer answer = check();
  ASSERT_TRUE(answer.error);
  // Only the beginning is compared, since the rest describes the connection failure.
  EXPECT_TRUE(answer.error->starts_with("could not reach the update server: ")) << *answer.error;
  expect_untouched();
}

TEST_F(UpdaterTest, TheNextEndpointIsAskedWhenOneFails) {
  UpdaterOptions two = options();
  // Put in front, so the failing endpoint is asked before the working one; behind it, the test
  // would never reach it.
  two.endpoints.insert(two.endpoints.begin(), "http://127.0.0.1:" + std::to_string(port_) + "/broken");
  route("/broken", http_response(503, "Service Unavailable", ""));
  start(two);
  const Answer answer = check();
  ASSERT_TRUE(answer.value && answer.value->is_object()) << answer.error.value_or("");
  EXPECT_EQ((*answer.value)["version"], "5.31.0");
  EXPECT_EQ(seen_targets(), (std::vector<std::string>{"/broken", std::string(kEndpointPath)}));
}

TEST_F(UpdaterTest, AValidPackageReplacesTheProgramWhichThenRunsAsTheNewVersion) {
  // Taken before the install, because the old file's inode number is needed to show that the file
  // itself was exchanged.
  const struct stat before = [&] {
    struct stat status {};
    stat(program_.c_str(), &status);
    return status;
  }();
  start();
  const Answer answer = check_and_install();
  EXPECT_EQ(answer.value, Json(nullptr)) << answer.error.value_or("");
  EXPECT_EQ(answer.answers, 1);

  EXPECT_EQ(read_file(program_), kNewProgram);
  EXPECT_EQ(run({program_}), "new 5.31.0\n");
  struct stat after {};
  ASSERT_EQ(stat(program_.c_str(), &after), 0);
  // The mask drops the file type and keeps the permission bits together with setuid, setgid and
  // sticky, so a stray special bit would fail too.
  EXPECT_EQ(after.st_mode & 07777, 0755u) << "the installed program's permissions";
  // Writing over the old file in place would have kept its inode number.
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the old one's place";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "app")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"tavelorn"}) << "nothing is left beside it";

  // Started with the length, progress adding up to it, finished last.
  ASSERT_GE(events_.size(), 3u);
  // kNewProgram is 26 bytes long, so the expected event says contentLength 26.
  EXPECT_EQ(events_.front().dump(),
            R"({"event":"Started","data":{"contentLength":)" + std::to_string(kNewProgram.size()) + "}}");
  EXPECT_EQ(events_.back().dump(), R"({"event":"Finished"})");
  std::uint64_t received = 0;
  // Skips the first and last events, which were checked above. With three events only index 1 is
  // visited, and its chunk must then be all 26 bytes.
  for (std::size_t i = 1; i + 1 < events_.size(); ++i) {
    EXPECT_EQ(events_[i]["event"], "Progress");
    received += events_[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, kNewProgram.size());
  EXPECT_EQ(seen_targets(), (std::vector<std::string>{std::string(kEndpointPath), "/package"}));
}

TEST_F(UpdaterTest, APackageWhoseSignatureDoesNotHoldIsNotInstalled) {
  const std::string good = sign(kNewProgram);
  // The same signature with another trusted comment than the one signed.
  std::string forged_comment = good;
  // The leading newline matters: the file's first line starts with "untrusted comment: ", which
  // contains "trusted comment: ", and a search without the newline would stop there. The position
  // lies just past the prefix, so the comment becomes "not tavelorn 5.31.0".
  const std::size_t comment = forged_comment.find("\ntrusted comment: ") + std::strlen("\ntrusted comment: ");
  forged_comment.insert(comment, "not ");

  struct Case {
    const char* what;
    std::string package;
    std::string signature;
    std::string error;
    // Whether the refusal comes only after the package was fetched. The key, the kind and the
    // format can be judged from the signature alone, while the first two cases are expected to
    // reach the download.
    bool downloads = true;
  };
  // The empty error marks the case whose message contains a key id. The keys are new in each run,
  // so only the beginning of that message can be compared.
  const Case cases[] = {
      {"a tampered package", "#!/bin/sh\necho evil 5.31.0\n", good,
       "the update package does not match its signature"},
      {"a bad trusted-comment signature", std::string(kNewProgram), forged_comment,
       "the update's trusted comment does not match its signature"},
      {"another key's signature", std::string(kNewProgram), sign(kNewProgram, "other"), "", false},
      {"a legacy signature", std::string(kNewProgram), sign(kNewProgram, "trusted", {"-l"}),
       "the update's signature is of the legacy kind, which is not accepted", false},
      {"a signature that is none", std::string(kNewProgram), "untrusted comment: x\nnot base64\n",
       "the update's signature is not a minisign signature", false},
  };
  // One application serves all the cases, so the test also shows that a refused install does not
  // block the next one.
  start();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    serve_package(test.package);
    serve_release(release("5.31.0", test.signature));
    // The server remembers the requests of earlier cases, so only the difference counts: two for
    // check and package, one for the check alone.
    const std::size_t requests_before = server_->requests().size();
    const Answer answer = check_and_install();
    ASSERT_TRUE(answer.error);
    if (test.error.empty()) {
      EXPECT_TRUE(answer.error->starts_with("the update was signed with another key (key id "))
          << *answer.error;
    } else {
      EXPECT_EQ(answer.error, test.error);
    }
    EXPECT_EQ(answer.answers, 1);
    EXPECT_EQ(server_->requests().size() - requests_before, test.downloads ? 2u : 1u)
        << "a signature that cannot hold is refused before the download";
    expect_untouched();
  }
}

TEST_F(UpdaterTest, APackageBehindARedirectIsVerifiedOnItsOwnBytes) {
  // The redirect has a body of its own, which must be neither installed nor counted as the
  // package.
  route("/package", http_response(302, "Found", "the package moved", {{"Location", "/mirror/package"}}));
  route("/mirror/package", http_response(200, "OK", std::string(kNewProgram)));
  start();
  EXPECT_EQ(check_and_install().value, Json(nullptr));
  EXPECT_EQ(run({program_}), "new 5.31.0\n");
  // The length announced is the 26 bytes of the final answer, not the length of the redirect's
  // text.
  EXPECT_EQ(events_.front()["data"]["contentLength"], kNewProgram.size());
}

TEST_F(UpdaterTest, AFailedDownloadInstallsNothing) {
  struct Case {
    const char* what;
    std::string response;
    std::string error;
  };
  // The 100-byte package exceeds the limit of 64 set below. The empty response in the last case
  // makes answer() send nothing and keep the connection open, so only the stall timeout can end
  // that download.
  const Case cases[] = {
      {"a server error", http_response(500, "Internal Server Error", "oops"),
       "the update could not be downloaded: the server answered with status 500"},
      {"an empty package", http_response(200, "OK", ""),
       "the update could not be downloaded: the package is empty"},
      {"a package larger than allowed", http_response(200, "OK", std::string(100, 'x')),
       "the update could not be downloaded: the update package is larger than 64 bytes"},
      {"a server that stops answering", "", "the update could not be downloaded: nothing moved for 300 ms"},
  };
  UpdaterOptions small = options();
  small.max_package_bytes = 64;
  // Short enough to keep the test quick; the value also appears in the expected message.
  small.stall_timeout = 300ms;
  start(small);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    route("/package", test.response);
    // Without this, events from the previous case would be judged as this one's.
    events_.clear();
    EXPECT_EQ(check_and_install().error, test.error);
    // A download may fail before it announces anything, so an empty list is fine; what must not
    // come is a Finished at the end.
    EXPECT_TRUE(events_.empty() || events_.back()["event"] != "Finished");
    expect_untouched();
  }
}

TEST_F(UpdaterTest, ABuildWithoutAKeyOffersUpdatesButInstallsNone) {
  UpdaterOptions keyless = options();
  // Only the key is missing. The check still has to find the update, because check_and_install()
  // expects one before it tries to install.
  keyless.pubkey.clear();
  start(keyless);
  EXPECT_EQ(check_and_install().error,
            "this build of Tavelorn cannot install updates: it carries no update key");
  EXPECT_EQ(seen_targets(), std::vector<std::string>{std::string(kEndpointPath)}) << "nothing downloaded";
  expect_untouched();
}

TEST_F(UpdaterTest, AProgramFolderThatCannotBeWrittenFailsClearly) {
  UpdaterOptions elsewhere = options();
  // The folder is never created. program_ still lies in its usual place, and expect_untouched()
  // looks at that one.
  elsewhere.install_path = (dir_ / "missing" / "tavelorn").string();
  start(elsewhere);
  EXPECT_EQ(check_and_install().error, "cannot install the update into " + (dir_ / "missing").string() +
                                           ": No such file or directory (os error 2)");
  EXPECT_EQ(seen_targets(), std::vector<std::string>{std::string(kEndpointPath)}) << "nothing downloaded";
  expect_untouched();
}

TEST_F(UpdaterTest, OneInstallAtATimeAndArgumentsAreChecked) {
  start();
  const Answer found = check();
  ASSERT_TRUE(found.value && found.value->is_object());
  const Json id = (*found.value)["id"];
  {
    // Set before the first install starts, so its download cannot finish before the second call is
    // made.
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // start_call returns while the install is still under way, which leaves room for a second one;
  // wait() below collects its answer.
  const testing::PendingCall first =
      testing::start_call(*app_, "plugin:updater|download_and_install", {{"id", id}, {"onEvent", kChannel}});
  EXPECT_EQ(install(id).error, "an update is already being installed");
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
  EXPECT_EQ(first.wait().value, Json(nullptr));
  EXPECT_EQ(run({program_}), "new 5.31.0\n");

  struct Case {
    Json args;
    std::string error;
  };
  // The id must be a number, so the text "1" is refused. The last case gives no onEvent and still
  // gets as far as looking up id 99, so that argument may be left out.
  const Case cases[] = {
      {Json::object(),
       "invalid args `id` for command `download_and_install`: expected the id of an update found by check"},
      {{{"id", "1"}},
       "invalid args `id` for command `download_and_install`: expected the id of an update found by check"},
      {{{"id", id}, {"onEvent", "no spaces allowed"}},
       "invalid args `onEvent` for command `download_and_install`: expected an event name"},
      {{{"id", 99}}, "there is no update with id 99; check for updates again"},
  };
  for (const Case& test : cases) {
    const Answer answer = testing::call(*app_, "plugin:updater|download_and_install", test.args);
    EXPECT_EQ(answer.error, test.error) << test.args.dump();
    EXPECT_EQ(answer.answers, 1);
  }
  // A command name of the plugin that this bridge answers with a plain refusal.
  EXPECT_EQ(testing::call(*app_, "plugin:updater|install").error, "not supported on this platform");
}

// The descriptors of this process: every one, and those a started program would inherit.
std::pair<std::set<int>, std::set<int>> open_descriptors() {
  std::set<int> all, inherited;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // Each entry in this folder is named after a descriptor's number.
    const int fd = std::stoi(entry.path().filename());
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) continue;  // the listing's own descriptor, gone by now
    all.insert(fd);
    // Standard input, output and error are left out, since started programs are meant to share
    // them.
    if (fd > STDERR_FILENO && !(flags & FD_CLOEXEC)) inherited.insert(fd);
  }
  return {all, inherited};
}

TEST_F(UpdaterTest, DescriptorsAreNeitherLeakedNorInherited) {
  // Leftover work on the main context could close descriptors later and make the count before too
  // high.
  drain();
  const auto [before, inherited] = open_descriptors();  // the latter: what this test was given
  start();
  // Only the package changes; the release still carries the signature for kNewProgram, so this
  // install fails. A failed and a successful download are thus both covered by the comparison.
  serve_package("#!/bin/sh\necho evil\n");
  EXPECT_TRUE(check_and_install().error);
  serve_package(std::string(kNewProgram));
  EXPECT_EQ(check_and_install().value, Json(nullptr));
  // Measured while the application is still alive, since its open descriptors are what a started
  // program could inherit.
  EXPECT_EQ(open_descriptors().second, inherited) << "every descriptor of the updater is closed on exec";
  drain();
  // The application may hold descriptors as long as it lives, so the full comparison waits until
  // it is gone. The server lives through both measurements and cancels out.
  app_.reset();
  EXPECT_EQ(open_descriptors().first, before);
}

TEST(UpdaterVersions, PrecedenceFollowsSemanticVersioning) {
  // Each version comes before the next.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto a = config::parse_semver(ordered[i]), b = config::parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b);
    // Both directions are checked, so a comparison that favours one side whatever its arguments
    // would fail.
    EXPECT_LT(compare_versions(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_versions(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build parts do not count towards precedence, so two versions that differ only there compare as
  // equal.
  EXPECT_EQ(compare_versions(*config::parse_semver("5.30.1+a"), *config::parse_semver("5.30.1+b")), 0);
}

}  // namespace
}  // namespace tavelorn::host
