#pragma once

#include <string_view>

namespace tavelorn::shell {

// Page script of the dialog bridge, injected into the desktop window's page: alert() shows a
// native message dialog without waiting, and confirm() asks a native yes-or-no question and
// returns a promise of the answer (true only for the affirmative button).
//
// Calls "plugin:dialog|message" with {message, buttons}; the bridge answers true when the user
// chose the affirmative button ("OkCancel" shows OK and Cancel).
extern const std::string_view kDialogPageScript;

}  // namespace tavelorn::shell
