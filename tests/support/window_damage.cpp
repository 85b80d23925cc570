// window_damage WINDOW-ID SECONDS: prints how many times the X window was drawn on over the next SECONDS
// (its damage reports), for window tests that check whether a window holds still: cheaper and quicker
// than comparing pictures, which on a busy machine take longer to read than a blinking cursor's phase.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: window_damage WINDOW-ID SECONDS\n");
    return 2;
  }
  const Window window = strtoul(argv[1], NULL, 0);
  Display* display = XOpenDisplay(NULL);
  int base = 0, error = 0;
  if (!display || !XDamageQueryExtension(display, &base, &error)) {
    fprintf(stderr, "window_damage: no display with the damage extension\n");
    return 1;
  }
  const Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  XSync(display, False);
  /* A new damage object first reports the whole window: that report is no drawing. */
  while (XPending(display)) {
    XEvent event;
    XNextEvent(display, &event);
  }
  XDamageSubtract(display, damage, None, None);
  const double end = now_ms() + atof(argv[2]) * 1000;
  int drawn = 0;
  for (double left; (left = end - now_ms()) > 0;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == base + XDamageNotify) {
        ++drawn;
        XDamageSubtract(display, damage, None, None);
      }
    }
    struct pollfd wait = {ConnectionNumber(display), POLLIN, 0};
    poll(&wait, 1, left < 20 ? (int)left + 1 : 20);
  }
  printf("%d\n", drawn);
  XCloseDisplay(display);
  return 0;
}
