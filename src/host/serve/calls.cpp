// Calls through the development server: a POST's arguments read as JSON or raw bytes, handed to
// the router in the order the page made them, and answered once from whichever thread answers.

#include <memory>
#include <string>
#include <utility>

#include "common/text.hpp"
#include "host/serve/responses.hpp"

namespace tavelorn::host::serve {
namespace {

// Calls of one page carry a page id and a sequence number, so that calls that overtake each other
// on separate connections still reach the commands in the order the page made them.
constexpr char kPageHeader[] = "X-Tavelorn-Page";
constexpr char kSequenceHeader[] = "X-Tavelorn-Seq";
constexpr std::size_t kTrackedPages = 64;

// Runs once per call, and also when the client has gone: `open` then only suppresses the response,
// while the reference taken in handle_call still has to be given back.
void answer_call(SoupServerMessage* msg, const std::shared_ptr<bool>& open, Answer answer) {
  if (*open) {
    if (auto* bytes = std::get_if<Bytes>(&answer)) {
      respond_owned(msg, SOUP_STATUS_OK, "application/octet-stream", std::move(*bytes));
    } else if (auto* value = std::get_if<Json>(&answer)) {
      // The replace handler turns invalid UTF-8 into the replacement character; the default one
      // would throw here, and the call would stay without an answer.
      respond_owned(msg, SOUP_STATUS_OK, "application/json",
                    value->dump(-1, ' ', false, Json::error_handler_t::replace));
    } else if (auto* written = std::get_if<JsonText>(&answer)) {
      respond_owned(msg, SOUP_STATUS_OK, "application/json", std::move(written->text));
    } else {
      // A refusal is also sent with status 200, so this header is what tells an error text from a
      // command that answered with a string. Failure is the one alternative left at this point:
      // another one added to Answer needs its own branch above, or std::get throws.
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), kRefusedHeader, "1");
      respond_owned(
          msg, SOUP_STATUS_OK, "application/json",
          Json(std::get<common::Failure>(answer).text).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    soup_server_message_unpause(msg);
  }
  g_object_unref(msg);
}

// Keeps at most kTrackedPages queues: when a 65th page makes its first ordered call, the page
// created first is dropped, however recently it was used, because page_order records creation and
// not use.
void forget_old_pages(Server& server) {
  while (server.page_order.size() > kTrackedPages) {
    auto found = server.pages.find(server.page_order.front());
    // Taken off before the lookup result is tested, so that the loop also moves on when the page
    // has no queue any more.
    server.page_order.pop_front();
    if (found == server.pages.end()) continue;
    // Whatever still waits for a missing predecessor goes out now rather than never.
    for (auto& [sequence, call] : found->second.waiting) server.impl->router.invoke(std::move(call));
    server.pages.erase(found);
  }
}

// Passes a call on when its number is the page's next one, and holds it when it came too early.
// With `next` at 2, calls 4 and 3 are held; when 2 arrives it goes out, followed by 3 and 4, and
// `next` ends at 5. A call without a page id or a readable number goes straight to the router.
void deliver_in_order(Server& server, Invocation call, const char* page, const char* sequence_text) {
  char* end = nullptr;
  const std::uint64_t sequence = sequence_text ? g_ascii_strtoull(sequence_text, &end, 10) : 0;
  // The null test on sequence_text has to come before `*end`, since `end` is still null when
  // nothing was parsed. An empty text leaves `end` at its start, and "12a" leaves it at the "a",
  // so neither counts as a number.
  if (!page || !sequence_text || end == sequence_text || *end != '\0') {
    return server.impl->router.invoke(std::move(call));
  }
  auto [entry, created] = server.pages.try_emplace(page);
  if (created) {
    server.page_order.emplace_back(page);
    forget_old_pages(server);
    // Looked up again because forget_old_pages erases from this same map.
    entry = server.pages.find(page);
    if (entry == server.pages.end()) return server.impl->router.invoke(std::move(call));
  }
  PageQueue& queue = entry->second;
  if (sequence != queue.next) {
    if (sequence > queue.next) {
      // The request stays paused while it is held; it goes out once the gap before it is filled or
      // its page is forgotten.
      queue.waiting.emplace(sequence, std::move(call));
      return;
    }
    return server.impl->router.invoke(std::move(call));  // a repeat: no order to keep
  }
  server.impl->router.invoke(std::move(call));
  ++queue.next;
  // Stops at the first gap: with 3 and 5 held and `next` at 3, call 3 goes out and 5 stays.
  for (auto next = queue.waiting.find(queue.next); next != queue.waiting.end();
       next = queue.waiting.find(queue.next)) {
    // Moved out first, as erasing the entry destroys the call stored in it.
    Invocation waiting = std::move(next->second);
    queue.waiting.erase(next);
    server.impl->router.invoke(std::move(waiting));
    ++queue.next;
  }
}

}  // namespace

// Checks the request, reads its arguments, then pauses the message and leaves the answer to the
// Reply, which may come long after this function has returned. The refusals before the pause
// answer directly.
void handle_call(Server& server, SoupServerMessage* msg, std::string_view encoded_name) {
  if (soup_server_message_get_method(msg) != std::string_view("POST")) {
    return respond_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "calls are POST requests");
  }
  // Only an origin that is stated gets compared; a request without the header goes on.
  const char* origin = request_header(msg, "Origin");
  if (origin && !is_one_of(origin, server.origins))
    return respond_text(msg, SOUP_STATUS_FORBIDDEN, "forbidden");

