// The open dialog: the file chooser shown over the window, answered with the chosen paths.

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "host/application.hpp"
#include "host/bridges/dialog.hpp"
#include "host/bridges/dialog_internal.hpp"

// GtkMessageDialog and GtkFileChooserNative are the dialogs of the GTK this program builds on;
// newer GTK releases mark them deprecated in favour of classes the older one lacks.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tavelorn::host::dialogs {
namespace {

struct Filter {
  std::string name;
  // Suffixes without the dot, such as "png", or "*" for files of every name.
  std::vector<std::string> extensions;
};

// The defaults describe a chooser for one existing file, without filters, so a call that gives no
// options is valid.
struct OpenRequest {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<Filter> filters;
};

// Absent arguments, arguments that are not an object, and missing or null "options" all read as an
// empty object. An "options" of another type is an error.
common::Result<OpenRequest> read_open(const Arguments& args) {
  static const Json kNone = Json::object();
  const Json* json = std::get_if<Json>(&args);
  const Json* options = &kNone;
  if (json && json->is_object()) {
    if (const auto found = json->find("options"); found != json->end() && !found->is_null()) {
      if (!found->is_object()) return common::fail(invalid("options", "open", "expected an object"));
      // Points into `args`, or at the static empty object, instead of copying; the request built
      // below takes copies, so it does not depend on `args` afterwards.
      options = &*found;
    }
  }
  OpenRequest request;
  if (auto read = first_failure({optional_flag(*options, "directory", "open", request.directory),
                                 optional_flag(*options, "multiple", "open", request.multiple),
                                 optional_text(*options, "title", "open", request.title),
                                 optional_text(*options, "defaultPath", "open", request.default_path)});
      !read) {
    return read.failure();
  }
  // One malformed entry fails the whole call instead of being skipped. A valid entry looks like
  // {"name": "Images", "extensions": ["png", "jpg"]}; an empty list is accepted and adds no
  // filter.
  if (const auto found = options->find("filters"); found != options->end() && !found->is_null()) {
    const std::string shape = "expected a list of {name, extensions}";
    if (!found->is_array()) {
      return common::fail(invalid("filters", "open", shape));
    }
    for (const Json& item : *found) {
      // The order matters: each contains() guards the [] after it, as `item` is const and a
      // missing key cannot be added on access.
      if (!item.is_object() || !item.contains("name") || !item["name"].is_string() ||
          !item.contains("extensions") || !item["extensions"].is_array()) {
        return common::fail(invalid("filters", "open", shape));
      }
      Filter filter{item["name"].get<std::string>(), {}};
      for (const Json& extension : item["extensions"]) {
        if (!extension.is_string()) {
          return common::fail(invalid("filters", "open", shape));
        }
        filter.extensions.push_back(extension.get<std::string>());
      }
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

// What the response callback needs once show_open has returned; `multiple` is copied because the
// request is no longer at hand then.
struct PendingChoice {
  Reply reply;
  bool multiple = false;
};

// Gives null, one path or a list. Choosing /a/x.png gives "/a/x.png", or ["/a/x.png"] with
// `multiple`. If no chosen file has a local path the result is null in both modes, not an empty
// list.
Json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  GListModel* files = gtk_file_chooser_get_files(chooser);
  Json paths = Json::array();
  for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
    // The model hands out a new reference for each item, and the list itself is the caller's as
    // well, hence the unref calls here and after the loop.
    auto* file = G_FILE(g_list_model_get_item(files, i));
    if (char* path = g_file_get_path(file)) {  // only files of this computer have a path
      paths.push_back(path);
      g_free(path);
    }
    g_object_unref(file);
  }
  g_object_unref(files);
  // Has to come before paths[0], which needs at least one element.
  if (paths.empty()) return nullptr;
  return multiple ? paths : paths[0];
}

// Presents the chooser and returns at once; the reply is resolved later by the callbacks below.
// Must run on GTK's thread.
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
    // An existing folder is opened itself, whereas a path to a file is handed over as the file to
    // select. A path that does not exist has an unknown type and so takes the second branch too.
    // Links are followed, so a link to a folder counts as a folder.
    if (g_file_query_file_type(place, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
      gtk_file_chooser_set_current_folder(chooser, place, nullptr);
    } else {
      gtk_file_chooser_set_file(chooser, place, nullptr);
    }
    g_object_unref(place);
  }
  // Each entry becomes one choice in the dialog, and a file matches it when any of its extensions
  // does. "*" has to be a pattern: as a suffix it would stand for names ending in a literal ".*".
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
    // The chooser keeps its own reference, so the one from gtk_file_filter_new is dropped.
    g_object_unref(filter);
  }

  auto* pending = new PendingChoice{std::move(reply), request.multiple};
  // Frees `pending` when the dialog object goes away, and answers null for a dialog that was
  // destroyed without a response, for example together with its window. After a response it runs
  // as well, so the earlier answer must stand.
  g_object_set_data_full(G_OBJECT(chooser), "tavelorn-answer", pending, [](gpointer data) {
    auto* pending = static_cast<PendingChoice*>(data);
    pending->reply.resolve(nullptr);
    delete pending;
  });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     auto* pending = static_cast<PendingChoice*>(data);
                     // The chooser is read just for ACCEPT; Cancel, Escape and closing the dialog
                     // give null. This must precede the destroy call, which takes away both the
                     // chooser and `pending`.
                     pending->reply.resolve(response == GTK_RESPONSE_ACCEPT
                                                ? chosen_paths(GTK_FILE_CHOOSER(dialog), pending->multiple)
                                                : Json(nullptr));
                     gtk_window_destroy(GTK_WINDOW(dialog));
                   }),
                   pending);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

// Follows the same path as the message command: check the arguments, move to GTK's thread, find
// the window there, then show the dialog. Each step that fails rejects the call, while a cancelled
// dialog resolves it with null.
void add_open_command(Application& app) {
  app.router().add_command("plugin:dialog|open", [&app](Invocation call) {
    auto request = read_open(call.args);
    if (!request) return call.reply.reject(request.failure());
    on_gtk_thread([&app, request = std::move(request).value(), reply = call.reply] {
      GtkWindow* window = app.main_window();
      if (!window) return reply.reject(std::string(kNoDialogWindowText));
      show_open(window, request, reply);
    });
  });
}

}  // namespace tavelorn::host::dialogs

G_GNUC_END_IGNORE_DEPRECATIONS
