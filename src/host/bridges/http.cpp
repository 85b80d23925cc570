#include "host/bridges/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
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

namespace tavelorn::host {
namespace {

using curl_transfer::Clock;

constexpr std::string_view kFetchKey = "plugin:http|fetch";
constexpr std::string_view kCancelledText = "Request cancelled";
constexpr std::string_view kClosingText = "the application is closing";
// The longest the worker sleeps between looks at its clock (stalls, queued work).
constexpr long kPollCeilingMs = 1000;

struct Header {
  std::string name;
  std::string value;
};

// What one call of fetch asked for, checked and normalised.
struct RequestSpec {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::optional<Bytes> body;
  std::chrono::milliseconds connect_timeout{0};
  int max_redirections = 0;
};

// ---- reading the request ----------------------------------------------------------------------

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

std::string_view trim_http_space(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Headers that decide how a message is framed or where it goes: the transfer sets them itself, as a
// browser's fetch does, and a page's own value is left out.
bool is_transport_header(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "host",    "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade", "te",
      "trailer", "expect",         "proxy-connection"};
  const std::string name_lower = lower(name);
  return std::find(std::begin(kNames), std::end(kNames), name_lower) != std::end(kNames);
}

struct ReadError {
  std::string text;
};

std::string argument_error(std::string_view reason) {
  return "invalid args `clientConfig` for command `fetch`: " + std::string(reason);
}

// The method as fetch normalises it; nothing when it cannot be sent.
std::optional<std::string> normalise_method(std::string_view method, std::string& error) {
  if (!is_token(method)) {
    error = "invalid HTTP method: " + std::string(method);
    return std::nullopt;
  }
  for (std::string_view forbidden : {"CONNECT", "TRACE", "TRACK"}) {
    if (equals_ignoring_case(method, forbidden)) {
      error = "HTTP method not allowed: " + std::string(method);
      return std::nullopt;
    }
  }
  for (std::string_view known : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"}) {
    if (equals_ignoring_case(method, known)) return std::string(known);
  }
  return std::string(method);
}

// Reads fetch's argument; on failure `error` holds the text the call fails with.
std::optional<RequestSpec> read_request(const Arguments& args, const HttpOptions& options,
                                        std::string& error) {
  const Json* config = nullptr;
  if (const Json* json = std::get_if<Json>(&args); json && json->is_object()) {
    if (const auto found = json->find("clientConfig"); found != json->end()) config = &*found;
  }
  if (!config) {
    error =
        "invalid args `clientConfig` for command `fetch`: command fetch missing required key clientConfig";
    return std::nullopt;
  }
  if (!config->is_object()) {
    error = argument_error("expected an object");
    return std::nullopt;
  }
  RequestSpec spec;
  spec.connect_timeout = options.connect_timeout;
  spec.max_redirections = options.max_redirections;

  const auto url = config->find("url");
  if (url == config->end() || !url->is_string()) {
    error = argument_error("url must be a text");
    return std::nullopt;
  }
  spec.url = url->get<std::string>();

  std::string method = "GET";
  if (const auto found = config->find("method"); found != config->end() && !found->is_null()) {
    if (!found->is_string()) {
      error = argument_error("method must be a text");
      return std::nullopt;
    }
    method = found->get<std::string>();
  }
  const auto normalised = normalise_method(method, error);
  if (!normalised) return std::nullopt;
  spec.method = *normalised;

  if (const auto found = config->find("headers"); found != config->end() && !found->is_null()) {
    if (!found->is_array()) {
      error = argument_error("headers must be a list of [name, value] pairs");
      return std::nullopt;
    }
    for (const Json& pair : *found) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        error = argument_error("headers must be a list of [name, value] pairs");
        return std::nullopt;
      }
      const std::string& name = pair[0].get_ref<const std::string&>();
      const std::string_view value = trim_http_space(pair[1].get_ref<const std::string&>());
      if (!is_token(name)) {
        error = "invalid HTTP header name: " + name;
        return std::nullopt;
      }
      if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
        error = "invalid HTTP header value for " + name;
        return std::nullopt;
      }
      if (is_transport_header(name)) continue;
      spec.headers.push_back({name, std::string(value)});
    }
  }

  if (const auto found = config->find("data"); found != config->end() && !found->is_null()) {
    if (!found->is_array()) {
      error = argument_error("data must be a list of bytes or null");
      return std::nullopt;
    }
    Bytes body;
    body.reserve(found->size());
    for (const Json& byte : *found) {
      if (!byte.is_number_integer() || byte.get<std::int64_t>() < 0 || byte.get<std::int64_t>() > 255) {
        error = argument_error("data must be a list of bytes or null");
        return std::nullopt;
      }
      body.push_back(static_cast<std::uint8_t>(byte.get<std::int64_t>()));
    }
    if (spec.method == "GET" || spec.method == "HEAD") {
      error = "a " + spec.method + " request cannot have a body";
      return std::nullopt;
    }
    spec.body = std::move(body);
  }

  if (const auto found = config->find("connectTimeout"); found != config->end() && !found->is_null()) {
    if (!found->is_number() || found->get<double>() <= 0 || found->get<double>() > 86'400'000) {
      error = argument_error("connectTimeout must be a positive number of milliseconds");
      return std::nullopt;
    }
    spec.connect_timeout = std::chrono::milliseconds(static_cast<std::int64_t>(found->get<double>()));
    if (spec.connect_timeout.count() == 0) spec.connect_timeout = std::chrono::milliseconds(1);
  }
  if (const auto found = config->find("maxRedirections"); found != config->end() && !found->is_null()) {
    if (!found->is_number_integer() || found->get<std::int64_t>() < 0 || found->get<std::int64_t>() > 100) {
      error = argument_error("maxRedirections must be a whole number from 0 to 100");
      return std::nullopt;
    }
    spec.max_redirections = static_cast<int>(found->get<std::int64_t>());
  }
  return spec;
}

