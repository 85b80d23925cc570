// The HTTP fetch bridge: its commands, and the worker thread that runs every transfer on one
// multi handle, follows redirects through the scope check, and enforces the time limits.

#include "host/bridges/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/application.hpp"
#include "host/bridges/curl_transfer.hpp"
#include "host/bridges/http_request.hpp"
#include "host/bridges/http_transfer.hpp"

namespace tavelorn::host {
namespace {

using curl_transfer::Clock;

// Serves both as the router's command name and as the key the fetch scope is looked up under, for
// redirects too.
constexpr std::string_view kFetchKey = "plugin:http|fetch";
constexpr std::string_view kCancelledText = "Request cancelled";
constexpr std::string_view kClosingText = "the application is closing";
// The longest the worker sleeps between looks at its clock (stalls, queued work).
constexpr long kPollCeilingMs = 1000;

using http_fetch::equals_ignoring_case;
using http_fetch::Header;
using http_fetch::on_body;
using http_fetch::on_header;
using http_fetch::origin_of;
using http_fetch::read_request;
using http_fetch::read_rid;
using http_fetch::RequestSpec;
using http_fetch::resolve_location;
using http_fetch::Transfer;

// Callers and the worker meet at ops_ and stopping_, guarded by mutex_: a caller queues an Op and
// returns, and the worker carries it out and answers its reply. A request is named by its rid
// through start, send and read_body. Its entry in transfers_ outlives the network transfer,
// holding the body or the failure until a call has collected it or cancelled the request.
class HttpEngine {
 public:
  using UrlCheck = std::function<config::FetchUrlCheck(std::string_view)>;

  HttpEngine(HttpOptions options, UrlCheck check, std::string user_agent)
      : options_(options), check_(std::move(check)), user_agent_(std::move(user_agent)) {
    // Started in the body, when all members that run uses are constructed.
    worker_ = std::thread([this] { run(); });
  }

  // The flag is set under the lock so that the worker cannot miss it between testing its wait
  // condition and falling asleep. The join is outside the lock, because the worker needs the mutex
  // to see the flag.
  ~HttpEngine() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    worker_.join();
  }

  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Called on the command's thread for the first address and on the worker for redirects, so the
  // function must allow both.
  const UrlCheck& check() const { return check_; }

  // Returns the id without waiting for the worker. A transfer that fails to begin keeps its
  // failure, which the later send then reports.
  std::uint32_t start(RequestSpec spec) {
    const std::uint32_t rid = next_rid_.fetch_add(1);
    auto transfer = std::make_unique<Transfer>();
    transfer->rid = rid;
    transfer->spec = std::move(spec);
    // Points into the engine; run clears the transfers before the join ends, while options_ still
    // lives.
    transfer->options = &options_;
    post(Op{Op::Kind::start, rid, std::nullopt, std::move(transfer)});
    return rid;
  }

  enum class Command { send, read_body, cancel, cancel_body };

  void request(Command command, std::uint32_t rid, Reply reply) {
    Op::Kind kind = Op::Kind::send;
    switch (command) {
      case Command::send:
        kind = Op::Kind::send;
        break;
      case Command::read_body:
        kind = Op::Kind::read_body;
        break;
      case Command::cancel:
        kind = Op::Kind::cancel;
        break;
      case Command::cancel_body:
        kind = Op::Kind::cancel_body;
        break;
    }
    post(Op{kind, rid, std::move(reply), nullptr});
  }

 private:
  // start carries a transfer and no reply, the other kinds a reply and no transfer. handle
  // dereferences them without a test, so the pairing must hold.
  struct Op {
    enum class Kind { start, send, read_body, cancel, cancel_body } kind;
    std::uint32_t rid;
    std::optional<Reply> reply;
    std::unique_ptr<Transfer> transfer;
  };

