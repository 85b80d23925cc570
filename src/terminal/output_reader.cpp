// The reader thread of a session: the terminal's output to the page, queued input to the terminal.

#include "terminal/output_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

void forward_terminal_output(std::shared_ptr<Shared> shared, std::shared_ptr<SessionIo> io, EventSink sink,
                             std::string session_id) {
  try {
    std::vector<std::uint8_t> buffer(kOutputChunk);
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
        const ssize_t got = ::read(io->master.get(), buffer.data(), buffer.size());
        if (got > 0) {
          const auto count = static_cast<std::size_t>(got);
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
