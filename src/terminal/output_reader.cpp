// The reader thread of a session: the terminal's output to the page, queued input to the terminal.

#include "terminal/output_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace tavelorn::terminal {
namespace {

// The bytes go as a binary value: the transports carry them compactly, and the page's listeners
// get them as an array of byte numbers.
common::Json output_payload(const std::string& session_id, const std::uint8_t* bytes, std::size_t count) {
  common::Json payload = common::Json::object();
  payload["sessionId"] = session_id;
  payload["data"] = common::Json::binary(std::vector<std::uint8_t>(bytes, bytes + count));
  return payload;
}

// Bytes a read asks for at least: the page may be that much beyond the backlog's limit.
constexpr std::size_t kReadSize = 8 << 10;
// A read this long is part of a flood: a program printing faster than it is read.
constexpr std::size_t kFloodRead = 1024;
// How long a flood's reads are gathered into one event at most; a read within this long of the last
// event is part of the same flood, however short (the terminal hands out a line at a time when it turns
// each line feed into CR LF).
constexpr auto kFloodGathering = std::chrono::milliseconds(2);

// A flood goes to the page in events of up to `wanted` bytes rather than of a read's: each event has a
// cost of its own on its way to the page and in it, whatever its size. What comes within a moment is
// gathered.
std::size_t gather_flood(int master, std::vector<std::uint8_t>& buffer, std::size_t have,
                         std::size_t wanted) {
  const auto until = std::chrono::steady_clock::now() + kFloodGathering;
  while (have < wanted) {
    const auto left =
        std::chrono::duration_cast<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                        static_cast<long>(left.count() % 1'000'000'000)};
    pollfd more{master, POLLIN, 0};
    if (::ppoll(&more, 1, &wait, nullptr) <= 0 || !(more.revents & POLLIN)) break;
    const ssize_t got = ::read(master, buffer.data() + have, wanted - have);
    if (got <= 0) break;  // what the next read meets (the end, a failure) is for the reader's loop
    have += static_cast<std::size_t>(got);
  }
  return have;
}

}  // namespace

void forward_terminal_output(std::shared_ptr<Shared> shared, std::shared_ptr<SessionIo> io, EventSink sink,
                             std::string session_id) {
  try {
    std::vector<std::uint8_t> buffer(kOutputChunk);
    // When the last event went: a read close behind it is the same flood. A key's echo or a line now
    // and then goes at once.
    auto last_event = std::chrono::steady_clock::now() - kFloodGathering;
    for (;;) {
      bool writing = false;
      bool waiting_for_page = false;
      {
        std::lock_guard lock(io->mutex);
        if (io->stop) break;
        writing = io->queued() > 0;
        waiting_for_page = io->backlog->full();
        io->waiting_for_page = waiting_for_page;
        if (waiting_for_page) io->held_back = true;
      }
      // Waiting for the page, the terminal is watched only for room for input: its end (which
      // poll reports whatever is asked) is read once the page has caught up.
      pollfd watched[2] = {{io->master.get(), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0},
                           {io->wake.get(), POLLIN, 0}};
      if (waiting_for_page) {
        watched[0].events = POLLOUT;
        if (!writing) watched[0].fd = -1;
      }
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (watched[1].revents & POLLIN) {
        std::uint64_t ignored = 0;
        [[maybe_unused]] const ssize_t drained = ::read(io->wake.get(), &ignored, sizeof ignored);
      }
      const short ready = watched[0].revents;
      if (ready & POLLNVAL) break;
      if (ready & POLLOUT || (waiting_for_page && (ready & (POLLHUP | POLLERR)))) {
        // (Input for a terminal whose other side is closed is dropped here.)
        std::lock_guard lock(io->mutex);
        io->flush_pending();
      }
      if (!waiting_for_page && (ready & (POLLIN | POLLHUP | POLLERR))) {
        // What the page has room for, and a read at least.
        const std::size_t waiting = io->backlog->waiting();
        const std::size_t room = io->backlog->limit() > waiting ? io->backlog->limit() - waiting : 0;
        const std::size_t wanted = std::clamp(room, kReadSize, buffer.size());
        const ssize_t got = ::read(io->master.get(), buffer.data(), wanted);
        if (got > 0) {
          const bool flood = static_cast<std::size_t>(got) >= kFloodRead ||
                             std::chrono::steady_clock::now() - last_event < kFloodGathering;
          const std::size_t count =
              flood ? gather_flood(io->master.get(), buffer, static_cast<std::size_t>(got), wanted)
                    : static_cast<std::size_t>(got);
          last_event = std::chrono::steady_clock::now();
          shared->emit(sink, kOutputEvent, output_payload(session_id, buffer.data(), count),
                       io->backlog->hold(count));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN && !(ready & (POLLHUP | POLLERR))) continue;
        break;  // EIO once the program's side is closed and drained, or another failure
      }
    }
  } catch (...) {
    // Out of memory while forwarding: the session's output ends here.
  }
  {
    std::lock_guard lock(io->mutex);
    io->reader_done = true;
    io->pending.clear();
    io->pending_from = 0;
  }
  io->reader_ended.notify_all();
}

}  // namespace tavelorn::terminal
