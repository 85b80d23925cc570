#pragma once

namespace tavelorn::host {
class Application;

// The HTTP fetch: fetch, fetch_send, fetch_read_body, fetch_cancel, fetch_cancel_body.
void add_http_bridge(Application& app);

}  // namespace tavelorn::host
