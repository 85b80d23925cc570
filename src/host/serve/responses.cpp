// Answers of the development server: the headers every answer carries, with a body copied or
// handed over without a copy.

#include "host/serve/responses.hpp"

namespace tavelorn::host::serve {

const char* request_header(SoupServerMessage* msg, const char* name) {
  return soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
}

void respond(SoupServerMessage* msg, unsigned status, const char* content_type, const void* data,
             std::size_t size) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_server_message_set_status(msg, status, nullptr);
  if (content_type) {
    soup_server_message_set_response(msg, content_type, SOUP_MEMORY_COPY, static_cast<const char*>(data),
                                     size);
  }
}

void respond_text(SoupServerMessage* msg, unsigned status, std::string_view text) {
  respond(msg, status, "text/plain; charset=utf-8", text.data(), text.size());
}

}  // namespace tavelorn::host::serve
