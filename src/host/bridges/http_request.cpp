// The fetch bridge's requests: fetch's argument checked (method, address, headers, body, time
// limits) and normalised, and the request id the other commands name.

#include "host/bridges/http_request.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/text.hpp"

namespace tavelorn::host::http_fetch {

// ASCII letters alone are folded, so bytes outside ASCII must match exactly. The size test first
// spares the lower-cased copies when the lengths already differ.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && common::to_ascii_lower(a) == common::to_ascii_lower(b);
}

// The result is a view into the caller's characters, so it is valid only as long as they are.
std::string_view trim_http_space(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

namespace {

bool is_token(std::string_view text) {
  // all_of is true for an empty range, so an empty name has to be refused on its own.
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    // isalnum is undefined for negative values, which a plain char above 127 can be; the cast
    // prevents that.
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

// Headers that decide how a message is framed or where it goes: the transfer sets them itself, as a
// browser's fetch does, and a page's own value is left out.
bool is_transport_header(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "host",    "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade", "te",
      "trailer", "expect",         "proxy-connection"};
  // The list is in lower case and is compared byte for byte, so the name is lowered first:
  // "Content-Length" matches "content-length". A name added to the list must be in lower case too.
  const std::string name_lower = common::to_ascii_lower(name);
  return std::find(std::begin(kNames), std::end(kNames), name_lower) != std::end(kNames);
}

std::string argument_error(std::string_view reason) {
  return "invalid args `clientConfig` for command `fetch`: " + std::string(reason);
}

// The method as fetch normalises it, or why it cannot be sent.
common::Result<std::string> normalise_method(std::string_view method) {
  if (!is_token(method)) {
    return common::fail("invalid HTTP method: " + std::string(method));
  }
  // Refused in any case: "connect" fails just as "CONNECT" does.
  for (std::string_view forbidden : {"CONNECT", "TRACE", "TRACK"}) {
    if (equals_ignoring_case(method, forbidden)) {
      return common::fail("HTTP method not allowed: " + std::string(method));
    }
  }
  // Only these six are put in upper case: "post" becomes "POST", while "patch" is sent as the page
  // wrote it. read_request relies on this when it compares the method with "GET" and "HEAD" to
  // refuse a body.
  for (std::string_view known : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"}) {
    if (equals_ignoring_case(method, known)) return std::string(known);
  }
  return std::string(method);
}

}  // namespace

// Checks run in a fixed order (url, method, headers, data, limits) and the first failure is
// returned, so a call with several mistakes reports one. An optional key that is missing or null
// keeps its default, and unknown keys are ignored. The spec copies what it keeps, so it does not
// depend on args afterwards.
common::Result<RequestSpec> read_request(const Arguments& args, const HttpOptions& options) {
  const Json* config = nullptr;
  // Arguments can hold something other than JSON; get_if then gives null and the call fails below
  // as if the key were missing.
  if (const Json* json = std::get_if<Json>(&args); json && json->is_object()) {
    if (const auto found = json->find("clientConfig"); found != json->end()) config = &*found;
  }
  if (!config) {
    return common::fail(
        "invalid args `clientConfig` for command `fetch`: command fetch missing required key clientConfig");
  }
  if (!config->is_object()) {
    return common::fail(argument_error("expected an object"));
  }
  RequestSpec spec;
  // The bridge's own limits are the defaults; connectTimeout and maxRedirections replace them
  // further down.
  spec.connect_timeout = options.connect_timeout;
  spec.max_redirections = options.max_redirections;

  const auto url = config->find("url");
  if (url == config->end() || !url->is_string()) {
    return common::fail(argument_error("url must be a text"));
  }
  spec.url = url->get<std::string>();

  std::string method = "GET";
  if (const auto found = config->find("method"); found != config->end() && !found->is_null()) {
    if (!found->is_string()) {
      return common::fail(argument_error("method must be a text"));
    }
    method = found->get<std::string>();
  }
  auto normalised = normalise_method(method);
  if (!normalised) return normalised.failure();
  spec.method = std::move(normalised).value();

  if (const auto found = config->find("headers"); found != config->end() && !found->is_null()) {
    if (!found->is_array()) {
      return common::fail(argument_error("headers must be a list of [name, value] pairs"));
    }
    for (const Json& pair : *found) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return common::fail(argument_error("headers must be a list of [name, value] pairs"));
      }
      const std::string& name = pair[0].get_ref<const std::string&>();
      // Trimming comes before the check for line breaks, so "a\r\n" is accepted as "a" while
      // "a\r\nb" is refused. The view points into the JSON value, which args keeps alive.
      const std::string_view value = trim_http_space(pair[1].get_ref<const std::string&>());
      if (!is_token(name)) {
        return common::fail("invalid HTTP header name: " + name);
      }
      // The length 3 is needed because the literal starts with a NUL; without it the set would be
      // empty and nothing would be refused. A line break inside a value could otherwise begin a
      // header of its own.
      if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
        return common::fail("invalid HTTP header value for " + name);
      }
      // The skip comes after the checks, so a transport header with a malformed value still fails
      // the call, while a well-formed one is dropped without an error.
      if (is_transport_header(name)) continue;
      // Repeated names stay separate entries, in the page's order.
      spec.headers.push_back({name, std::string(value)});
    }
  }

  // An empty list is not the same as null: it gives a body of zero bytes, where null leaves the
  // request without one.
  if (const auto found = config->find("data"); found != config->end() && !found->is_null()) {
    if (!found->is_array()) {
      return common::fail(argument_error("data must be a list of bytes or null"));
    }
    Bytes body;
    body.reserve(found->size());
    for (const Json& byte : *found) {
      // 255 passes; 256, -1 and 1.5 fail. The range is checked before the cast to a byte, which
      // would otherwise turn 256 into 0.
      if (!byte.is_number_integer() || byte.get<std::int64_t>() < 0 || byte.get<std::int64_t>() > 255) {
        return common::fail(argument_error("data must be a list of bytes or null"));
      }
      body.push_back(static_cast<std::uint8_t>(byte.get<std::int64_t>()));
    }
    // This needs the normalised method, so "get" is caught as well. An empty list counts as a body
    // here.
    if (spec.method == "GET" || spec.method == "HEAD") {
      return common::fail("a " + spec.method + " request cannot have a body");
    }
    spec.body = std::move(body);
  }

  if (const auto found = config->find("connectTimeout"); found != config->end() && !found->is_null()) {
    // Fractions are allowed. The upper bound is one day in milliseconds and also keeps the
    // conversion to an integer in range.
    if (!found->is_number() || found->get<double>() <= 0 || found->get<double>() > 86'400'000) {
      return common::fail(argument_error("connectTimeout must be a positive number of milliseconds"));
    }
    spec.connect_timeout = std::chrono::milliseconds(static_cast<std::int64_t>(found->get<double>()));
    // A value such as 0.4 passes the check above but is cut to 0, so it is raised to the smallest
    // limit that is still positive.
    if (spec.connect_timeout.count() == 0) spec.connect_timeout = std::chrono::milliseconds(1);
  }
  if (const auto found = config->find("maxRedirections"); found != config->end() && !found->is_null()) {
    // 0 is a valid choice: on_header then gives the redirect itself to the page as the answer.
    if (!found->is_number_integer() || found->get<std::int64_t>() < 0 || found->get<std::int64_t>() > 100) {
      return common::fail(argument_error("maxRedirections must be a whole number from 0 to 100"));
    }
    spec.max_redirections = static_cast<int>(found->get<std::int64_t>());
  }
  return spec;
}

// The command's name is used only in the error texts; the id is read the same way for each
// command.
common::Result<std::uint32_t> read_rid(const Arguments& args, std::string_view command) {
  const Json* json = std::get_if<Json>(&args);
  const Json* rid = nullptr;
  if (json && json->is_object()) {
    if (const auto found = json->find("rid"); found != json->end()) rid = &*found;
  }
  const std::string prefix = "invalid args `rid` for command `" + std::string(command) + "`: ";
  if (!rid) {
    return common::fail(prefix + "command " + std::string(command) + " missing required key rid");
  }
  // Negative numbers and fractions are not unsigned and are refused. The upper bound is tested on
  // 64 bits before narrowing, since 4294967296 would otherwise become request 0.
  if (!rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX) {
    return common::fail(prefix + "expected a request id");
  }
  return static_cast<std::uint32_t>(rid->get<std::uint64_t>());
}

}  // namespace tavelorn::host::http_fetch
