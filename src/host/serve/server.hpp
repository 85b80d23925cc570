#pragma once

// The development server's state, and what each of its parts (answers, request checks, calls,
// events) offers the others.

#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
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

// The streams of events of one form, and the events not yet handed to them (see send_event).
struct EventStreams {
  std::vector<SoupServerMessage*> open;
  std::string pending;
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
};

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
