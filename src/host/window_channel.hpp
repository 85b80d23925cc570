#pragma once

// The page channel of the desktop window: calls from the page as script messages with a reply, and
// native events delivered to the page runtime.

#include <string>

#include "common/json_text.hpp"
#include "host/application_impl.hpp"

namespace tavelorn::host {

// The handler of the page's script messages; `data` is the Application::Impl.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data);

// An event is a call of the page runtime's emit, with the payload as JSON text and the keys of its
// binary members (sent as base64). The event's hold is kept until the page has run the call.
void deliver_event(WebKitWebView* view, const std::string& name, const Json& payload,
                   const common::Hold& hold);

}  // namespace tavelorn::host
