// The HTTP fetch bridge against a loopback server on port 3000 (inside the fetch scope of every
// build), called through the router as the page calls it, grants and scope check included.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "bridge_calls.hpp"
#include "config/application_context.hpp"
#include "host/bridges/http.hpp"
#include "loopback_server.hpp"

namespace tavelorn::config {
// The asset tables behind every application these tests build; app() turns them into the context
// it starts from.
const EmbeddedAssetTables& bridges_fixture_tables();
}

namespace tavelorn::host {
namespace {

using testing::Answer;
using testing::http_response;
using testing::LoopbackServer;
using testing::SeenRequest;
using namespace std::chrono_literals;

// The number is fixed because the scope lists ports by value: moving the server to a free port
// would turn its requests into refusals.
constexpr std::uint16_t kScopedPort = 3000;
constexpr std::uint16_t kOutsidePort = 3001;  // a loopback port outside the fetch scope
// Repeats kScopedPort by hand. The expected error texts and the Host check below spell out the
// same address, so a change of port has to reach all of them.
const std::string kBase = "http://127.0.0.1:3000";

// Requests go straight to the test's server, whatever proxy the environment names.
const bool kNoProxy = [] {
  // Runs while the globals are initialised, before main and so before the first request. Both
  // spellings are cleared because transfer libraries read both.
  for (const char* name :
       {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    unsetenv(name);
  // The value carries no news; it gives the lambda a variable to initialise and SetUp something to
  // assert.
  return true;
}();

// Plays the remote site for both ports. A returned string is the whole HTTP response; nullopt
// leaves the client waiting without one, which the timeout, cancel and shutdown tests depend on.
std::optional<std::string> routes(const SeenRequest& request) {
  const std::string& target = request.target;
  if (target.starts_with("/status/")) {
    // "/status/" is 8 characters long, so "/status/404" leaves "404". std::stoi throws on anything
    // that is not a number, so tests must ask for numeric statuses.
    const int status = std::stoi(target.substr(8));
    // Any status but 200 and 404 gets the 500 reason, so a new status in a test needs its own
    // branch here.
    const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Internal Server Error";
    return http_response(status, reason, "body " + std::to_string(status), {{"X-Test", "yes"}});
  }
  if (target == "/echo") {
    // Sends back what arrived, so a test can check the request as the server saw it. Headers are
    // keyed by name: if one came twice, only the last value would show.
    Json seen = {{"method", request.method}, {"body", request.body}, {"headers", Json::object()}};
    for (const auto& [name, value] : request.headers) seen["headers"][name] = value;
    return http_response(200, "OK", seen.dump(), {{"Content-Type", "application/json"}});
  }
  // The three redirects differ in where they lead: out of the scope, to another host name inside
  // it (a new origin on the same port), and back to themselves.
  if (target == "/redirect-out")
    return http_response(302, "Found", "", {{"Location", "http://127.0.0.1:3001/landing"}});
  if (target == "/redirect-see-other")
    return http_response(303, "See Other", "", {{"Location", "http://localhost:3000/echo"}});
  if (target == "/redirect-loop")
    return http_response(307, "Temporary Redirect", "", {{"Location", "/redirect-loop"}});
  // 5000 bytes is 904 more than the 4096 that SetUp allows.
  if (target == "/big") return http_response(200, "OK", std::string(5000, 'x'));
  if (target == "/stall") return std::nullopt;
  return http_response(404, "Not Found", "no route");
}

// Each test gets its own application and drives a request as the page would: fetch checks the
// arguments and returns an id, fetch_send waits for status and headers, fetch_read_body collects
// the bytes. The helpers below wrap these steps.
class HttpBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kNoProxy);
    // Room for a loopback server starved beside other tests; the stall's own test sets a short one.
    options_.stall_timeout = 10s;
    options_.max_body_bytes = 4096;
  }

  // Built on first use, not in SetUp, so that a test can still change options_. Such a change has
  // to come before the first call made through app(), send() or body().
  Application& app() {
    if (!app_) {
      app_ =
          std::make_unique<Application>(config::build_application_context(config::bridges_fixture_tables()));
      add_http_bridge(*app_, options_);
    }
    return *app_;
  }

