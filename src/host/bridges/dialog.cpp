#include "host/bridges/dialog.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/application.hpp"

// GtkMessageDialog and GtkFileChooserNative are the dialogs of the GTK this program builds on;
// newer GTK releases mark them deprecated in favour of classes the older one lacks.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tavelorn::host {
namespace {

std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// An optional text argument: absent and null are nothing; anything but a text is an error.
bool optional_text(const Json& object, const char* key, std::string_view command,
                   std::optional<std::string>& out, std::string& error) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) {
    error = invalid(key, command, "expected a string");
    return false;
  }
  out = found->get<std::string>();
  return true;
}

bool optional_flag(const Json& object, const char* key, std::string_view command, bool& out,
                   std::string& error) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_boolean()) {
    error = invalid(key, command, "expected a boolean");
    return false;
  }
  out = found->get<bool>();
  return true;
}

// A label the page chose, shown as written (an underscore is not a mnemonic).
std::string literal_label(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// ---- message ----------------------------------------------------------------------------------

struct MessageRequest {
  std::string message;
  std::optional<std::string> title;
  GtkMessageType type = GTK_MESSAGE_INFO;
  bool kind_given = false;
  enum class Buttons { ok, ok_cancel, yes_no } buttons = Buttons::ok;
  std::optional<std::string> ok_label, cancel_label;
};

std::optional<MessageRequest> read_message(const Arguments& args, std::string& error) {
  const Json* json = std::get_if<Json>(&args);
  if (!json || !json->is_object()) {
    error = invalid("message", "message", "command message missing required key message");
    return std::nullopt;
  }
  MessageRequest request;
  const auto message = json->find("message");
  if (message == json->end()) {
    error = invalid("message", "message", "command message missing required key message");
    return std::nullopt;
  }
  if (!message->is_string()) {
    error = invalid("message", "message", "expected a string");
    return std::nullopt;
  }
  request.message = message->get<std::string>();
  if (!optional_text(*json, "title", "message", request.title, error) ||
      !optional_text(*json, "okLabel", "message", request.ok_label, error) ||
      !optional_text(*json, "cancelLabel", "message", request.cancel_label, error))
    return std::nullopt;

  std::optional<std::string> kind;
  if (!optional_text(*json, "kind", "message", kind, error)) return std::nullopt;
  if (kind) {
    request.kind_given = true;
    if (*kind == "info") {
      request.type = GTK_MESSAGE_INFO;
    } else if (*kind == "warning") {
      request.type = GTK_MESSAGE_WARNING;
    } else if (*kind == "error") {
      request.type = GTK_MESSAGE_ERROR;
    } else {
      error = invalid("kind", "message", "expected \"info\", \"warning\" or \"error\"");
      return std::nullopt;
    }
  }
  std::optional<std::string> buttons;
  if (!optional_text(*json, "buttons", "message", buttons, error)) return std::nullopt;
  if (buttons) {
    if (*buttons == "Ok") {
      request.buttons = MessageRequest::Buttons::ok;
    } else if (*buttons == "OkCancel") {
      request.buttons = MessageRequest::Buttons::ok_cancel;
    } else if (*buttons == "YesNo") {
      request.buttons = MessageRequest::Buttons::yes_no;
    } else {
      error = invalid("buttons", "message", "expected \"Ok\", \"OkCancel\" or \"YesNo\"");
      return std::nullopt;
    }
  }
  return request;
}

// What a dialog on screen still owes its caller: one answer.
struct PendingAnswer {
  Reply reply;
  Json on_dismiss;  // the answer when the dialog goes away without a choice
};

void show_message(GtkWindow* parent, const std::string& product_name, const MessageRequest& request,
                  Reply reply) {
  const bool question = request.buttons != MessageRequest::Buttons::ok;
  const GtkMessageType type = question && !request.kind_given ? GTK_MESSAGE_QUESTION : request.type;
  const std::string& primary = request.title ? *request.title : request.message;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                             GTK_BUTTONS_NONE, "%s", primary.c_str());
  if (request.title)
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title ? request.title->c_str() : product_name.c_str());

  const auto label = [](const std::optional<std::string>& given, const char* fallback) {
    return given ? literal_label(*given) : std::string(fallback);
  };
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
  g_object_set_data_full(G_OBJECT(dialog), "tavelorn-answer", pending, [](gpointer data) {
    auto* pending = static_cast<PendingAnswer*>(data);
    pending->reply.resolve(pending->on_dismiss);
    delete pending;
  });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     auto* pending = static_cast<PendingAnswer*>(data);
                     const bool affirmative = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES ||
                                              response == GTK_RESPONSE_ACCEPT;
                     pending->reply.resolve(pending->on_dismiss.get<bool>() || affirmative);
                     gtk_window_destroy(GTK_WINDOW(dialog));
                   }),
                   pending);
  gtk_window_present(GTK_WINDOW(dialog));
}

// ---- open -------------------------------------------------------------------------------------

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenRequest {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<Filter> filters;
};

