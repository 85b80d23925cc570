#pragma once

// The development server's state, and what each of its parts (answers, request checks, calls,
// events) offers the others.

#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/backlog.hpp"
#include "host/application_impl.hpp"

namespace tavelorn::host::serve {

constexpr std::string_view kIpcPrefix = "/__ipc/";
constexpr std::string_view kEventsPath = "/__events";
constexpr char kTokenHeader[] = "X-Tavelorn-Token";
// Marks a 200 answer whose body is a command's refusal (its text as a JSON string): a refusal is an
// answer, not a failed request, so the browser logs nothing for it.
constexpr char kRefusedHeader[] = "X-Tavelorn-Refused";

struct PageQueue {
  std::uint64_t next = 0;
  std::map<std::uint64_t, Invocation> waiting;
};

struct Server;
struct EventStreams;
struct EventChunk;  // events.cpp

// One open event stream, and the chunks handed to it that it has not written yet, oldest first.
struct EventStream {
  SoupServerMessage* msg = nullptr;
  Server* server = nullptr;
  EventStreams* streams = nullptr;  // the streams it is one of
  std::deque<std::shared_ptr<EventChunk>> unwritten;
  std::size_t backlog = 0;  // the bytes of `unwritten`
};

// The streams of events of one form, and the events not yet handed to them (see send_event).
struct EventStreams {
  std::vector<std::unique_ptr<EventStream>> open;
  std::string pending;
};

// An accepted connection (see connections.cpp).
struct Connection {
  Server* server = nullptr;
  std::uint64_t id = 0;
  // Watched, not owned: libsoup holds it, and it is gone once libsoup has let go of it.
  GSocketConnection* stream = nullptr;
  guint deadline = 0;  // closes the connection when its request stops arriving
  // When the request's head arrived (g_get_monotonic_time), while its body is being read; else 0.
  gint64 body_started = 0;
  // After a refusal answered without libsoup: the connection's descriptor, drained for a while.
  int lingering = -1;
  guint linger_watch = 0;
  guint linger_timer = 0;
};

struct Server {
  Application::Impl* impl = nullptr;
  SoupServer* soup = nullptr;
  std::string token;
  std::uint16_t port = 0;
  std::size_t max_body = 0;
  std::vector<std::string> hosts;    // accepted Host header values
  std::vector<std::string> origins;  // accepted Origin header values
  // Server-Sent Events, and frames (what the page reads: bytes as they are; see open_event_stream).
  EventStreams event_text;
  EventStreams event_frames;
  // The holds of the pending events.
  std::vector<common::Hold> pending_holds;
  guint flush_source = 0;
  std::map<std::string, PageQueue> pages;
  std::deque<std::string> page_order;  // oldest first, to forget pages that went away
  // Connections: accepted by the server itself (see connections.cpp).
  std::chrono::milliseconds request_time_limit{};
  std::chrono::milliseconds request_body_time_limit{};
  std::size_t max_connections = 0;
  GSocket* listener = nullptr;
  guint accept_watch = 0;  // while accepting
  guint accept_retry = 0;  // after the process ran out of descriptors
  std::uint64_t next_connection = 1;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections;
};

// ---- connections (connections.cpp) --------------------------------------------------------------

// Listens on 127.0.0.1:`port` (0: any free port) and accepts connections from the main loop, at most
// `max_connections` at a time; sets `port`. False with `error` set when it cannot listen.
bool start_listening(Server& server, std::uint16_t port, GError** error);
// Stops accepting, and lets go of every connection (the server's own, at its end).
void stop_listening(Server& server);
// Watches a request as it arrives (connected to the server's request-started): its connection is
// closed when the head has not come within the time limit, or the body stays silent that long.
void watch_request(SoupServer*, SoupServerMessage* msg, gpointer data);
// Closes the connection of `msg` at once, dropping what it has not sent yet.
void reset_connection(Server& server, SoupServerMessage* msg);
// Takes the connection of `msg` from libsoup, writes `answer` to it, and closes it once the client
// has read the answer (what the client still sends is read and dropped meanwhile).
void answer_and_close(Server& server, SoupServerMessage* msg, std::string_view answer);

// ---- checks made once a request's headers are in (request_checks.cpp) ---------------------------

bool is_one_of(const char* value, const std::vector<std::string>& accepted);
// Runs once a request's headers are in, before its body is read.
void check_request_headers(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data);
// Every answer closes its connection.
void close_after_answer(SoupServer*, SoupServerMessage* msg, gpointer);

// ---- calls (calls.cpp) --------------------------------------------------------------------------

// A POST to /__ipc/<encoded name>: one call, answered when its command answers.
void handle_call(Server& server, SoupServerMessage* msg, std::string_view encoded_name);

// ---- events (events.cpp) ------------------------------------------------------------------------

// A GET of /__events: a stream of the native events from now on, as Server-Sent Events, or with the
// query "bytes=raw" as frames that carry byte members as they are:
//   <name> SP <JSON length> SP <bytes length> [SP <byte keys, comma-separated>] LF <JSON> <bytes>
// where each byte member of the JSON payload is written as its length, and the bytes follow in the
// order of the keys. A line that starts with ":" is a comment.
void open_event_stream(Server& server, SoupServerMessage* msg, GHashTable* query);
// Queues an event for every open stream.
void send_event(Server& server, const std::string& name, const Json& payload, const common::Hold& hold);

}  // namespace tavelorn::host::serve
