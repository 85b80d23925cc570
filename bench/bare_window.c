/* The anchor of the start-up and memory benchmark: a bare GTK 4 + WebKitGTK 6.0 window showing a
 * one-line page. It is shown at once, before its page has loaded, and takes the screen as the program's
 * window does on a first start (maximised). It draws the way the program draws: with the CPU when
 * TAVELORN_RENDERING is "cpu", or when it is unset (or anything but "gpu") and the display's GL is a
 * software renderer; with the web engine's own choice otherwise.
 *
 *   bare_window            (title "bare window")
 */
#include <webkit/webkit.h>

#include "drawing.h"

static void on_activate(GtkApplication* app, gpointer data) {
  (void)data;
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 683);
  GtkWidget* view = webkit_web_view_new();
  if (draws_with_cpu(gtk_widget_get_display(window))) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>Hello from a bare window.</p>", NULL);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
  GtkApplication* app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
