// The reader thread of a session: the terminal's output to the page, queued input to the terminal.

#include "terminal/output_reader.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <vector>

#include "terminal/unseen_output.hpp"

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
// Held output is looked at for lines that cannot be seen each time this much more has come.
constexpr std::size_t kUnseenLook = 256 << 10;
// The screen's rows, as far as lines to keep are counted, at least: the page's screen may have grown
// before the terminal's size follows it.
constexpr std::size_t kScreenRowsAtLeast = 200;
// A flood whose lines may be left out is held, and goes once no output has come for this long.
constexpr auto kFloodQuiet = std::chrono::milliseconds(8);
// Meanwhile, what stays of it goes a slice at a time at this pace, so that the screen moves on; the first
// slice only once the flood has lasted a while. A flood that ends sooner (a few megabytes) is drawn once, at
// its end: each frame drawn on the way costs the page and the window the time the printing program and
// this reader need to keep pace with each other, and its lines are soon gone from the screen anyway.
constexpr auto kFloodBeat = std::chrono::milliseconds(50);
constexpr auto kFloodFirstBeat = std::chrono::milliseconds(250);
constexpr std::size_t kFloodSlice = 16 << 10;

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

// The last key the window took, on the steady clock (note_window_key); none yet at its minimum.
std::atomic<std::int64_t> window_key_at{std::numeric_limits<std::int64_t>::min()};

// While keys come to the window for elsewhere than a terminal, its flood (whose lines are being left out)
// is not read: the program printing it waits, and so do the reader and the kernel's terminal work, which
// beside `yes` took a core or more of a busy computer from the window drawing the keys. Until the keys
// pause this long...
constexpr auto kKeysPause = std::chrono::milliseconds(150);
// ...but no longer than this at a time; then the flood is read for a while before it waits again.
constexpr auto kKeysWaitMost = std::chrono::milliseconds(400);
constexpr auto kKeysReadBetween = std::chrono::milliseconds(100);

// Names the calling thread a terminal's reader, as profilers and the tests see it.
void name_reader_thread() {
  pthread_setname_np(pthread_self(), "tavelorn-output");
}

}  // namespace

void note_window_key() {
  window_key_at.store(steady_now_ns(), std::memory_order_relaxed);
}

