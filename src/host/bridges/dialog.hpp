#pragma once

#include <string_view>

namespace tavelorn::host {
class Application;

// The dialogs, shown over the window "main" (GTK message dialogs and the system's file chooser):
//
//   message {message, title?, kind?: "info" | "warning" | "error",
//            buttons?: "Ok" | "OkCancel" | "YesNo", okLabel?, cancelLabel?}
//       A notice ("Ok", the default) answers true once dismissed, however it was dismissed. A
//       question answers true only for its affirmative button (OK, Yes) and false for the other
//       one, Escape or closing the dialog.
//   open {options: {directory?, multiple?, title?, defaultPath?, filters?: [{name, extensions}]}}
//       The chosen path (a list of paths with multiple), or null when the user cancels.
//
// Without a window (the development server) both fail with kNoDialogWindowText: the page answers
// its dialogs itself there.
void add_dialog_bridge(Application& app);

inline constexpr std::string_view kNoDialogWindowText = "there is no window to show the dialog on";

}  // namespace tavelorn::host