  std::string name = common::percent_decode(encoded_name);
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  // `data` points into `bytes`, so the arguments are copied or parsed before the unref, and the
  // early return below needs an unref of its own.
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  // libsoup returns the type without its parameters, so the comparison below also holds when the
  // header carries some.
  const char* type =
      soup_message_headers_get_content_type(soup_server_message_get_request_headers(msg), nullptr);
  Arguments args;
  if (type && std::string_view(type) == "application/octet-stream") {
    args = Bytes(data, data + size);
  } else {
    // An empty body means no arguments and becomes an empty object, as the parser would reject it.
    // With exceptions turned off, bad JSON comes back as a discarded value.
    Json parsed = size == 0 ? Json::object() : Json::parse(data, data + size, nullptr, false);
    if (parsed.is_discarded()) {
      g_bytes_unref(bytes);
      const std::string text = Json("the call's arguments are not JSON").dump();
      return respond(msg, SOUP_STATUS_BAD_REQUEST, "application/json", text.data(), text.size());
    }
    args = std::move(parsed);
  }
  g_bytes_unref(bytes);

  // Shared by the signal handler and the reply, whichever lasts longer. The handler owns a heap
  // copy of the pointer, deleted along with its closure.
  auto open = std::make_shared<bool>(true);
  g_signal_connect_data(
      msg, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
        **static_cast<std::shared_ptr<bool>*>(data) = false;
      }),
      new std::shared_ptr<bool>(open),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(data); }, GConnectFlags(0));
  // Without the pause libsoup would send the response as soon as this handler returns. Pause and
  // reference both come before the call is delivered, since answer_call undoes them.
  soup_server_message_pause(msg);
  g_object_ref(msg);
  Reply reply([msg, open](Answer answer) {
    // The reply may be given on another thread, so the message is touched only after the hop to
    // the main loop. The lambda is mutable so that the answer can be moved out of it.
    on_main_loop(
        [msg, open, answer = std::move(answer)]() mutable { answer_call(msg, open, std::move(answer)); });
  });
  // The origin given to the router is built from the server's port and not copied from the
  // request, so a page opened through localhost has the same one.
  Invocation call{std::move(name), std::move(args), std::string(kMainWindow),
                  "http://127.0.0.1:" + std::to_string(server.port), std::move(reply)};
  deliver_in_order(server, std::move(call), request_header(msg, kPageHeader),
                   request_header(msg, kSequenceHeader));
}

}  // namespace tavelorn::host::serve
