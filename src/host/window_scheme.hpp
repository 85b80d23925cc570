#pragma once

// The asset scheme of the desktop window: the embedded interface served to the web view, off the
// main thread, with the page policy on every page.

#include <string>

#include "host/application_impl.hpp"

namespace tavelorn::host {

// "scheme://host[:port]" of an address, or "" when it has none.
std::string origin_of(const char* uri);

// The scheme's request handler; `data` is the Application::Impl.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data);

}  // namespace tavelorn::host