  // `headers` is a list of [name, value] pairs; `data` is null for no body or a list of byte
  // values, so [65] sends "A".
  Json request(const std::string& url, std::string method = "GET", Json headers = Json::array(),
               Json data = nullptr) {
    return {{"clientConfig", {{"method", method}, {"url", url}, {"headers", headers}, {"data", data}}}};
  }

  // fetch + fetch_send; the request id comes back through `rid`.
  Answer send(const Json& args, std::uint64_t* rid = nullptr) {
    const Answer started = testing::call(app(), "plugin:http|fetch", args);
    // A refusal by fetch is returned as it is, with `rid` untouched, so callers read an error the
    // same way whichever step it came from.
    if (!started.value) return started;
    EXPECT_EQ(started.answers, 1);
    // Stored before the send, so the id is known even if the send then fails.
    if (rid) *rid = started.value->get<std::uint64_t>();
    return testing::call(app(), "plugin:http|fetch_send", {{"rid", *started.value}});
  }

  // Works once per request, since a successful read ends the id. The content comes back in the
  // answer's bytes, not in its value.
  Answer body(std::uint64_t rid) {
    return testing::call(app(), "plugin:http|fetch_read_body", {{"rid", rid}});
  }

  // Members are destroyed in reverse order, so the application goes before the options it was
  // built with.
  HttpOptions options_;
  std::unique_ptr<Application> app_;
};

TEST_F(HttpBridge, AnyStatusResolvesWithItsHeadersAndBody) {
  LoopbackServer server(kScopedPort, routes);
  const std::pair<int, std::string> cases[] = {
      {200, "OK"}, {404, "Not Found"}, {500, "Internal Server Error"}};
  for (const auto& [status, reason] : cases) {
    SCOPED_TRACE(status);
    std::uint64_t rid = 0;
    const Answer sent = send(request(kBase + "/status/" + std::to_string(status)), &rid);
    ASSERT_TRUE(sent.value) << sent.error.value_or("");
    EXPECT_EQ(sent.answers, 1);
    const Json& response = *sent.value;
    // The reply's keys in their fixed order.
    std::vector<std::string> keys;
    for (const auto& item : response.items()) keys.push_back(item.key());
    // Comparing the whole list also catches a missing or an extra key, not just a changed order.
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "statusText", "url", "headers", "rid"}));
    EXPECT_EQ(response["status"], status);
    EXPECT_EQ(response["statusText"], reason);
    EXPECT_EQ(response["url"], kBase + "/status/" + std::to_string(status));
    EXPECT_EQ(response["rid"], rid);
    // Searched for, not compared as a whole, because the response may carry other headers beside
    // this one.
    EXPECT_NE(
        std::find(response["headers"].begin(), response["headers"].end(), Json::array({"X-Test", "yes"})),
        response["headers"].end())
        << response["headers"].dump();
    const Answer read = body(rid);
    ASSERT_TRUE(read.bytes) << read.error.value_or("");
    EXPECT_EQ(read.text(), "body " + std::to_string(status));
    // The body was handed over: the request is forgotten.
    EXPECT_EQ(body(rid).error, "no request with id " + std::to_string(rid));
  }
}

TEST_F(HttpBridge, SendsMethodHeadersAndBodyAsGiven) {
  LoopbackServer server(kScopedPort, routes);
  // Json::array is spelled out because a plain braced list of pairs that begin with a string would
  // become a JSON object, and the bridge expects a list.
  const Json headers =
      Json::array({Json::array({"Content-Type", "application/json"}), Json::array({"X-Empty", ""}),
                   Json::array({"Host", "elsewhere.example"}), Json::array({"Content-Length", "1"})});
  std::uint64_t rid = 0;
  // 123 and 125 are the bytes of "{}", two in all, so the Content-Length of 1 given above would
  // cut the body short if it were passed on. The lower-case method must arrive as POST.
  const Answer sent = send(request(kBase + "/echo", "post", headers, Json::array({123, 125})), &rid);
  ASSERT_TRUE(sent.value) << sent.error.value_or("");
  const Json echo = Json::parse(body(rid).text());
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], "{}");
  EXPECT_EQ(echo["headers"]["Content-Type"], "application/json");
  // libcurl reads "X-Empty:" as an order to leave the header out, so an empty value needs special
  // handling. Had it been dropped, this lookup would give null, which does not equal "".
  EXPECT_EQ(echo["headers"]["X-Empty"], "");
  // Framing and routing stay the transfer's own, as in a browser.
  EXPECT_EQ(echo["headers"]["Host"], "127.0.0.1:3000");
  EXPECT_EQ(echo["headers"]["Content-Length"], "2");
  EXPECT_FALSE(echo["headers"].contains("Expect"));

  // A POST without a body says so, and gets no made-up content type.
  const Answer empty = send(request(kBase + "/echo", "POST"), &rid);
  ASSERT_TRUE(empty.value);
  const Json empty_echo = Json::parse(body(rid).text());
  EXPECT_EQ(empty_echo["headers"]["Content-Length"], "0");
  // libcurl by itself labels a POST as application/x-www-form-urlencoded.
  EXPECT_FALSE(empty_echo["headers"].contains("Content-Type"));
}

