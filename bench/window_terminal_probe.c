/* Times program output that waits at a gate: a named pipe the printing program opens for reading and
 * reads to its end before it prints (so neither its start nor the keys that started it are timed).
 * The probe waits until the program is at the gate, pauses half a second, then opens the gate (closes
 * its end of the pipe) and measures from that moment:
 *
 *   window_terminal_probe GATE window WINDOW_ID
 *       until the X window shows the band the program prints last: rows of at least 240 pixels of
 *       magenta (the printed lines' background, 255,0,255), at least 32 such pixel rows, looked for
 *       each time the window's picture changes (as the X server reports it), and every 50 ms at the
 *       least; the picture is read through shared memory where the display offers it. Before
 *       the gate opens it waits until the window shows no band (the one of a previous run cleared
 *       away). Prints "<ms>".
 *   window_terminal_probe GATE run COMMAND [ARG...]
 *       until COMMAND (started by the probe, its output passed through) has ended. Prints "<ms>" on a
 *       line of its own after the command's output.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "window_picture.h"

enum { kBandWidth = 240, kBandRows = 32 };

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The gate's write end once the program has opened its read end, or -1 after `seconds`. */
static int at_gate(const char* gate, double seconds) {
  const double until = now_ms() + seconds * 1000;
  while (now_ms() < until) {
    const int fd = open(gate, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENXIO) return perror(gate), -1;
    usleep(5000);
  }
  fprintf(stderr, "nothing came to the gate %s\n", gate);
  return -1;
}

static int shift_of(unsigned long mask) {
  return mask ? __builtin_ctzl(mask) : 0;
}

/* The pixel rows of the window that hold a run of kBandWidth magenta pixels, or -1 when the window
 * cannot be read. */
static int band_rows(Display* display, Window window) {
  XImage* image = window_picture(display, window);
  if (!image) return -1;
  const int direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  const int red = shift_of(image->red_mask), green = shift_of(image->green_mask),
            blue = shift_of(image->blue_mask);
  int rows = 0;
  for (int y = 0; y < image->height; y++) {
    const unsigned int* line = (const unsigned int*)(image->data + (long)y * image->bytes_per_line);
    int run = 0;
    for (int x = 0; x < image->width && run < kBandWidth; x++) {
      const unsigned long pixel = direct ? line[x] : XGetPixel(image, x, y);
      const unsigned long r = (pixel & image->red_mask) >> red, g = (pixel & image->green_mask) >> green,
                          b = (pixel & image->blue_mask) >> blue;
      run = r >= 200 && g <= 80 && b >= 200 ? run + 1 : 0;
    }
    rows += run >= kBandWidth;
  }
  return rows;
}

/* Waits until the window's picture has changed since the last wait, or `ms` have passed. */
static void await_change(Display* display, int damage_events, Damage damage, int ms) {
  const double until = now_ms() + ms;
  for (;;) {
    int changed = 0;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      changed |= damage_events >= 0 && event.type == damage_events + XDamageNotify;
    }
    if (changed) {
      XDamageSubtract(display, damage, None, None);
      return;
    }
    const double left = until - now_ms();
    if (left <= 0) return;
    struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, (int)left + 1);
  }
}

static int ignore_error(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

static int watch_window(const char* gate, const char* id) {
  Display* display = XOpenDisplay(NULL);
  if (!display) return fprintf(stderr, "no display\n"), 1;
  XSetErrorHandler(ignore_error);
  const Window window = (Window)strtoul(id, NULL, 0);
  const int fd = at_gate(gate, 60);
  if (fd < 0) return 1;
  for (double until = now_ms() + 60000;;) {
    const int rows = band_rows(display, window);
    if (rows < 0) return fprintf(stderr, "cannot read the window %s\n", id), 1;
    if (rows == 0) break;
    if (now_ms() > until) return fprintf(stderr, "the window still shows the last band\n"), 1;
    usleep(20000);
  }
  int damage_events = -1, damage_errors = 0;
  Damage damage = 0;
  if (XDamageQueryExtension(display, &damage_events, &damage_errors)) {
    damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  } else {
    damage_events = -1;
  }
  usleep(500000);
  const double start = now_ms();
  close(fd);
  for (;;) {
    const int rows = band_rows(display, window);
    if (rows < 0) return fprintf(stderr, "cannot read the window %s\n", id), 1;
    if (rows >= kBandRows) break;
    if (now_ms() - start > 600000) return fprintf(stderr, "no band on the window after 10 minutes\n"), 1;
    await_change(display, damage_events, damage, 50);
  }
  printf("%.1f\n", now_ms() - start);
  drop_window_picture(display);
  XCloseDisplay(display);
  return 0;
}

static int watch_command(const char* gate, char** command) {
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execvp(command[0], command);
    _exit(127);
  }
  const int fd = at_gate(gate, 60);
  if (fd < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    return 1;
  }
  usleep(500000);
  const double start = now_ms();
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = now_ms() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fprintf(stderr, "%s failed\n", command[0]), 1;
  printf("%.1f\n", ms);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[2], "window") == 0) return watch_window(argv[1], argv[3]);
  if (argc >= 4 && strcmp(argv[2], "run") == 0) return watch_command(argv[1], argv + 3);
  fprintf(stderr, "usage: %s GATE window WINDOW_ID | GATE run COMMAND [ARG...]\n", argv[0]);
  return 2;
}
