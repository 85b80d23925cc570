/* The anchor of the desktop typing benchmark: a bare GTK 4 + WebKitGTK 6.0 window of the program's size
 * showing one page (the interface's code editor alone, served by the benchmark), drawn the way the
 * program draws: with the CPU where the display's only OpenGL is a software one, or as
 * TAVELORN_RENDERING says ("cpu" or "gpu"), as the program decides; drawn with the CPU, its page's root
 * is marked data-drawing="cpu" as the program marks its own.
 *
 *   editor_window URL [TITLE="editor window"]
 */
#include <webkit/webkit.h>

#include "drawing.h"

static const char* page_url;
static const char* window_title = "editor window";

static void on_activate(GtkApplication* app, gpointer data) {
  (void)data;
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), window_title);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 683); /* the program's first window size */
  GtkWidget* view = webkit_web_view_new();
  if (draws_with_cpu(gtk_widget_get_display(window))) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    /* The same mark as the program's, so that the editor takes the same options. */
    WebKitUserScript* mark = webkit_user_script_new("document.documentElement.dataset.drawing = 'cpu';",
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)),
                                           mark);
    webkit_user_script_unref(mark);
  }
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_url);
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: editor_window URL [TITLE]\n");
    return 2;
  }
  page_url = argv[1];
  if (argc > 2) window_title = argv[2];
  GtkApplication* app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  char* no_args[] = {argv[0], NULL};
  const int status = g_application_run(G_APPLICATION(app), 1, no_args);
  g_object_unref(app);
  return status;
}
