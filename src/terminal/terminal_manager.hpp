#pragma once

// Terminal sessions: programs running in a pseudo terminal, by session id.
//
// Every session has two threads of its own. The reader forwards the terminal's output as
// "terminal-output" events (the bytes as a binary value) and writes the input that terminal_write
// queued; it never takes the map's lock. While more of a session's output than the backlog limit
// is on its way to the page, its reader reads no more (the program then waits on a full terminal),
// so a program that prints without end cannot fill memory. The exit watcher waits for the program without a
// lock, ends whatever else is left in the terminal's session and every process that the session started,
// even one that left it (see process::end_process_tree), removes the session from the map (unless a
// newer one replaced it under the same id), waits for the reader to finish, deletes the session's temporary
// folder and sends "terminal-exit" last.
//
// The map's one mutex is held for the insertion (and the teardown of a replaced session), a write
// (which never blocks: what the program does not take yet is queued), a resize, and a removal with
// its teardown. It is never held while a terminal is opened, a program started or waited for,
// output read, an event sent or a folder deleted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/backlog.hpp"
#include "common/records.hpp"
#include "common/result.hpp"
#include "terminal/pty.hpp"

namespace tavelorn::terminal {

using Duration = std::chrono::steady_clock::duration;

// Sends an event to the page; called from the sessions' threads. An output event comes with a hold
// that counts its bytes as on their way to the page until the last copy of the hold is gone (see
// common::Backlog); a sink keeps it until its page has the event. What the sink uses must stay
// valid until the manager is destroyed: the manager's end waits for the sessions' threads and then
// closes the way to every sink.
using EventSink = std::function<void(std::string name, common::Json payload, common::Hold hold)>;

inline constexpr std::string_view kOutputEvent = "terminal-output";
inline constexpr std::string_view kExitEvent = "terminal-exit";
inline constexpr std::size_t kOutputChunk = 64 << 10;  // bytes at most per event

inline constexpr std::string_view kSessionIdEmpty = "terminal session id is empty";
inline constexpr std::string_view kSessionNotRunning = "terminal session is not running";
inline constexpr std::string_view kManagerUnavailable = "terminal manager is unavailable";
inline constexpr std::string_view kCannotCreate = "cannot create terminal: ";
inline constexpr std::string_view kCannotStart = "cannot start: ";
inline constexpr std::string_view kCannotRead = "cannot read terminal output: ";
inline constexpr std::string_view kCannotWrite = "cannot write terminal input: ";
inline constexpr std::string_view kCannotResize = "cannot resize terminal: ";
inline constexpr std::string_view kThreadFailed = "failed to spawn thread";

// The bytes of one line that a terminal's line editor holds (canonical mode), its line end aside.
inline constexpr std::size_t kCommandLineLimit = 4095;

// What became of a command line typed only while the shell waits for one.
enum class IdleWrite {
  typed,
  program,      // a program has the terminal: nothing typed
  inner_shell,  // another shell, started inside the terminal, has it: nothing typed
  too_long,     // a line is longer than kCommandLineLimit: nothing typed
};

struct TerminalOptions {
  // After a session's program has ended, how long its output may still flow (from a process that
  // left the terminal's session but kept the terminal open) before the reader is stopped. The wait
  // starts again while the reader waits for the page to take earlier output (unless the session
  // was torn down).
  Duration output_drain = std::chrono::seconds(2);
  // How often the exit watcher notes what descends from the session's program while it runs (see
  // process::RunTree::note_descendants).
  Duration descendants_look = std::chrono::milliseconds(250);
  // How long the manager's destruction waits for the sessions' threads to finish.
  Duration shutdown_wait = std::chrono::seconds(5);
  // Input queued for a program that does not read it yet, per session; a write beyond it fails.
  std::size_t input_queue_limit = std::size_t{16} << 20;
  // Output sent but not yet taken by the page, per session; beyond it the reader waits.
  std::size_t output_backlog_limit = std::size_t{4} << 20;
};

class TerminalManager {
 public:
  TerminalManager();
  explicit TerminalManager(TerminalOptions options);
  // Tears every session down and waits (at most shutdown_wait) for their threads; events that
  // come later are dropped.
  ~TerminalManager();
  TerminalManager(const TerminalManager&) = delete;
  TerminalManager& operator=(const TerminalManager&) = delete;

  // Starts `command` in a new terminal of cols by rows (none: 100 by 24; 0 counts as 1) and puts
  // the session into the map under `session_id`, exactly as given; a session already under that
  // id is torn down. On success the exit watcher owns `temp_folder` and deletes it once the
  // program has ended; on failure it stays on disk. `screen_history`: the lines the page's screen keeps in
  // its history beyond its rows (its scrollback), or 0 where not known. With it, a reader whose page is
  // behind, or whose program prints plain lines faster than a read at a time, goes on reading (up to the
  // backlog limit more) and leaves out the plain lines that would scroll out of that history unseen (see
  // unseen_output.hpp), so that such a program is not held back by the page. Without it, nothing is left
  // out and the reader waits for the page.
  common::Status start_session(EventSink events, std::string session_id, PtyCommand command,
                               std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows,
                               std::optional<std::string> temp_folder, std::size_t screen_history = 0);

  // Types the bytes into the session, unchanged. Never blocks: what the program does not take at
  // once is queued and written as it reads.
  common::Status write(std::string_view session_id, std::span<const std::uint8_t> data);
  // Types a command line only while the session's shell waits for one: the shell the session started,
  // or a shell it replaced itself with by exec that reads commands from the terminal (not any other
  // program it replaced itself with), has the terminal's foreground and runs nothing in it. Otherwise nothing
  // is typed, and the answer says what has the terminal. A line longer than a terminal's line editor takes
  // (kCommandLineLimit) is never typed: cut short, its rest would be a command of its own.
  common::Result<IdleWrite> write_when_idle(std::string_view session_id, std::span<const std::uint8_t> data);
  // Each of cols and rows is raised to at least 1.
  common::Status resize(std::string_view session_id, std::uint16_t cols, std::uint16_t rows);
  // Removes the session and tears it down: its program is killed and its terminal closed; its exit
  // watcher then sends "terminal-exit" with exit code 1.
  common::Status kill(std::string_view session_id);
  // Ends every session, waiting for the map's lock. Never fails.
  void close_all_sessions();

  // Waits at most `limit` until no session thread is left (after close_all_sessions, every session
  // has sent its last event by then). True when none is left.
  bool wait_until_idle(Duration limit);

  // Whether a session runs under the id (for tests and diagnostics).
  bool has_session(std::string_view session_id);

  struct Shared;

 private:
  TerminalOptions options_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tavelorn::terminal