std::optional<std::uint32_t> read_rid(const Arguments& args, std::string_view command, std::string& error) {
  const Json* json = std::get_if<Json>(&args);
  const Json* rid = nullptr;
  if (json && json->is_object()) {
    if (const auto found = json->find("rid"); found != json->end()) rid = &*found;
  }
  const std::string prefix = "invalid args `rid` for command `" + std::string(command) + "`: ";
  if (!rid) {
    error = prefix + "command " + std::string(command) + " missing required key rid";
    return std::nullopt;
  }
  if (!rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX) {
    error = prefix + "expected a request id";
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(rid->get<std::uint64_t>());
}

// ---- the response -----------------------------------------------------------------------------

std::string_view reason_for(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "scheme://host[:port]" of a normalised address.
std::string origin_of(const std::string& url) {
  const std::size_t start = url.find("://");
  if (start == std::string::npos) return url;
  return url.substr(0, url.find('/', start + 3));
}

// The redirect's target, resolved against the address that answered with it.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  std::optional<std::string> resolved;
  char* text = nullptr;
  if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    resolved = text;
  }
  curl_free(text);
  curl_url_cleanup(url);
  return resolved;
}

// ---- transfers --------------------------------------------------------------------------------

struct Transfer : curl_transfer::TransferBase {
  std::uint32_t rid = 0;
  RequestSpec spec;
  const HttpOptions* options = nullptr;
  int redirects = 0;

  CURL* easy = nullptr;  // while the transfer runs
  curl_slist* header_list = nullptr;

  // The response being read.
  long status = 0;
  std::string reason;
  std::vector<Header> headers;
  std::optional<std::string> location;  // a redirect to follow once this transfer stops
  bool headers_done = false;            // the final response's headers are in
  Bytes body;
  bool finished = false;  // the body is complete, or the transfer failed
  std::optional<std::string> failure;

  std::vector<Reply> waiting_send;
  std::vector<Reply> waiting_body;

  ~Transfer() { release(); }

