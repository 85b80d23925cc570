#pragma once

// The fetch bridge's requests as the page sends them: fetch's argument checked and normalised into
// a request, the request id of the other commands, and the few header helpers the transfers share.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "host/bridges/http.hpp"
#include "host/ipc.hpp"

namespace tavelorn::host::http_fetch {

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

// Whether two texts are equal apart from ASCII case.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// The text without the spaces and tabs HTTP allows around a header value.
std::string_view trim_http_space(std::string_view text);

// Reads fetch's argument, or the text the call fails with.
common::Result<RequestSpec> read_request(const Arguments& args, const HttpOptions& options);

// The request id of fetch_send, fetch_read_body, fetch_cancel and fetch_cancel_body.
common::Result<std::uint32_t> read_rid(const Arguments& args, std::string_view command);

}  // namespace tavelorn::host::http_fetch