TEST_F(HttpBridge, RefusesMalformedRequestsBeforeSending) {
  // Listens throughout, so the zero connections counted at the end mean that nothing was sent, not
  // that nobody was there.
  LoopbackServer server(kScopedPort, routes);
  // Apart from the first, each case spoils one part of a request that is otherwise in scope: a
  // space in a header name, a line break that would start a second header, a method carrying a
  // request line, and 256, one more than a byte can hold.
  const std::pair<Json, std::string> cases[] = {
      {Json::object(),
       "invalid args `clientConfig` for command `fetch`: command fetch missing required key clientConfig"},
      {request(kBase + "/echo", "GET", Json::array({Json::array({"Bad Name", "x"})})),
       "invalid HTTP header name: Bad Name"},
      {request(kBase + "/echo", "GET", Json::array({Json::array({"X-Split", "a\r\nX-Injected: b"})})),
       "invalid HTTP header value for X-Split"},
      {request(kBase + "/echo", "GET /x HTTP/1.1\r\n"), "invalid HTTP method: GET /x HTTP/1.1\r\n"},
      {request(kBase + "/echo", "TRACE"), "HTTP method not allowed: TRACE"},
      {request(kBase + "/echo", "GET", Json::array(), Json::array({1})), "a GET request cannot have a body"},
      {request(kBase + "/echo", "POST", Json::array(), Json::array({256})),
       "invalid args `clientConfig` for command `fetch`: data must be a list of bytes or null"},
  };
  for (const auto& [args, text] : cases) {
    const Answer answer = testing::call(app(), "plugin:http|fetch", args);
    EXPECT_EQ(answer.error, text) << args.dump();
    EXPECT_EQ(answer.answers, 1);
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpBridge, AddressesOutsideTheScopeAreRefusedBeforeAnyConnection) {
  LoopbackServer scoped(kScopedPort, routes);
  LoopbackServer outside(kOutsidePort, routes);
  // Each address misses the scope in its own way: port, scheme, port under another host name, a
  // non-HTTP scheme, a user name before an otherwise matching host, and a neighbouring loopback
  // address.
  for (const std::string url :
       {"http://127.0.0.1:3001/x", "https://127.0.0.1:3000/x", "http://localhost:3001/",
        "ftp://127.0.0.1:3000/", "http://user@127.0.0.1:3000/", "http://127.0.0.2:3000/"}) {
    const Answer answer = testing::call(app(), "plugin:http|fetch", request(url));
    EXPECT_EQ(answer.error, "url not allowed on the configured scope: " + url);
  }
  EXPECT_EQ(scoped.connections(), 0);
  EXPECT_EQ(outside.connections(), 0);
}

TEST_F(HttpBridge, RedirectsAreCheckedAgainstTheScopeAtEveryStep) {
  LoopbackServer scoped(kScopedPort, routes);
  LoopbackServer outside(kOutsidePort, routes);

  // The starting address is in scope, so fetch accepts it. The refusal comes from fetch_send, once
  // the 302 has named its target.
  const Answer out = send(request(kBase + "/redirect-out"));
  EXPECT_EQ(out.error, "url not allowed on the configured scope: http://127.0.0.1:3001/landing");
  EXPECT_EQ(outside.connections(), 0);

  // In scope: followed; a 303 turns a POST into a GET without its body, and the credentials stay
  // behind when the origin changes (127.0.0.1 → localhost).
  std::uint64_t rid = 0;
  const Json headers =
      Json::array({Json::array({"Authorization", "Bearer secret"}),
                   Json::array({"Content-Type", "text/plain"}), Json::array({"X-Kept", "1"})});
  const Answer see_other =
      send(request(kBase + "/redirect-see-other", "POST", headers, Json::array({65})), &rid);
  ASSERT_TRUE(see_other.value) << see_other.error.value_or("");
  // The reply names the address that finally answered, not the one asked for.
  EXPECT_EQ((*see_other.value)["url"], "http://localhost:3000/echo");
  const Json echo = Json::parse(body(rid).text());
  EXPECT_EQ(echo["method"], "GET");
  EXPECT_EQ(echo["body"], "");
  EXPECT_FALSE(echo["headers"].contains("Authorization"));
  EXPECT_FALSE(echo["headers"].contains("Content-Type"));
  EXPECT_EQ(echo["headers"]["X-Kept"], "1");

  // A chain that never ends stops; with redirects turned off the 3xx itself is the answer.
  const Answer loop = send(request(kBase + "/redirect-loop"));
  EXPECT_EQ(loop.error,
            "error sending request for url (http://127.0.0.1:3000/redirect-loop): too many redirects");
  Json no_follow = request(kBase + "/redirect-out");
  // The target on port 3001 is not an error here: with nothing to follow, the 302 resolves like
  // any other status.
  no_follow["clientConfig"]["maxRedirections"] = 0;
  const Answer as_is = send(no_follow);
  ASSERT_TRUE(as_is.value) << as_is.error.value_or("");
  EXPECT_EQ((*as_is.value)["status"], 302);
  EXPECT_EQ(outside.connections(), 0);
}

TEST_F(HttpBridge, ARefusedConnectionRejects) {
  // The port is held but nobody listens: every connection is refused.
  LoopbackServer refusing(kScopedPort, routes, LoopbackServer::Mode::refuse);
  const Answer answer = send(request(kBase + "/x"));
  ASSERT_TRUE(answer.error);
  // Only the start is compared; the rest describes the connection failure in wording this test
  // leaves open.
  EXPECT_TRUE(answer.error->starts_with("error sending request for url (http://127.0.0.1:3000/x): "))
      << *answer.error;
  EXPECT_EQ(answer.answers, 1);
}

TEST_F(HttpBridge, AStalledServerTimesOut) {
  LoopbackServer server(kScopedPort, routes);
  // Must precede send(), whose first call builds the application with these options.
  options_.stall_timeout = 400ms;
  const auto started = std::chrono::steady_clock::now();
  const Answer answer = send(request(kBase + "/stall"));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(answer.error,
            "error sending request for url (http://127.0.0.1:3000/stall): operation timed out (nothing moved "
            "for 400 ms)");
  EXPECT_GE(took, 400ms);
  // Well under the 10 s that SetUp gives, so passing also shows that the shorter limit was the one
  // in force.
  EXPECT_LT(took, 5s);
}

TEST_F(HttpBridge, CancelRejectsTheWaitingCallsOnce) {
  LoopbackServer server(kScopedPort, routes);
  // Far beyond the 2 s waits below, so a timeout cannot answer the calls in place of the cancel.
  options_.stall_timeout = 30s;
  const Answer started = testing::call(app(), "plugin:http|fetch", request(kBase + "/stall"));
  ASSERT_TRUE(started.value);
  const Json rid = {{"rid", *started.value}};
  const testing::PendingCall waiting = testing::start_call(app(), "plugin:http|fetch_send", rid);
  // Asks for the body before any response has come, so two calls wait on the same id and the
  // cancel has to answer both.
  const testing::PendingCall reading = testing::start_call(app(), "plugin:http|fetch_read_body", rid);
  const Answer cancelled = testing::call(app(), "plugin:http|fetch_cancel", rid);
  EXPECT_EQ(cancelled.value, Json(nullptr));
  for (const testing::PendingCall* call : {&waiting, &reading}) {
    const Answer answer = call->wait(2s);
    EXPECT_EQ(answer.error, "Request cancelled");
    EXPECT_EQ(answer.answers, 1);
  }
  // Cancelling what is gone does no harm; reading it is an error.
  EXPECT_EQ(testing::call(app(), "plugin:http|fetch_cancel_body", rid).value, Json(nullptr));
  EXPECT_EQ(testing::call(app(), "plugin:http|fetch_send", rid).error,
            "no request with id " + started.value->dump());
  // An id of the wrong type is an argument error, distinct from a well-formed id that is no longer
  // known.
  EXPECT_EQ(testing::call(app(), "plugin:http|fetch_send", {{"rid", "x"}}).error,
            "invalid args `rid` for command `fetch_send`: expected a request id");
}

TEST_F(HttpBridge, ABodyOverTheLimitFailsTheRead) {
  LoopbackServer server(kScopedPort, routes);
  std::uint64_t rid = 0;
  // The send succeeds although the body is too large: status and headers resolve first, and the
  // limit shows up in the read.
  ASSERT_TRUE(send(request(kBase + "/big"), &rid).value);
  EXPECT_EQ(body(rid).error, "error reading the response body: the response body is larger than 4096 bytes");
}

// Descriptors a started program would inherit.
std::set<int> inheritable_descriptors() {
  std::set<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename());
    const int flags = fcntl(fd, F_GETFD);
    // A descriptor closed since it was listed gives -1 and is skipped. The directory listing's own
    // descriptor is opened close-on-exec, so it does not count itself.
    if (flags >= 0 && !(flags & FD_CLOEXEC)) found.insert(fd);
  }
  return found;
}

