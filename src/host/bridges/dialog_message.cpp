// The message dialog: a notice or a question shown over the window, answered with the user's choice.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "host/application.hpp"
#include "host/bridges/dialog.hpp"
#include "host/bridges/dialog_internal.hpp"

// GtkMessageDialog and GtkFileChooserNative are the dialogs of the GTK this program builds on;
// newer GTK releases mark them deprecated in favour of classes the older one lacks.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tavelorn::host::dialogs {
namespace {

// A label the page chose, shown as written (an underscore is not a mnemonic).
std::string literal_label(const std::string& text) {
  // GTK reads a single underscore as a mnemonic mark and a doubled one as the character itself, so
  // "save_as" is passed on as "save__as" and drawn as "save_as".
  std::string out;
  for (const char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// The checked arguments of one call; the defaults describe a plain notice with one button.
// `kind_given` tells an explicit "info" from no kind at all, which `type` alone cannot.
struct MessageRequest {
  std::string message;
  std::optional<std::string> title;
  GtkMessageType type = GTK_MESSAGE_INFO;
  bool kind_given = false;
  enum class Buttons { ok, ok_cancel, yes_no } buttons = Buttons::ok;
  std::optional<std::string> ok_label, cancel_label;
};

// Turns the page's arguments into a request, or fails with the first problem met. Arguments that
// are not a JSON object get the same error as an object without the key "message", the one
// required key.
common::Result<MessageRequest> read_message(const Arguments& args) {
  const Json* json = std::get_if<Json>(&args);
  if (!json || !json->is_object()) {
    return common::fail(invalid("message", "message", "command message missing required key message"));
  }
  MessageRequest request;
  const auto message = json->find("message");
  if (message == json->end()) {
    return common::fail(invalid("message", "message", "command message missing required key message"));
  }
  if (!message->is_string()) {
    return common::fail(invalid("message", "message", "expected a string"));
  }
  request.message = message->get<std::string>();
  if (auto read = first_failure({optional_text(*json, "title", "message", request.title),
                                 optional_text(*json, "okLabel", "message", request.ok_label),
                                 optional_text(*json, "cancelLabel", "message", request.cancel_label)});
      !read) {
    return read.failure();
  }

  // Read into a local first, because the word still has to be matched to a GTK type. Matching is
  // exact: "Warning" is refused, while an absent or null kind keeps the default.
  std::optional<std::string> kind;
  if (auto read = optional_text(*json, "kind", "message", kind); !read) return read.failure();
  if (kind) {
    request.kind_given = true;
    if (*kind == "info") {
      request.type = GTK_MESSAGE_INFO;
    } else if (*kind == "warning") {
      request.type = GTK_MESSAGE_WARNING;
    } else if (*kind == "error") {
      request.type = GTK_MESSAGE_ERROR;
    } else {
      return common::fail(invalid("kind", "message", "expected \"info\", \"warning\" or \"error\""));
    }
  }
  // Same scheme as for the kind: "ok" in lower case is an error, null means the single OK button.
  std::optional<std::string> buttons;
  if (auto read = optional_text(*json, "buttons", "message", buttons); !read) return read.failure();
  if (buttons) {
    if (*buttons == "Ok") {
      request.buttons = MessageRequest::Buttons::ok;
    } else if (*buttons == "OkCancel") {
      request.buttons = MessageRequest::Buttons::ok_cancel;
    } else if (*buttons == "YesNo") {
      request.buttons = MessageRequest::Buttons::yes_no;
    } else {
      return common::fail(invalid("buttons", "message", "expected \"Ok\", \"OkCancel\" or \"YesNo\""));
    }
  }
  return request;
}

// What a dialog on screen still owes its caller: one answer.
struct PendingAnswer {
  Reply reply;
  Json on_dismiss;  // the answer when the dialog goes away without a choice
};

// Builds the dialog and returns as soon as it is presented; the answer follows later from one of
// the two callbacks below. Must run on GTK's thread. GTK copies the texts, so `request` need not
// outlive the call.
void show_message(GtkWindow* parent, const std::string& product_name, const MessageRequest& request,
                  Reply reply) {
  const bool question = request.buttons != MessageRequest::Buttons::ok;
  // A question gets the question type unless the page named a kind: YesNo alone gives
  // GTK_MESSAGE_QUESTION, YesNo with "info" stays GTK_MESSAGE_INFO.
  const GtkMessageType type = question && !request.kind_given ? GTK_MESSAGE_QUESTION : request.type;
  // With a title, the title is the prominent text and the message goes below it; without one, the
  // message takes the prominent place and the product name becomes the window title.
  const std::string& primary = request.title ? *request.title : request.message;
  // The text goes through "%s" because GTK takes a printf format here: a message such as "50%
  // done" would otherwise be parsed as one.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                             GTK_BUTTONS_NONE, "%s", primary.c_str());
  if (request.title)
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title ? request.title->c_str() : product_name.c_str());

  // The fallbacks bypass literal_label, so the underscore in "_OK" still makes a keyboard
  // mnemonic.
  const auto label = [](const std::optional<std::string>& given, const char* fallback) {
    return given ? literal_label(*given) : std::string(fallback);
  };
  // The refusing button is added before the affirmative one, and the affirmative one is the
  // default response. A notice has no refusing button, so its cancelLabel goes unused.
  switch (request.buttons) {
    case MessageRequest::Buttons::ok:
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.ok_label, "_OK").c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      break;
    case MessageRequest::Buttons::ok_cancel:
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.cancel_label, "_Cancel").c_str(),
                            GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.ok_label, "_OK").c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      break;
    case MessageRequest::Buttons::yes_no:
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.cancel_label, "_No").c_str(), GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.ok_label, "_Yes").c_str(), GTK_RESPONSE_YES);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
      break;
  }

  // A notice is answered true however it goes away; a question only by its affirmative button. A
  // dialog destroyed without any response (its window closed under it) answers as dismissed.
  auto* pending = new PendingAnswer{std::move(reply), Json(!question)};
  // The dialog owns `pending` from here on, and this callback is the one place that frees it. It
  // runs when the dialog object goes away, after a response too, so the answer given first has to
  // be the one that counts in Reply.
  g_object_set_data_full(G_OBJECT(dialog), "tavelorn-answer", pending, [](gpointer data) {
    auto* pending = static_cast<PendingAnswer*>(data);
    pending->reply.resolve(pending->on_dismiss);
    delete pending;
  });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     auto* pending = static_cast<PendingAnswer*>(data);
                     // For a notice `on_dismiss` is true and decides the result whatever the
                     // response. For a YesNo question it is false, so Yes gives true, while No or
                     // Escape (GTK_RESPONSE_DELETE_EVENT) gives false.
                     const bool affirmative = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES ||
                                              response == GTK_RESPONSE_ACCEPT;
                     pending->reply.resolve(pending->on_dismiss.get<bool>() || affirmative);
                     // Comes after the answer, since destroying the dialog leads to `pending`
                     // being freed; nothing may use it past this line.
                     gtk_window_destroy(GTK_WINDOW(dialog));
                   }),
                   pending);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

// Arguments are checked before any GTK work, so a bad call is rejected without a dialog. The work
// takes its own request and reply, as it may run after this handler has returned, but it holds
// `app` by reference, so the application must outlive it.
void add_message_command(Application& app) {
  app.router().add_command("plugin:dialog|message", [&app](Invocation call) {
    auto request = read_message(call.args);
    if (!request) return call.reply.reject(request.failure());
    on_gtk_thread([&app, request = std::move(request).value(), reply = call.reply] {
      // Looked up when the work runs rather than when the call arrives, because the window may
      // have gone in between.
      GtkWindow* window = app.main_window();
      if (!window) return reply.reject(std::string(kNoDialogWindowText));
      show_message(window, app.context().config.product_name, request, reply);
    });
  });
}

}  // namespace tavelorn::host::dialogs

G_GNUC_END_IGNORE_DEPRECATIONS
