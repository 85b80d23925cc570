#pragma once

// Answers of the development server (see responses.cpp); the answer whose body is handed over
// without a copy is a template for the owners it takes (texts and byte lists).

#include <glib.h>
#include <libsoup/soup.h>

#include <utility>

#include "host/serve/server.hpp"

namespace tavelorn::host::serve {

const char* request_header(SoupServerMessage* msg, const char* name);
void respond(SoupServerMessage* msg, unsigned status, const char* content_type, const void* data,
             std::size_t size);
void respond_text(SoupServerMessage* msg, unsigned status, std::string_view text);

// Responds with a text or bytes that the body takes over, without copying them.
template <class Owned>
void respond_owned(SoupServerMessage* msg, unsigned status, const char* content_type, Owned data) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_set_content_type(headers, content_type, nullptr);
  soup_server_message_set_status(msg, status, nullptr);
  auto* owned = new Owned(std::move(data));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<Owned*>(data); }, owned);
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
  g_bytes_unref(bytes);
}

}  // namespace tavelorn::host::serve