  void post(Op op) {
    bool queued = false;
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        ops_.push_back(std::move(op));
        queued = true;
      }
    }
    // op was moved from only if it was queued, so its reply is still here. It is rejected after
    // the lock is let go, so that answering cannot hold up other callers.
    if (!queued && op.reply) op.reply->reject(std::string(kClosingText));
    wake();
  }

  // Ends the worker's wait: for the next operation until a transfer has needed the library, then in it.
  void wake() {
    posted_.notify_one();
    multi_.wake();
  }

  void run() {
    for (;;) {
      std::vector<Op> ops;
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        // The swap empties the queue in one step, so handle runs unlocked while callers go on
        // posting. stopping_ is read under the same lock, so operations queued before the stop are
        // still handled in the last round.
        ops.swap(ops_);
        stopping = stopping_;
      }
      for (Op& op : ops) handle(op);
      if (stopping) break;
      if (!multi_.made()) {
        // No transfer has needed the library yet: nothing to run but the next operation.
        std::unique_lock lock(mutex_);
        // The condition looks at ops_ again because an operation may have come since the swap,
        // when nobody was waiting for the notification.
        posted_.wait(lock, [this] { return !ops_.empty() || stopping_; });
        continue;
      }
      int running = 0;
      curl::api().multi_perform(multi_.get(), &running);
      // Finished transfers are collected before the stall check, so one that has just completed is
      // not failed as stalled.
      collect_finished();
      check_stalls();
      int ignored = 0;
      curl::api().multi_poll(multi_.get(), nullptr, 0, static_cast<int>(poll_timeout()), &ignored);
    }
    // Calls still waiting are rejected here, so that closing leaves none of them unanswered.
    for (auto& [rid, transfer] : transfers_) {
      stop_transfer(*transfer);
      for (const Reply& reply : transfer->waiting_send) reply.reject(std::string(kClosingText));
      for (const Reply& reply : transfer->waiting_body) reply.reject(std::string(kClosingText));
    }
    transfers_.clear();
  }

  // The wait is cut short for the transfer nearest to its stall limit. With a limit of 60000 ms
  // and 59400.5 ms of silence, 599.5 ms are left, cut to 599 and raised to 600; without the added
  // 1 the worker would wake just too early and go round again.
  long poll_timeout() const {
    long timeout = kPollCeilingMs;
    const auto now = Clock::now();
    for (const auto& [rid, transfer] : transfers_) {
      // A transfer without a handle is only waiting to be collected and cannot stall.
      if (!transfer->easy) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(transfer->last_activity +
                                                                              options_.stall_timeout - now)
                            .count();
      timeout = std::min<long>(timeout, std::max<long>(left + 1, 0));
    }
    return timeout;
  }

  Transfer* find(std::uint32_t rid) {
    const auto found = transfers_.find(rid);
    return found == transfers_.end() ? nullptr : found->second.get();
  }

  static std::string unknown(std::uint32_t rid) { return "no request with id " + std::to_string(rid); }

  void handle(Op& op) {
    switch (op.kind) {
      case Op::Kind::start: {
        Transfer& transfer = *op.transfer;
        // The entry must exist before begin, whose failure path looks it up by rid. The reference
        // stays valid because only the pointer moves, not the Transfer.
        transfers_.emplace(op.rid, std::move(op.transfer));
        begin(transfer);
        return;
      }
      case Op::Kind::send: {
        Transfer* t = find(op.rid);
        if (!t) return op.reply->reject(unknown(op.rid));
        // Headers count before failure: if the transfer broke during the body, send still gets the
        // response and the body read reports the break.
        if (t->headers_done) return op.reply->resolve(t->response());
        if (t->finished) {
          // Finished without headers means that failure is set. There is no body to collect, so
          // the entry goes.
          op.reply->reject(*t->failure);
          transfers_.erase(op.rid);
          return;
        }
        t->waiting_send.push_back(std::move(*op.reply));
        return;
      }
      case Op::Kind::read_body: {
        Transfer* t = find(op.rid);
        if (!t) return op.reply->reject(unknown(op.rid));
        // Queued even when the transfer has finished, because settle_body answers only the replies
        // in waiting_body.
        t->waiting_body.push_back(std::move(*op.reply));
        if (t->finished) settle_body(op.rid);
        return;
      }
      case Op::Kind::cancel:
      case Op::Kind::cancel_body: {
        // An unknown id is no error: cancelling twice, or after the body was read, also resolves
        // with null.
        if (Transfer* t = find(op.rid)) {
          stop_transfer(*t);
          for (const Reply& reply : t->waiting_send) reply.reject(std::string(kCancelledText));
          for (const Reply& reply : t->waiting_body) reply.reject(std::string(kCancelledText));
          transfers_.erase(op.rid);
        }
        op.reply->resolve(nullptr);
        return;
      }
    }
  }

  void stop_transfer(Transfer& t) {
    // libcurl wants a handle taken out of the multi before it is cleaned up, so this comes before
    // release.
    if (t.easy) curl::api().multi_remove_handle(multi_.get(), t.easy);
    t.release();
  }

  // Runs for the first address and again for each redirect. What the last answer left is cleared,
  // while spec, the redirect count and the waiting replies stay. Failures end in fail, which may
  // destroy t, so a caller must not use t afterwards.
  void begin(Transfer& t) {
    t.release();
    t.status = 0;
    t.reason.clear();
    t.headers.clear();
    t.location.reset();
    t.body.clear();
    t.error[0] = '\0';
    t.seen_down = t.seen_up = 0;
    t.last_activity = Clock::now();

    CURLM* multi = multi_.get();
    if (!multi) return fail(t, t.sending_error(multi_.failure()));
    const curl::Library& library = curl::api();
    CURL* easy = library.easy_init();
    if (!easy) return fail(t, t.sending_error("out of memory"));
    t.easy = easy;
    curl_transfer::set_common_options(easy, t.spec.url, t.spec.connect_timeout, on_body, t);
    // libcurl must not follow redirects itself, or the next address would be contacted without
    // passing follow_redirect's scope check.
    library.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    library.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    library.easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    library.easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    library.easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    // collect_finished gets the Transfer back through this pointer.
    library.easy_setopt(easy, CURLOPT_PRIVATE, &t);

    const std::string& method = t.spec.method;
    if (method == "GET") {
      library.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      library.easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      library.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // A POST or PUT without a body still says its length is 0, as fetch does.
    const bool send_body = t.spec.body.has_value() || method == "POST" || method == "PUT";
    if (send_body) {
      const Bytes empty;
      const Bytes& body = t.spec.body ? *t.spec.body : empty;
      // The size must be set before the copy: COPYPOSTFIELDS copies that many bytes, and without a
      // size would stop at the first zero byte.
      library.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      library.easy_setopt(easy, CURLOPT_COPYPOSTFIELDS,
                          body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
      // Setting post fields turns the request into a POST, so the method's name is put back, for
      // instance for a PUT or a GET with data.
      library.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    bool has_content_type = false, has_user_agent = false;
    for (const Header& header : t.spec.headers) {
      has_content_type |= equals_ignoring_case(header.name, "content-type");
      has_user_agent |= equals_ignoring_case(header.name, "user-agent");
      // "Name;" is how the transfer sends a header with an empty value ("Name:" would drop it).
      const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      // The list is kept in the transfer because libcurl does not copy it and reads it while the
      // transfer runs.
      t.header_list = library.slist_append(t.header_list, line.c_str());
    }
    // No default content type for a body, and no waiting for "100 Continue".
    if (send_body && !has_content_type) t.header_list = library.slist_append(t.header_list, "Content-Type:");
    t.header_list = library.slist_append(t.header_list, "Expect:");
    if (!has_user_agent) library.easy_setopt(easy, CURLOPT_USERAGENT, user_agent_.c_str());
    library.easy_setopt(easy, CURLOPT_HTTPHEADER, t.header_list);

    if (library.multi_add_handle(multi, easy) != CURLM_OK) {
      // Released first, so that fail does not try to remove a handle the multi never took.
      t.release();
      fail(t, t.sending_error("the transfer could not be started"));
    }
  }

  // The transfer ended without a usable answer (before or after its headers).
  void fail(Transfer& t, std::string text) {
    // Before the headers, waiting send and body calls are both rejected; the entry is erased only
    // if a send was among them, and otherwise stays so that a later send gets the text. After the
    // headers, the failure is left to the body readers. Either way t may be gone on return.
    stop_transfer(t);
    t.finished = true;
    t.failure = std::move(text);
    if (!t.headers_done) {
      const bool asked = !t.waiting_send.empty();
      for (const Reply& reply : t.waiting_send) reply.reject(*t.failure);
      t.waiting_send.clear();
      for (const Reply& reply : t.waiting_body) reply.reject(*t.failure);
      t.waiting_body.clear();
      if (asked) transfers_.erase(t.rid);
      return;
    }
    settle_body(t.rid);
  }

  // Answers the body readers of a finished transfer, then forgets it.
  void settle_body(std::uint32_t rid) {
    Transfer* t = find(rid);
    // With no reader waiting, the entry stays, holding the body or the failure until one comes or
    // the request is cancelled.
    if (!t || t->waiting_body.empty()) return;
    if (t->failure) {
      const std::string text =
          t->headers_done ? "error reading the response body: " + *t->failure : *t->failure;
      for (const Reply& reply : t->waiting_body) reply.reject(text);
    } else {
      for (const Reply& reply : t->waiting_body) reply.resolve_bytes(t->body);
    }
    transfers_.erase(rid);
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl::api().multi_info_read(multi_.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl::api().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
      if (!t) continue;
      // Copied out now, because the message does not outlive the handle's removal from the multi.
      const CURLcode code = message->data.result;
      // Tested before the result code, so a redirect is followed even if its own transfer ended
      // with an error.
      if (t->location) {
        follow_redirect(*t);
        continue;
      }
      if (code != CURLE_OK && !t->failure) {
        std::string detail = t->error_text(code);
        fail(*t, t->headers_done ? detail : t->sending_error(detail));
        continue;
      }
      // A failure already noted during the transfer is kept in place of libcurl's text for the
      // code.
      if (t->failure) {
        fail(*t, *t->failure);
        continue;
      }
      stop_transfer(*t);
      if (!t->headers_done) {
        fail(*t, t->sending_error("the connection closed before an answer came"));
        continue;
      }
      t->finished = true;
      settle_body(t->rid);
    }
  }

  void follow_redirect(Transfer& t) {
    // Copied because begin clears t.location.
    const std::string location = *t.location;
    stop_transfer(t);
    // With a limit of 20, the 20th redirect passes (20 > 20 is false) and the 21st fails.
    if (++t.redirects > t.spec.max_redirections) return fail(t, t.sending_error("too many redirects"));
    const auto target = resolve_location(t.spec.url, location);
    if (!target) return fail(t, t.sending_error("invalid redirect address: " + location));
    // Each address of the chain must be in the scope, before anything is sent to it.
    const config::FetchUrlCheck check = check_(*target);
    if (!check.allowed) return fail(t, check.refusal);

    // A 303 turns a DELETE into a GET, and a 302 does so to a POST; a PUT met by a 302, or any
    // method met by a 307, keeps its method and body. t.status is still the redirect's here, since
    // begin has not reset it.
    const bool to_get = (t.status == 303 && t.spec.method != "GET" && t.spec.method != "HEAD") ||
                        ((t.status == 301 || t.status == 302) && t.spec.method == "POST");
    if (to_get) {
      t.spec.method = "GET";
      t.spec.body.reset();
      std::erase_if(t.spec.headers, [](const Header& header) {
        for (std::string_view name :
             {"content-type", "content-encoding", "content-language", "content-location"}) {
          if (equals_ignoring_case(header.name, name)) return true;
        }
        return false;
      });
    }
    // Compared before spec.url is overwritten. The header is removed for good: it does not return
    // if a later redirect leads back to the first origin.
    if (origin_of(check.url) != origin_of(t.spec.url)) {
      std::erase_if(t.spec.headers,
                    [](const Header& header) { return equals_ignoring_case(header.name, "authorization"); });
    }
    t.spec.url = check.url;
    begin(t);
  }

  void check_stalls() {
    const auto now = Clock::now();
    // Gathered first, because fail can erase from transfers_ and would upset the loop over it.
    std::vector<Transfer*> stalled;
    for (auto& [rid, transfer] : transfers_) {
      if (transfer->easy && now - transfer->last_activity >= options_.stall_timeout)
        stalled.push_back(transfer.get());
    }
    for (Transfer* t : stalled) {
      const std::string detail =
          "operation timed out (nothing moved for " + std::to_string(options_.stall_timeout.count()) + " ms)";
      fail(*t, t->headers_done ? detail : t->sending_error(detail));
    }
  }

  const HttpOptions options_;
  const UrlCheck check_;
  const std::string user_agent_;
  curl_transfer::MultiHandle multi_;
  // Atomic because start takes ids on the callers' threads, outside the mutex.
  std::atomic<std::uint32_t> next_rid_{1};

  std::mutex mutex_;
  std::condition_variable posted_;  // an operation came, or the engine stops
  std::vector<Op> ops_;
  bool stopping_ = false;

  std::map<std::uint32_t, std::unique_ptr<Transfer>> transfers_;  // the worker's alone
  std::thread worker_;
};

}  // namespace

void add_http_bridge(Application& app, HttpOptions options) {
  // The check keeps this raw pointer, so the application's context must outlive the engine, which
  // the router's commands hold.
  const config::PermissionAuthority* authority = &app.context().permissions;
  const auto& identity = app.context().config;
  auto engine = std::make_shared<HttpEngine>(
      options,
      [authority](std::string_view url) { return config::resolve_fetch_url(*authority, kFetchKey, url); },
      identity.product_name + "/" + identity.version);
  Router& router = app.router();

  router.add_command(std::string(kFetchKey), [engine, options](Invocation call) {
    common::Result<RequestSpec> spec = read_request(call.args, options);
    if (!spec) return call.reply.reject(spec.failure());
    // The scope decides before anything is sent; the normalised address is the one sent.
    const config::FetchUrlCheck check = engine->check()(spec->url);
    if (!check.allowed) return call.reply.reject(check.refusal);
    spec->url = check.url;
    // The page gets its id before the worker has begun the transfer; network errors come out at
    // fetch_send.
    call.reply.resolve(engine->start(std::move(spec).value()));
  });

  const std::pair<const char*, HttpEngine::Command> commands[] = {
      {"fetch_send", HttpEngine::Command::send},
      {"fetch_read_body", HttpEngine::Command::read_body},
      {"fetch_cancel", HttpEngine::Command::cancel},
      {"fetch_cancel_body", HttpEngine::Command::cancel_body},
  };
  for (const auto& [name, command] : commands) {
    // name and command are copied into the handler, because the loop's bindings refer to a local
    // array that is gone once this function returns.
    router.add_command(std::string("plugin:http|") + name,
                       [engine, name = std::string(name), command = command](Invocation call) {
                         const auto rid = read_rid(call.args, name);
                         if (!rid) return call.reply.reject(rid.failure());
                         engine->request(command, rid.value(), std::move(call.reply));
                       });
  }
}

void add_http_bridge(Application& app) {
  add_http_bridge(app, HttpOptions{});
}

}  // namespace tavelorn::host
