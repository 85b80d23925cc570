#pragma once

// One transfer of the fetch bridge: the request it sends, the response as the transfer library
// hands it over (status line, headers, body), and the replies waiting for either.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/bridges/curl_transfer.hpp"
#include "host/bridges/http_request.hpp"
#include "host/ipc.hpp"

namespace tavelorn::host::http_fetch {

// The reason phrase fetch reports for a status whose response gave none ("" when it knows none).
std::string_view reason_for(long status);

// Whether the status is a redirect that is followed (301, 302, 303, 307, 308).
bool is_redirect(long status);

// "scheme://host[:port]" of a normalised address.
std::string origin_of(const std::string& url);

// The redirect's target, resolved against the address that answered with it.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location);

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
    if (easy) curl::api().easy_cleanup(easy);
    easy = nullptr;
    if (header_list) curl::api().slist_free_all(header_list);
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

// The transfer library's header and body callbacks; `user` is the Transfer.
size_t on_header(char* data, size_t size, size_t count, void* user);
size_t on_body(char* data, size_t size, size_t count, void* user);

}  // namespace tavelorn::host::http_fetch