  void release() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    curl_slist_free_all(header_list);
    header_list = nullptr;
  }

  Json response() const {
    Json list = Json::array();
    for (const Header& header : headers) list.push_back(Json::array({header.name, header.value}));
    std::string text = reason.empty() ? std::string(reason_for(status)) : reason;
    return Json{{"status", status},
                {"statusText", std::move(text)},
                {"url", spec.url},
                {"headers", std::move(list)},
                {"rid", rid}};
  }

  std::string sending_error(std::string_view detail) const {
    return "error sending request for url (" + spec.url + "): " + std::string(detail);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.last_activity = Clock::now();
  if (t.headers_done) return length;  // trailers: the answer's headers were already given
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    t.headers.clear();
    t.location.reset();
    t.reason.clear();
    t.status = 0;
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view rest = line.substr(space + 1);
      const std::size_t code_end = std::min(rest.find(' '), rest.size());
      t.status = std::strtol(std::string(rest.substr(0, code_end)).c_str(), nullptr, 10);
      if (code_end < rest.size()) t.reason = std::string(trim_http_space(rest.substr(code_end + 1)));
    }
    return length;
  }
  if (line.empty()) {
    if (t.status >= 100 && t.status < 200) return length;  // an interim answer: the real one follows
    if (is_redirect(t.status) && t.spec.max_redirections > 0) {
      for (const Header& header : t.headers) {
        if (equals_ignoring_case(header.name, "location")) t.location = header.value;
      }
      if (t.location) return 0;  // stop here; the worker follows it
    }
    t.headers_done = true;
    const Json answer = t.response();
    for (const Reply& reply : t.waiting_send) reply.resolve(answer);
    t.waiting_send.clear();
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t.headers.empty()) {
    t.headers.back().value += " " + std::string(trim_http_space(line));
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  t.headers.push_back(
      {std::string(line.substr(0, colon)), std::string(trim_http_space(line.substr(colon + 1)))});
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.last_activity = Clock::now();
  if (t.body.size() + length > t.options->max_body_bytes) {
    t.failure = "the response body is larger than " + std::to_string(t.options->max_body_bytes) + " bytes";
    return 0;
  }
  t.body.insert(t.body.end(), data, data + length);
  return length;
}

// ---- the worker -------------------------------------------------------------------------------

class HttpEngine {
 public:
  using UrlCheck = std::function<config::FetchUrlCheck(std::string_view)>;

  HttpEngine(HttpOptions options, UrlCheck check, std::string user_agent)
      : options_(options), check_(std::move(check)), user_agent_(std::move(user_agent)) {
    worker_ = std::thread([this] { run(); });
  }