void forward_terminal_output(std::shared_ptr<Shared> shared, std::shared_ptr<SessionIo> io, EventSink sink,
                             std::string session_id) {
  name_reader_thread();
  bool stopped = false;
  try {
    using Clock = std::chrono::steady_clock;
    std::vector<std::uint8_t> buffer(kOutputChunk);
    // What the page's emulator makes of the output sent so far: whether lines that follow may be left out.
    OutputWatch watch;
    // Output read and not sent yet, from `held_from` on: a flood's, and whatever comes while the page is
    // behind; at most the backlog's limit. Only where lines may be left out (screen_history).
    const bool may_hold = io->screen_history > 0;
    const std::size_t held_limit = may_hold ? io->backlog->limit() : 0;
    std::string held;
    std::size_t held_from = 0;
    std::size_t looked_at = 0;  // what was held at the last look for lines that cannot be seen
    bool flooding = false;      // output comes faster than a read at a time, and is held
    bool leavable = false;      // what is held follows ordinary output and is plain so far
    auto last_read = Clock::now() - kFloodGathering;
    auto next_beat = Clock::now();
    const auto held_size = [&] { return held.size() - held_from; };
    const auto screen_rows = [&]() -> std::size_t {
      winsize window{};
      return ::ioctl(io->master.get(), TIOCGWINSZ, &window) == 0 ? window.ws_row : 0;
    };
    watch.set_rows(screen_rows());

    const auto send = [&](const std::uint8_t* bytes, std::size_t count) {
      watch.watch({bytes, count});
      shared->emit(sink, kOutputEvent, output_payload(session_id, bytes, count), io->backlog->hold(count));
    };
    const auto send_held = [&](std::size_t most) {
      const std::size_t count = std::min(held_size(), most);
      send(reinterpret_cast<const std::uint8_t*>(held.data() + held_from), count);
      held_from += count;
      looked_at = looked_at > count ? looked_at - count : 0;
      if (held_from == held.size()) {
        held.clear();
        held_from = 0;
      } else if (held_from > held.size() / 2) {
        held.erase(0, held_from);
        held_from = 0;
      }
    };
    // Drops the held lines that would scroll out of the page's screen and history unseen: once enough
    // more has come since the last look, or when `now`.
    const auto leave_out_unseen = [&](bool now) {
      const std::size_t size = held_size();
      // (Also whenever what is held fills its room, which it may before a look's worth has come.)
      if (!now && size < looked_at + kUnseenLook && (size < held_limit || size == looked_at)) return;
      looked_at = size;
      const std::size_t rows = screen_rows();
      watch.set_rows(rows);
      if (!leavable || !watch.ordinary()) return;
      const std::size_t keep = io->screen_history + 2 * std::max(rows, kScreenRowsAtLeast);
      const std::size_t cut =
          unseen_prefix({reinterpret_cast<const std::uint8_t*>(held.data() + held_from), size}, keep);
      held_from += cut;
      looked_at -= cut;
      if (held_from > held.size() / 2) {
        held.erase(0, held_from);
        held_from = 0;
      }
    };
    // When the last event went: a read close behind it is the same flood. A key's echo or a line now
    // and then goes at once.
    auto last_event = Clock::now() - kFloodGathering;
    // Keys for elsewhere: since when the flood has waited for them, and until when it is read between waits.
    auto keys_wait_since = Clock::time_point::max();  // (not waiting)
    auto read_between_until = Clock::time_point::min();
    for (;;) {
      bool writing = false;
      bool waiting_for_page = false;
      {
        std::lock_guard lock(io->mutex);
        if (io->stop) {
          stopped = true;
          break;
        }
        writing = io->queued() > 0;
        waiting_for_page = io->backlog->full();
        io->waiting_for_page = waiting_for_page;
        if (waiting_for_page) io->held_back = true;
      }
      const bool held_full = held_size() >= held_limit && may_hold;
      if (!waiting_for_page && held_size() > 0) {
        // The flood is over (or what is held cannot be left out): what is held goes, as the page has room.
        if (!flooding || held_full) {
          send_held(kOutputChunk);
          last_event = Clock::now();
          continue;
        }
        // During a flood, a little goes at a beat, so that the screen moves on: what stays after the lines
        // that cannot be seen are left out.
        if (Clock::now() >= next_beat) {
          leave_out_unseen(true);
          send_held(kFloodSlice);
          last_event = Clock::now();
          next_beat = last_event + kFloodBeat;
          continue;
        }
      }
      // Waiting for the page, the terminal is watched only for room for input (its end, which poll
      // reports whatever is asked, is read once the page has caught up), unless its output is held.
      // A flood waits while keys come for elsewhere (see kKeysPause).
      const auto now = Clock::now();
      auto keys_wait_until = Clock::time_point::min();
      const std::int64_t key = window_key_at.load(std::memory_order_relaxed);
      const auto keys_pause_end = Clock::time_point(std::chrono::nanoseconds(key)) + kKeysPause;
      if (flooding && leavable && key > io->input_at.load(std::memory_order_relaxed) &&
          now < keys_pause_end) {
        if (now >= read_between_until) {
          keys_wait_since = std::min(keys_wait_since, now);
          if (now < keys_wait_since + kKeysWaitMost) {
            keys_wait_until = std::min(keys_pause_end, keys_wait_since + kKeysWaitMost);
          } else {
            read_between_until = now + kKeysReadBetween;
            keys_wait_since = Clock::time_point::max();
          }
        }
      } else {
        keys_wait_since = Clock::time_point::max();
      }
      const bool giving_way = keys_wait_until > now;
      const bool reading = (may_hold ? !held_full : !waiting_for_page) && !giving_way;
      pollfd watched[2] = {
          {io->master.get(), static_cast<short>((reading ? POLLIN : 0) | (writing ? POLLOUT : 0)), 0},
          {io->wake.get(), POLLIN, 0}};
      if (!reading && !writing) watched[0].fd = -1;
      // A flood is over once no output has come for a moment; its beat comes meanwhile.
      int timeout = -1;
      if (flooding) {
        // (Output not read while keys come is no pause in the flood.)
        const auto until = std::min(giving_way ? keys_wait_until : last_read + kFloodQuiet, next_beat);
        timeout = static_cast<int>(
            std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
      }
      const int polled = ::poll(watched, 2, timeout);
      if (polled < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Output waiting to be read is no pause, however late this thread comes to it (a busy computer).
      const bool output_waiting = polled > 0 && reading && (watched[0].revents & POLLIN);
      if (flooding && !giving_way && !output_waiting && Clock::now() - last_read >= kFloodQuiet) {
        flooding = false;
        leave_out_unseen(true);
      }
      if (polled == 0) continue;
      if (watched[1].revents & POLLIN) {
        std::uint64_t ignored = 0;
        [[maybe_unused]] const ssize_t drained = ::read(io->wake.get(), &ignored, sizeof ignored);
      }
      const short ready = watched[0].revents;
      if (ready & POLLNVAL) break;
      if (ready & POLLOUT || (!reading && (ready & (POLLHUP | POLLERR)))) {
        // (Input for a terminal whose other side is closed is dropped here.)
        std::lock_guard lock(io->mutex);
        io->flush_pending();
      }
      if (reading && (ready & (POLLIN | POLLHUP | POLLERR))) {
        // What the page (or what is held) has room for, and a read at least.
        const std::size_t waiting = may_hold ? held_size() : io->backlog->waiting();
        const std::size_t limit = may_hold ? held_limit : io->backlog->limit();
        const std::size_t room = limit > waiting ? limit - waiting : 0;
        const std::size_t wanted = std::clamp(room, kReadSize, buffer.size());
        const ssize_t got = ::read(io->master.get(), buffer.data(), wanted);
        if (got > 0) {
          const auto now = Clock::now();
          const bool long_read = static_cast<std::size_t>(got) >= kFloodRead;
          const bool flood = long_read || now - last_read < kFloodGathering;
          last_read = now;
          const std::span<const std::uint8_t> read{buffer.data(), static_cast<std::size_t>(got)};
          // A flood is held from its first long read on (a key's echo still goes at once) while its lines
          // may be left out; output is held while the page is behind, and behind what is held, in order.
          const bool plain_read = may_hold && plain_text(read);  // (looked at only where it may be held)
          if (may_hold && (held_size() > 0 || waiting_for_page ||
                           ((flooding || long_read) && watch.ordinary() && plain_read))) {
            if (held_size() == 0) leavable = watch.ordinary();
            // What is held so far may still lose its unseen lines: whatever follows them, they are gone
            // from the history once the held lines after them are shown (a program's coloured summary
            // after a flood of plain lines).
            if (leavable && !plain_read) leave_out_unseen(true);
            leavable = leavable && plain_read;
            if (!flooding) next_beat = now + kFloodFirstBeat;
            // Output that cannot be left out goes as the page takes it, as it would unheld.
            flooding = leavable && (flooding || flood);
            held.append(reinterpret_cast<const char*>(read.data()), read.size());
            if (leavable) leave_out_unseen(false);
            continue;
          }
          const std::size_t count =
              flood ? gather_flood(io->master.get(), buffer, static_cast<std::size_t>(got), wanted)
                    : static_cast<std::size_t>(got);
          last_event = Clock::now();
          send(buffer.data(), count);
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN && !(ready & (POLLHUP | POLLERR))) continue;
        break;  // EIO once the program's side is closed and drained, or another failure
      }
    }
    // The terminal's output has ended: what is held goes to the page before the session's exit, without
    // waiting for it (there is no more than the backlog's limit of it).
    if (!stopped && held_size() > 0) leave_out_unseen(true);
    while (!stopped && held_size() > 0) send_held(kOutputChunk);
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