std::optional<OpenRequest> read_open(const Arguments& args, std::string& error) {
  static const Json kNone = Json::object();
  const Json* json = std::get_if<Json>(&args);
  const Json* options = &kNone;
  if (json && json->is_object()) {
    if (const auto found = json->find("options"); found != json->end() && !found->is_null()) {
      if (!found->is_object()) {
        error = invalid("options", "open", "expected an object");
        return std::nullopt;
      }
      options = &*found;
    }
  }
  OpenRequest request;
  if (!optional_flag(*options, "directory", "open", request.directory, error) ||
      !optional_flag(*options, "multiple", "open", request.multiple, error) ||
      !optional_text(*options, "title", "open", request.title, error) ||
      !optional_text(*options, "defaultPath", "open", request.default_path, error))
    return std::nullopt;
  if (const auto found = options->find("filters"); found != options->end() && !found->is_null()) {
    const std::string shape = "expected a list of {name, extensions}";
    if (!found->is_array()) {
      error = invalid("filters", "open", shape);
      return std::nullopt;
    }
    for (const Json& item : *found) {
      if (!item.is_object() || !item.contains("name") || !item["name"].is_string() ||
          !item.contains("extensions") || !item["extensions"].is_array()) {
        error = invalid("filters", "open", shape);
        return std::nullopt;
      }
      Filter filter{item["name"].get<std::string>(), {}};
      for (const Json& extension : item["extensions"]) {
        if (!extension.is_string()) {
          error = invalid("filters", "open", shape);
          return std::nullopt;
        }
        filter.extensions.push_back(extension.get<std::string>());
      }
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

struct PendingChoice {
  Reply reply;
  bool multiple = false;
};

Json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  GListModel* files = gtk_file_chooser_get_files(chooser);
  Json paths = Json::array();
  for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
    auto* file = G_FILE(g_list_model_get_item(files, i));
    if (char* path = g_file_get_path(file)) {  // only files of this computer have a path
      paths.push_back(path);
      g_free(path);
    }
    g_object_unref(file);
  }
  g_object_unref(files);
  if (paths.empty()) return nullptr;
  return multiple ? paths : paths[0];
}

void show_open(GtkWindow* parent, const OpenRequest& request, Reply reply) {
  const GtkFileChooserAction action =
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title =
      request.title ? request.title->c_str() : (request.directory ? "Open Folder" : "Open File");
  // A dialog of our own rather than a native one: its lifetime is plainly ours, and it is destroyed
  // only after its response has been answered.
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                  request.directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (request.default_path && !request.default_path->empty()) {
    GFile* place = g_file_new_for_path(request.default_path->c_str());
    if (g_file_query_file_type(place, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
      gtk_file_chooser_set_current_folder(chooser, place, nullptr);
    } else {
      gtk_file_chooser_set_file(chooser, place, nullptr);
    }
    g_object_unref(place);
  }
  for (const Filter& given : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, given.name.c_str());
    for (const std::string& extension : given.extensions) {
      if (extension == "*") {
        gtk_file_filter_add_pattern(filter, "*");
      } else {
        gtk_file_filter_add_suffix(filter, extension.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
    g_object_unref(filter);
  }

  auto* pending = new PendingChoice{std::move(reply), request.multiple};
  g_object_set_data_full(G_OBJECT(chooser), "tavelorn-answer", pending, [](gpointer data) {
    auto* pending = static_cast<PendingChoice*>(data);
    pending->reply.resolve(nullptr);
    delete pending;
  });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     auto* pending = static_cast<PendingChoice*>(data);
                     pending->reply.resolve(response == GTK_RESPONSE_ACCEPT
                                                ? chosen_paths(GTK_FILE_CHOOSER(dialog), pending->multiple)
                                                : Json(nullptr));
                     gtk_window_destroy(GTK_WINDOW(dialog));
                   }),
                   pending);
  gtk_window_present(GTK_WINDOW(dialog));
}

// Dialogs are GTK's: run on its thread, over the window.
void on_gtk_thread(std::function<void()> work) {
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
  } else {
    on_main_loop(std::move(work));
  }
}

}  // namespace

void add_dialog_bridge(Application& app) {
  app.router().add_command("plugin:dialog|message", [&app](Invocation call) {
    std::string error;
    auto request = read_message(call.args, error);
    if (!request) return call.reply.reject(std::move(error));
    on_gtk_thread([&app, request = std::move(*request), reply = call.reply] {
      GtkWindow* window = app.main_window();
      if (!window) return reply.reject(std::string(kNoDialogWindowText));
      show_message(window, app.context().config.product_name, request, reply);
    });
  });
  app.router().add_command("plugin:dialog|open", [&app](Invocation call) {
    std::string error;
    auto request = read_open(call.args, error);
    if (!request) return call.reply.reject(std::move(error));
    on_gtk_thread([&app, request = std::move(*request), reply = call.reply] {
      GtkWindow* window = app.main_window();
      if (!window) return reply.reject(std::string(kNoDialogWindowText));
      show_open(window, request, reply);
    });
  });
}

}  // namespace tavelorn::host

G_GNUC_END_IGNORE_DEPRECATIONS
