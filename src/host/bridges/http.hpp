#pragma once

// The HTTP fetch bridge: its settings and how the host adds it.

#include <chrono>
#include <cstddef>

namespace tavelorn::host {
class Application;

struct HttpOptions {
  // How long a connection may take to open, unless the request asks for less.
  std::chrono::milliseconds connect_timeout{30'000};
  // How long a request may go without a byte moving either way (waiting for the answer included)
  // before it fails as timed out.
  std::chrono::milliseconds stall_timeout{60'000};
  // Redirects followed per request unless the request says otherwise (0: none, the 3xx is answered).
  int max_redirections = 20;
  // The largest response body kept; a longer one fails the body read.
  std::size_t max_body_bytes = std::size_t{256} * 1024 * 1024;
};

// The HTTP fetch: fetch, fetch_send, fetch_read_body, fetch_cancel, fetch_cancel_body.
//
//   fetch {clientConfig: {method, url, headers: [[name, value]…], data: [bytes] | null,
//          connectTimeout?: ms, maxRedirections?: n}}                → the request id (a number)
//   fetch_send {rid}        → {status, statusText, url, headers: [[name, value]…], rid} once the
//                             final response's headers are in; a transport failure rejects
//   fetch_read_body {rid}   → the whole body as raw bytes; the request is forgotten afterwards
//   fetch_cancel {rid}, fetch_cancel_body {rid} → null; waiting calls reject with "Request cancelled"
//
// Every address, the first and each redirect's, must lie in the fetch scope of the main window's
// grants; a refused one fails with the scope's text and nothing is sent to it. Transfers run on a
// worker thread of their own, with TLS verified.
void add_http_bridge(Application& app, HttpOptions options);
void add_http_bridge(Application& app);

}  // namespace tavelorn::host
