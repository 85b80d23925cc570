// One transfer of the fetch bridge: the reason phrases, redirects, and how the transfer library's
// callbacks fill in the response.

#include "host/bridges/http_transfer.hpp"

#include <algorithm>
#include <cstdlib>

namespace tavelorn::host::http_fetch {

using curl_transfer::Clock;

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

// 300 and 304 are not among them, so they reach the page as ordinary answers.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The search for the path's slash starts three characters on, past "://", so those slashes do not
// end the origin. An address without a path, or a text without "://", comes back whole.
std::string origin_of(const std::string& url) {
  const std::size_t start = url.find("://");
  if (start == std::string::npos) return url;
  return url.substr(0, url.find('/', start + 3));
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  const curl::Library* library = curl::library();
  CURLU* url = library ? library->url() : nullptr;
  if (!url) return std::nullopt;
  std::optional<std::string> resolved;
  char* text = nullptr;
  // The order matters: setting an address on a handle that already holds one resolves the new one
  // against it, so a relative location such as "../b" needs the base set first.
  if (curl::api().url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl::api().url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl::api().url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    resolved = text;
  }
  // The library allocated the text, so it goes back to the library; resolved already holds a copy.
  curl::api().free(text);
  curl::api().url_cleanup(url);
  return resolved;
}

// libcurl calls this with one complete header line at a time. Returning anything other than the
// length makes it abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.last_activity = Clock::now();
  if (t.headers_done) return length;  // trailers: the answer's headers were already given
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  // A status line starts a new response on the same transfer, for example the final one after an
  // interim 103, so what the previous one left is cleared.
  if (line.starts_with("HTTP/")) {
    t.headers.clear();
    t.location.reset();
    t.reason.clear();
    t.status = 0;
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view rest = line.substr(space + 1);
      // Without a reason phrase find gives npos, and min turns that into the end of the line. For
      // "404 Not Found" code_end is 3 and the reason is "Not Found".
      const std::size_t code_end = std::min(rest.find(' '), rest.size());
      t.status = std::strtol(std::string(rest.substr(0, code_end)).c_str(), nullptr, 10);
      if (code_end < rest.size()) t.reason = std::string(trim_http_space(rest.substr(code_end + 1)));
    }
    return length;
  }
  // An empty line ends a header block; what happens next depends on the status.
  if (line.empty()) {
    if (t.status >= 100 && t.status < 200) return length;  // an interim answer: the real one follows
    // A redirect goes to the page as the answer when following is switched off or when it has no
    // Location header. The number already followed is not looked at here.
    if (is_redirect(t.status) && t.spec.max_redirections > 0) {
      for (const Header& header : t.headers) {
        // With several Location headers the last one wins.
        if (equals_ignoring_case(header.name, "location")) t.location = header.value;
      }
      if (t.location) return 0;  // stop here; the worker follows it
    }
    t.headers_done = true;
    // The waiting sends are answered as soon as the headers are in, before the body. Clearing the
    // list afterwards keeps a reply from being resolved twice.
    const Json answer = t.response();
    for (const Reply& reply : t.waiting_send) reply.resolve(answer);
    t.waiting_send.clear();
    return length;
  }
  // A line that starts with a space or tab continues the previous value and is joined to it with
  // one space. This is tested before the colon, which a continuation may contain.
  if ((line.front() == ' ' || line.front() == '\t') && !t.headers.empty()) {
    t.headers.back().value += " " + std::string(trim_http_space(line));
    return length;
  }
  const std::size_t colon = line.find(':');
  // A line without a colon is skipped, but its length is returned so that the transfer goes on.
  if (colon == std::string_view::npos) return length;
  t.headers.push_back(
      {std::string(line.substr(0, colon)), std::string(trim_http_space(line.substr(colon + 1)))});
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.last_activity = Clock::now();
  // The limit is tested before the bytes are added, so the body never grows past it; a body of
  // exactly the limit passes. The failure text is set here because libcurl itself would report
  // only a write error.
  if (t.body.size() + length > t.options->max_body_bytes) {
    t.failure = "the response body is larger than " + std::to_string(t.options->max_body_bytes) + " bytes";
    return 0;
  }
  t.body.insert(t.body.end(), data, data + length);
  return length;
}

}  // namespace tavelorn::host::http_fetch