  ~HttpEngine() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_.get());
    worker_.join();
  }

  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  const UrlCheck& check() const { return check_; }

  std::uint32_t start(RequestSpec spec) {
    const std::uint32_t rid = next_rid_.fetch_add(1);
    auto transfer = std::make_unique<Transfer>();
    transfer->rid = rid;
    transfer->spec = std::move(spec);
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
    if (!queued && op.reply) op.reply->reject(std::string(kClosingText));
    curl_multi_wakeup(multi_.get());
  }

  void run() {
    for (;;) {
      std::vector<Op> ops;
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        ops.swap(ops_);
        stopping = stopping_;
      }
      for (Op& op : ops) handle(op);
      if (stopping) break;
      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      collect_finished();
      check_stalls();
      int ignored = 0;
      curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(poll_timeout()), &ignored);
    }
    for (auto& [rid, transfer] : transfers_) {
      stop_transfer(*transfer);
      for (const Reply& reply : transfer->waiting_send) reply.reject(std::string(kClosingText));
      for (const Reply& reply : transfer->waiting_body) reply.reject(std::string(kClosingText));
    }
    transfers_.clear();
  }

  long poll_timeout() const {
    long timeout = kPollCeilingMs;
    const auto now = Clock::now();
    for (const auto& [rid, transfer] : transfers_) {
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
        transfers_.emplace(op.rid, std::move(op.transfer));
        begin(transfer);
        return;
      }
      case Op::Kind::send: {
        Transfer* t = find(op.rid);
        if (!t) return op.reply->reject(unknown(op.rid));
        if (t->headers_done) return op.reply->resolve(t->response());
        if (t->finished) {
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
        t->waiting_body.push_back(std::move(*op.reply));
        if (t->finished) settle_body(op.rid);
        return;
      }
      case Op::Kind::cancel:
      case Op::Kind::cancel_body: {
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
    if (t.easy) curl_multi_remove_handle(multi_.get(), t.easy);
    t.release();
  }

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

    CURL* easy = curl_easy_init();
    if (!easy) return fail(t, t.sending_error("out of memory"));
    t.easy = easy;
    curl_transfer::set_common_options(easy, t.spec.url, t.spec.connect_timeout, on_body, t);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);

    const std::string& method = t.spec.method;
    if (method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // A POST or PUT without a body still says its length is 0, as fetch does.
    const bool send_body = t.spec.body.has_value() || method == "POST" || method == "PUT";
    if (send_body) {
      const Bytes empty;
      const Bytes& body = t.spec.body ? *t.spec.body : empty;
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS,
                       body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    bool has_content_type = false, has_user_agent = false;
    for (const Header& header : t.spec.headers) {
      has_content_type |= equals_ignoring_case(header.name, "content-type");
      has_user_agent |= equals_ignoring_case(header.name, "user-agent");
      // "Name;" is how the transfer sends a header with an empty value ("Name:" would drop it).
      const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    // No default content type for a body, and no waiting for "100 Continue".
    if (send_body && !has_content_type) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    t.header_list = curl_slist_append(t.header_list, "Expect:");
    if (!has_user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.header_list);

    if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
      t.release();
      fail(t, t.sending_error("the transfer could not be started"));
    }
  }

  // The transfer ended without a usable answer (before or after its headers).
  void fail(Transfer& t, std::string text) {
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
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
      if (!t) continue;
      const CURLcode code = message->data.result;
      if (t->location) {
        follow_redirect(*t);
        continue;
      }
      if (code != CURLE_OK && !t->failure) {
        std::string detail = t->error_text(code);
        fail(*t, t->headers_done ? detail : t->sending_error(detail));
        continue;
      }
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
    const std::string location = *t.location;
    stop_transfer(t);
    if (++t.redirects > t.spec.max_redirections) return fail(t, t.sending_error("too many redirects"));
    const auto target = resolve_location(t.spec.url, location);
    if (!target) return fail(t, t.sending_error("invalid redirect address: " + location));
    // Each address of the chain must be in the scope, before anything is sent to it.
    const config::FetchUrlCheck check = check_(*target);
    if (!check.allowed) return fail(t, check.refusal);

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
    if (origin_of(check.url) != origin_of(t.spec.url)) {
      std::erase_if(t.spec.headers,
                    [](const Header& header) { return equals_ignoring_case(header.name, "authorization"); });
    }
    t.spec.url = check.url;
    begin(t);
  }

  void check_stalls() {
    const auto now = Clock::now();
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
  const curl_transfer::MultiHandle multi_;
  std::atomic<std::uint32_t> next_rid_{1};

  std::mutex mutex_;
  std::vector<Op> ops_;
  bool stopping_ = false;

  std::map<std::uint32_t, std::unique_ptr<Transfer>> transfers_;  // the worker's alone
  std::thread worker_;
};

}  // namespace

void add_http_bridge(Application& app, HttpOptions options) {
  const config::PermissionAuthority* authority = &app.context().permissions;
  const auto& identity = app.context().config;
  auto engine = std::make_shared<HttpEngine>(
      options,
      [authority](std::string_view url) { return config::resolve_fetch_url(*authority, kFetchKey, url); },
      identity.product_name + "/" + identity.version);
  Router& router = app.router();

  router.add_command(std::string(kFetchKey), [engine, options](Invocation call) {
    std::string error;
    std::optional<RequestSpec> spec = read_request(call.args, options, error);
    if (!spec) return call.reply.reject(std::move(error));
    // The scope decides before anything is sent; the normalised address is the one sent.
    const config::FetchUrlCheck check = engine->check()(spec->url);
    if (!check.allowed) return call.reply.reject(check.refusal);
    spec->url = check.url;
    call.reply.resolve(engine->start(std::move(*spec)));
  });

  const std::pair<const char*, HttpEngine::Command> commands[] = {
      {"fetch_send", HttpEngine::Command::send},
      {"fetch_read_body", HttpEngine::Command::read_body},
      {"fetch_cancel", HttpEngine::Command::cancel},
      {"fetch_cancel_body", HttpEngine::Command::cancel_body},
  };
  for (const auto& [name, command] : commands) {
    router.add_command(std::string("plugin:http|") + name,
                       [engine, name = std::string(name), command = command](Invocation call) {
                         std::string error;
                         const auto rid = read_rid(call.args, name, error);
                         if (!rid) return call.reply.reject(std::move(error));
                         engine->request(command, *rid, std::move(call.reply));
                       });
  }
}

void add_http_bridge(Application& app) {
  add_http_bridge(app, HttpOptions{});
}

}  // namespace tavelorn::host
