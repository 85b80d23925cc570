/* How the benchmarks' bare windows choose to draw: the way the program does, with the CPU when
 * TAVELORN_RENDERING is "cpu", or when it is unset (or anything but "gpu") and the display's GL is a
 * software renderer; with the web engine's own choice otherwise. */
#pragma once

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>

/* Whether the display's GL draws in software (or the display has no GL at all: then a GL renderer is
 * not used either way). */
static gboolean software_gl(GdkDisplay* display) {
  GError* error = NULL;
  GdkGLContext* context = gdk_display_create_gl_context(display, &error);
  gboolean software = FALSE;
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    const char* renderer = (const char*)glGetString(GL_RENDERER);
    if (renderer) {
      char* lower = g_ascii_strdown(renderer, -1);
      software = strstr(lower, "llvmpipe") || strstr(lower, "softpipe") || strstr(lower, "swrast") ||
                 strstr(lower, "software rasterizer");
      g_free(lower);
    }
    gdk_gl_context_clear_current();
  }
  g_clear_error(&error);
  g_clear_object(&context);
  return software;
}

static gboolean draws_with_cpu(GdkDisplay* display) {
  const char* asked = getenv("TAVELORN_RENDERING");
  if (asked && strcmp(asked, "cpu") == 0) return TRUE;
  if (asked && strcmp(asked, "gpu") == 0) return FALSE;
  return software_gl(display);
}