TEST_F(HttpBridge, OpensNothingAStartedProgramWouldInherit) {
  LoopbackServer server(kScopedPort, routes);
  // Taken after the server has started but before send() builds the application, so the server's
  // listening socket is in both sets and anything the application or bridge opens would show as a
  // difference.
  const std::set<int> before = inheritable_descriptors();
  std::uint64_t rid = 0;
  ASSERT_TRUE(send(request(kBase + "/status/200"), &rid).value);
  // Compared before the body is read, while the request is still held; afterwards its descriptors
  // might already be closed.
  EXPECT_EQ(inheritable_descriptors(), before);
  body(rid);
}

// Whether this process has the transfer library mapped.
bool transfer_library_open() {
  // The kernel lists each mapped file here with its path, so a library loaded at run time appears
  // as well as one linked at start.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("libcurl") != std::string::npos) return true;
  }
  return false;
}

// The program starts without the transfer library (and the TLS libraries it brings): the first request
// that reaches the network opens it, and a request refused before any connection does not.
TEST_F(HttpBridge, TheTransferLibraryIsOpenedByTheFirstRequestThatConnects) {
  LoopbackServer server(kScopedPort, routes);
  // (Checked only where no earlier test in this process has opened it, as under ctest, one test a process.)
  const bool open_before = transfer_library_open();
  // Builds the application with its bridge before the refused request, so the check below covers
  // both.
  app();
  EXPECT_FALSE(send(request("http://127.0.0.1:3001/landing")).value);
  if (!open_before) {
    EXPECT_FALSE(transfer_library_open()) << "opened with the bridge or by a refused request";
  }
  std::uint64_t rid = 0;
  const Answer sent = send(request(kBase + "/status/200"), &rid);
  ASSERT_TRUE(sent.value) << sent.error.value_or("");
  EXPECT_EQ(body(rid).text(), "body 200");
  // Holds even if an earlier test had loaded the library, so it needs no condition.
  EXPECT_TRUE(transfer_library_open());
}

TEST_F(HttpBridge, PendingCallsAreAnsweredWhenTheApplicationGoesAway) {
  LoopbackServer server(kScopedPort, routes);
  options_.stall_timeout = 30s;
  const Answer started = testing::call(app(), "plugin:http|fetch", request(kBase + "/stall"));
  ASSERT_TRUE(started.value);
  const testing::PendingCall waiting =
      testing::start_call(app(), "plugin:http|fetch_send", {{"rid", *started.value}});
  // Destroys the application while the send is still waiting. The pending call is held by the
  // test, so its answer can be read afterwards, and the 30 s limit keeps a timeout from getting
  // there first.
  app_.reset();
  const Answer answer = waiting.wait(2s);
  EXPECT_EQ(answer.error, "the application is closing");
  EXPECT_EQ(answer.answers, 1);
}

}  // namespace
}  // namespace tavelorn::host
