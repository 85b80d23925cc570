#pragma once

// The page channel of the desktop window: calls from the page as script messages, and answers and
// native events delivered to the page runtime as calls of its functions.

#include <initializer_list>
#include <string>
#include <utility>

#include "common/json_text.hpp"
#include "host/application_impl.hpp"

namespace tavelorn::host {

// The handler of the page's script messages; `data` is the Application::Impl. Each call is answered
// exactly once, through the page runtime's answer function, unless the page is gone by then.
void on_script_message(WebKitUserContentManager*, JSCValue* message, gpointer data);

// An event is a call of the page runtime's emit, with the payload as JSON text and the keys of its
// binary members (sent as base64). The event's hold is kept until the page has run the call.
// Runs `body` in the page as a function of the named text arguments, with `done` called with its
// result (a promise's once it settles). Only text crosses: the program makes no script values of its
// own (values made in a script context beside WebKit's outlived their engine's string table, and
// crashed the program when WebKit later tore its own context down).
void call_in_page(WebKitWebView* view, const char* body,
                  std::initializer_list<std::pair<const char*, const std::string*>> args,
                  GAsyncReadyCallback done = nullptr, gpointer data = nullptr);

void deliver_event(WebKitWebView* view, const std::string& name, const Json& payload,
                   const common::Hold& hold);

}  // namespace tavelorn::host
