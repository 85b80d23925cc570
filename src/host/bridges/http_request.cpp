// The fetch bridge's requests: fetch's argument checked (method, address, headers, body, time
// limits) and normalised, and the request id the other commands name.

#include "host/bridges/http_request.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/text.hpp"

namespace tavelorn::host::http_fetch {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && common::to_ascii_lower(a) == common::to_ascii_lower(b);
}

std::string_view trim_http_space(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

namespace {

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

// Headers that decide how a message is framed or where it goes: the transfer sets them itself, as a
// browser's fetch does, and a page's own value is left out.
bool is_transport_header(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "host",    "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade", "te",
      "trailer", "expect",         "proxy-connection"};
  const std::string name_lower = common::to_ascii_lower(name);
  return std::find(std::begin(kNames), std::end(kNames), name_lower) != std::end(kNames);
}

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

}  // namespace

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

}  // namespace tavelorn::host::http_fetch
