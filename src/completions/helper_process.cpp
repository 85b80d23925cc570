// The session with a running completion helper: one request line out, one reply line back.
#include "completions/helper_process.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>

#include "common/text.hpp"
#include "completions/helper_process_internal.hpp"

namespace tavelorn::completions {
namespace {

// How long the reaper of an ended helper watches for its exit before leaving it to Child.
constexpr std::chrono::seconds kReapWait{5};

// System errors get the project's own errno text; other categories, such as asio's end of file,
// use their message.
std::string describe(const asio::error_code& error) {
  if (error.category() == asio::system_category()) return common::os_error_text(error.value());
  return error.message();
}

// A descriptor lent to the runtime for one operation; the session keeps owning it.
class Borrowed {
 public:
  // A failed assign is kept in error_ instead of being thrown, so callers test error() before they
  // use the stream.
  Borrowed(const asio::any_io_executor& executor, int fd) : stream_(executor) { stream_.assign(fd, error_); }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  ~Borrowed() {
    // Releasing detaches the descriptor without closing it; otherwise the stream's destructor
    // would close a pipe the session still owns.
    if (stream_.is_open()) (void)stream_.release();
  }

  const asio::error_code& error() const { return error_; }
  asio::posix::stream_descriptor& stream() { return stream_; }

 private:
  asio::posix::stream_descriptor stream_;
  asio::error_code error_;
};

// Takes the pointer by value, so the coroutine keeps the Child alive after end() has dropped the
// session's own reference.
asio::awaitable<void> reap(std::shared_ptr<process::Child> child) {
  co_await process::wait_until(child, process::Clock::now() + kReapWait, true);
}

}  // namespace

CompletionSession::CompletionSession(process::Spawned spawned, std::string interpreter,
                                     std::string work_folder)
    : child_(std::move(spawned.child)),
      input_(std::move(spawned.stdin_pipe)),
      output_(std::move(spawned.stdout_pipe)),
      interpreter_(std::move(interpreter)),
      work_folder_(std::move(work_folder)) {
  buffer_.resize(kReadBuffer);
}

// A second call finds nothing left to do. Afterwards read_line and exchange fail with EBADF, and
// pid() gives -1.
void CompletionSession::end() {
  if (child_) process::kill_process_tree(*child_);
  input_.reset();
  output_.reset();
  pending_.clear();
  // executor_ is set by start_helper; a session that came straight from spawn_helper has none, so
  // no reaper is spawned for it.
  if (child_ && executor_) {
    try {
      asio::co_spawn(*executor_, reap(child_), asio::detached);
    } catch (const std::exception&) {
      // Could not hand it over: the Child reaps it when it goes below.
    }
  }
  child_.reset();
}

asio::awaitable<LineRead> CompletionSession::read_line() {
  std::optional<Borrowed> borrowed;
  for (;;) {
    // Text left by an earlier read is served first, so lines that arrive together are handed out
    // by successive calls: with "a\nb" pending, this returns "a\n" and keeps "b".
    const std::size_t end = pending_.find('\n');
    std::string line;
    if (end != std::string::npos) {
      line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
    } else {
      if (!output_) co_return LineRead{LineRead::Kind::failed, common::os_error_text(EBADF)};
      // Lent at most once per call, and not at all when a whole line is already pending.
      if (!borrowed) {
        borrowed.emplace(co_await asio::this_coro::executor, output_.get());
        if (borrowed->error()) co_return LineRead{LineRead::Kind::failed, describe(borrowed->error())};
      }
      const auto [error, count] =
          co_await borrowed->stream().async_read_some(asio::buffer(buffer_), kNoThrow);
      // Kept before the error is examined, so the loop can search the old and new bytes together
      // for a line feed.
      pending_.append(buffer_.data(), count);
      if (!error) continue;
      if (error != asio::error::eof) co_return LineRead{LineRead::Kind::failed, describe(error)};
      if (pending_.empty()) co_return LineRead{LineRead::Kind::end_of_file, {}};
      // The output ended without a line feed: the remainder counts as a line, and a further call
      // reports the end of file.
      line = std::move(pending_);
      pending_.clear();
    }
    // Checked on the whole line, since one read can stop in the middle of a multi-byte character.
    // The refused line has already been taken out of pending_.
    if (common::to_utf8_lossy(line) != line)
      co_return LineRead{LineRead::Kind::failed, std::string(kInvalidUtf8)};
    co_return LineRead{LineRead::Kind::line, std::move(line)};
  }
}

asio::awaitable<ExchangeResult> CompletionSession::exchange(std::string line) {
  if (!input_) co_return ExchangeResult{ExchangeResult::Kind::failed, common::os_error_text(EBADF)};
  {
    // The enclosing block ends this loan before the reply is awaited.
    Borrowed input(co_await asio::this_coro::executor, input_.get());
    if (input.error()) co_return ExchangeResult{ExchangeResult::Kind::failed, describe(input.error())};
    // Both parts go out in one write operation without copying the line; the size 1 leaves out the
    // literal's terminating zero. The line must hold no line feed itself, or it would reach the
    // helper as two lines.
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(line), asio::buffer("\n", 1)};
    const auto [error, written] = co_await asio::async_write(input.stream(), buffers, kNoThrow);
    if (error) co_return ExchangeResult{ExchangeResult::Kind::failed, describe(error)};
  }
  LineRead reply = co_await read_line();
  switch (reply.kind) {
    case LineRead::Kind::line:
      co_return ExchangeResult{ExchangeResult::Kind::reply, std::move(reply.text)};
    case LineRead::Kind::end_of_file:
      co_return ExchangeResult{ExchangeResult::Kind::failed, std::string(kStopped)};
    case LineRead::Kind::failed:
      // The read's own description is passed on below.
      break;
  }
  co_return ExchangeResult{ExchangeResult::Kind::failed, std::move(reply.text)};
}

}  // namespace tavelorn::completions
