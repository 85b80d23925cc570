#pragma once

// What the dialog bridge's two dialogs share: reading their arguments and running on GTK's thread;
// and the commands each dialog adds.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "host/application.hpp"

namespace tavelorn::host::dialogs {

// The text an argument error fails with.
std::string invalid(std::string_view key, std::string_view command, std::string_view reason);

// An optional text argument, read into `out`: absent and null leave it as it is; anything but a
// text is an error.
common::Status optional_text(const Json& object, const char* key, std::string_view command,
                             std::optional<std::string>& out);

// An optional boolean argument, read like optional_text.
common::Status optional_flag(const Json& object, const char* key, std::string_view command, bool& out);

// The first failure of arguments read one after another, or success.
common::Status first_failure(std::initializer_list<common::Status> reads);

// Dialogs are GTK's: run on its thread, over the window.
void on_gtk_thread(std::function<void()> work);

// The commands of each dialog.
void add_message_command(Application& app);
void add_open_command(Application& app);

}  // namespace tavelorn::host::dialogs
