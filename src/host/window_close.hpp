#pragma once

// The close of the main window: held until the page has stored every pending change.

#include <vector>

#include "host/application_impl.hpp"

namespace tavelorn::host {

// Tells the key presses the window hands the page from those coming back: a key the page leaves unhandled
// comes back through the window once more, for the window's own shortcuts, as the same press with its own
// time, and a busy page lets a second or more and many keys go by before it does so. Presses come from the
// display in the order of their times, so a press no later than the last one seen, with a key seen at that
// time, is one coming back.
class KeyPresses {
 public:
  // Whether the press of `keycode` at `time` (the display's milliseconds) is one not seen before.
  bool is_new(guint32 time, guint keycode);

 private:
  bool seen_any_ = false;
  guint32 last_time_ = 0;
  std::vector<guint> at_last_time_;  // the keys pressed at that time
};

// Makes every close request of `window` (its close button, the window manager, a signal, the end of
// the session) wait for the page: once the page has taken every key the window passed on before the
// request, it stores what waits to be saved and answers; the window closes, running the close
// callbacks, unless the page answers that a change could not be stored and the student keeps it open.
// A page that cannot answer (none loaded, unresponsive, its process gone) does not hold the close.
// Main thread.
void hold_window_close(Application::Impl& impl, GtkWindow* window, WebKitWebView* view);

}  // namespace tavelorn::host
