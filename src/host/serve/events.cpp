// Native events through the development server: each one written as Server-Sent Events text, or as a
// frame for the streams that asked for frames, and handed, in batches, to every open event stream.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_text.hpp"
#include "host/serve/responses.hpp"

namespace tavelorn::host::serve {

// Events on their way to the streams of one form, as one chunk. The holds of the events are shared
// by the chunks of both forms, and let go once one stream has written its chunk: the events'
// producers go at the pace of the fastest stream, not the slowest.
struct EventChunk {
  std::string text;
  std::shared_ptr<std::vector<common::Hold>> holds;
};

namespace {

// Each stream keeps at most this much that it has not written yet (beyond what its socket took): a
// stream that falls further behind is closed, and the page opens it again. A slow stream holds no
// other back, since the events' holds go once the fastest stream has written them (see EventChunk);
// a stream alone keeps them, so that their producers wait and it stays within their backlogs.
constexpr std::size_t kStreamBacklog = std::size_t{16} << 20;

// An event as Server-Sent Events text. Binary members of the payload travel as base64, and a
// "bytes" field names them for the page ("bytes: data").
void append_event_text(std::string& out, const std::string& name, const Json& payload) {
  std::string byte_keys;
  const std::string data = common::write_event_payload(payload, byte_keys);
  out.append("event: ").append(name).append("\n");
  if (!byte_keys.empty()) out.append("bytes: ").append(byte_keys).append("\n");
  out.append("data: ").append(data).append("\n\n");
}

// An event as a frame (see open_event_stream): its binary members' bytes as they are. A name that
// would end the frame's first line early, or make it a comment, cannot be written, and such an event
// is not sent.
void append_event_frame(std::string& out, const std::string& name, const Json& payload) {
  if (name.empty() || name.front() == ':' || name.find_first_of(" \n") != std::string::npos) return;
  std::string byte_keys;
  std::string raw;
  const std::string data = common::write_event_payload(payload, byte_keys, &raw);
  out.append(name)
      .append(" ")
      .append(std::to_string(data.size()))
      .append(" ")
      .append(std::to_string(raw.size()));
  if (!byte_keys.empty()) out.append(" ").append(byte_keys);
  out.append("\n").append(data).append(raw);
}

// The stream stops receiving events; its connection is closed when `reset` (otherwise it is over).
void close_stream(EventStream& stream, bool reset) {
  SoupServerMessage* msg = stream.msg;
  Server& server = *stream.server;
  g_signal_handlers_disconnect_by_data(msg, &stream);
  std::erase_if(stream.streams->open, [&](const auto& open) { return open.get() == &stream; });
  if (reset) reset_connection(server, msg);
}

void append_chunk(EventStream& stream, std::shared_ptr<EventChunk> chunk, GBytes* bytes) {
  soup_message_body_append_bytes(soup_server_message_get_response_body(stream.msg), bytes);
  stream.backlog += chunk->text.size();
  stream.unwritten.push_back(std::move(chunk));
}

GBytes* bytes_of(const std::shared_ptr<EventChunk>& chunk) {
  return g_bytes_new_with_free_func(
      chunk->text.data(), chunk->text.size(),
      [](gpointer data) { delete static_cast<std::shared_ptr<EventChunk>*>(data); },
      new std::shared_ptr<EventChunk>(chunk));
}

// Hands the pending events of one form to its streams, as one chunk that keeps `holds`; closes the
// streams that fell too far behind.
void flush_streams(EventStreams& streams, const std::shared_ptr<std::vector<common::Hold>>& holds) {
  if (streams.pending.empty()) return;
  auto chunk = std::make_shared<EventChunk>(EventChunk{std::move(streams.pending), holds});
  streams.pending.clear();
  GBytes* bytes = bytes_of(chunk);
  std::vector<EventStream*> behind;
  for (const auto& stream : streams.open) {
    append_chunk(*stream, chunk, bytes);
    soup_server_message_unpause(stream->msg);
    if (stream->backlog > kStreamBacklog) behind.push_back(stream.get());
  }
  g_bytes_unref(bytes);
  for (EventStream* stream : behind) close_stream(*stream, true);
}

void flush_events(Server& server) {
  if (server.flush_source != 0) {
    g_source_remove(server.flush_source);
    server.flush_source = 0;
  }
  const auto holds = std::make_shared<std::vector<common::Hold>>(std::move(server.pending_holds));
  server.pending_holds.clear();
  flush_streams(server.event_text, holds);
  flush_streams(server.event_frames, holds);
}

// Events that come one after another (a terminal's output) go out together, as chunks of up to
// about 64 KiB: the streams are written once for many events. A batch is handed over at the latest
// once the events queued on the main loop before it have been delivered.
constexpr std::size_t kEventBatch = 64 * 1024;

}  // namespace

void send_event(Server& server, const std::string& name, const Json& payload, const common::Hold& hold) {
  if (server.event_text.open.empty() && server.event_frames.open.empty()) return;
  if (!server.event_text.open.empty()) append_event_text(server.event_text.pending, name, payload);
  if (!server.event_frames.open.empty()) append_event_frame(server.event_frames.pending, name, payload);
  if (hold) server.pending_holds.push_back(hold);
  if (std::max(server.event_text.pending.size(), server.event_frames.pending.size()) >= kEventBatch)
    return flush_events(server);
  if (server.flush_source == 0) {
    server.flush_source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto& server = *static_cast<Server*>(data);
          server.flush_source = 0;
          flush_events(server);
          return G_SOURCE_REMOVE;
        },
        &server, nullptr);
  }
}

void open_event_stream(Server& server, SoupServerMessage* msg, GHashTable* query) {
  const char* form = query ? static_cast<const char*>(g_hash_table_lookup(query, "bytes")) : nullptr;
  const bool frames = form && std::string_view(form) == "raw";
  EventStreams& streams = frames ? server.event_frames : server.event_text;
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(headers, frames ? "application/octet-stream" : "text/event-stream",
                                        nullptr);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  // What was sent is not kept: each chunk goes once every stream has written it (or was closed).
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_body_set_accumulate(body, FALSE);
  flush_events(server);  // events from before the stream opened are not its own
  auto& stream = *streams.open.emplace_back(std::make_unique<EventStream>());
  stream.msg = msg;
  stream.server = &server;
  stream.streams = &streams;
  const std::string_view hello = frames ? ":connected\n" : ": connected\n\n";
  auto greeting = std::make_shared<EventChunk>(EventChunk{std::string(hello), nullptr});
  GBytes* bytes = bytes_of(greeting);
  append_chunk(stream, std::move(greeting), bytes);
  g_bytes_unref(bytes);
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                     auto& stream = *static_cast<EventStream*>(data);
                     if (stream.unwritten.empty()) return;
                     const std::shared_ptr<EventChunk> written = std::move(stream.unwritten.front());
                     stream.unwritten.pop_front();
                     stream.backlog -= written->text.size();
                     if (written->holds) written->holds->clear();
                   }),
                   &stream);
  auto forget =
      +[](SoupServerMessage*, gpointer data) { close_stream(*static_cast<EventStream*>(data), false); };
  g_signal_connect(msg, "finished", G_CALLBACK(forget), &stream);
  g_signal_connect(msg, "disconnected", G_CALLBACK(forget), &stream);
}

}  // namespace tavelorn::host::serve
