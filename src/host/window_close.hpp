#pragma once

// The close of the main window: held until the page has stored every pending change.

#include "host/application_impl.hpp"

namespace tavelorn::host {

// Makes every close request of `window` (its close button, the window manager, a signal, the end of
// the session) wait for the page: once the page has taken every key the window passed on before the
// request, it stores what waits to be saved and answers; the window closes, running the close
// callbacks, unless the page answers that a change could not be stored and the student keeps it open.
// A page that cannot answer (none loaded, unresponsive, its process gone) does not hold the close.
// Main thread.
void hold_window_close(Application::Impl& impl, GtkWindow* window, WebKitWebView* view);

}  // namespace tavelorn::host
