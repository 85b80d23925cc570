// The checks the development server makes once a request's headers are in, before its body is
// read: the Host header, the token, the body's stated length; and the refusal that answers a
// request from its headers alone without reading its body.

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "host/serve/responses.hpp"

namespace tavelorn::host::serve {
namespace {

bool token_matches(const Server& server, SoupServerMessage* msg) {
  const char* token = request_header(msg, kTokenHeader);
  return token && std::strlen(token) == server.token.size() &&
         sodium_memcmp(token, server.token.data(), server.token.size()) == 0;
}

// A Content-Length that is one plain decimal number (no sign, no space, no list), or none.
std::optional<std::uint64_t> declared_length(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(*c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Refuses a request from its headers alone. Without a body, libsoup sends the answer. With one, it
// would read the whole body first, however large, whatever the answer: the answer is written straight
// to the connection instead and the connection closed (see answer_and_close); nothing of the body is
// kept.
void refuse_early(Server& server, SoupServerMessage* msg, unsigned status, std::string_view text,
                  bool has_body) {
  if (!has_body) {
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    return respond_text(msg, status, text);
  }
  const std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) +
      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n\r\n" +
      std::string(text);
  answer_and_close(server, msg, answer);
}

}  // namespace

bool is_one_of(const char* value, const std::vector<std::string>& accepted) {
  return value && std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

void check_request_headers(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                           gpointer data) {
  Server& server = *static_cast<Server*>(data);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* length_text = soup_message_headers_get_one(headers, "Content-Length");
  const auto length = declared_length(length_text);
  const bool has_body = length_text != nullptr
                            ? length != std::uint64_t{0}
                            : soup_message_headers_get_encoding(headers) != SOUP_ENCODING_NONE;

  if (!is_one_of(request_header(msg, "Host"), server.hosts)) {
    return refuse_early(server, msg, SOUP_STATUS_FORBIDDEN, "forbidden", has_body);
  }
  const std::string_view route = path;
  if ((route.starts_with(kIpcPrefix) || route == kEventsPath) && !token_matches(server, msg)) {
    return refuse_early(server, msg, SOUP_STATUS_FORBIDDEN, "forbidden", has_body);
  }
  if (length_text != nullptr) {
    if (!length) {
      return refuse_early(server, msg, SOUP_STATUS_BAD_REQUEST, "the Content-Length is not a number",
                          has_body);
    }
    if (*length > server.max_body) {
      return refuse_early(server, msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "the request body is too large",
                          has_body);
    }
  } else if (has_body) {
    // A body of unstated length could grow without end.
    return refuse_early(server, msg, SOUP_STATUS_LENGTH_REQUIRED, "a request body needs a Content-Length",
                        has_body);
  }
}

void close_after_answer(SoupServer*, SoupServerMessage* msg, gpointer) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
}

}  // namespace tavelorn::host::serve
