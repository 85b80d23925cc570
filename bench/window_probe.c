/* Starts a desktop program and measures, on the X display:
 *   - the milliseconds from its start until a viewable window with the given title exists, polled
 *     every 5 ms;
 *   - after that, once `settle` seconds have passed, the memory of the program and every process
 *     it started (the sum of their PSS from /proc/<pid>/smaps_rollup).
 * Then it asks the window to close (WM_DELETE_WINDOW) and waits for the program to end.
 *
 *   window_probe TITLE SETTLE_SECONDS COMMAND [ARG...]     prints "<shown ms> <pss kB>"
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "window_picture.h"

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int title_is(Display* display, Window window, const char* title) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* value = NULL;
  int same = 0;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &value) == Success &&
      value) {
    same = strcmp((const char*)value, title) == 0;
    XFree(value);
    if (same) return 1;
  }
  char* name = NULL;
  if (XFetchName(display, window, &name) && name) {
    same = strcmp(name, title) == 0;
    XFree(name);
  }
  return same;
}

/* A viewable window with the title, searched below `window` (window managers put clients in frames). */
static Window find_shown(Display* display, Window window, const char* title, int depth) {
  XWindowAttributes attributes;
  if (depth > 0 && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
      title_is(display, window, title))
    return window;
  if (depth > 3) return 0;
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; i++)
      found = find_shown(display, children[i], title, depth + 1);
    if (children) XFree(children);
  }
  return found;
}

static long pss_kb(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
  FILE* file = fopen(path, "r");
  if (!file) return 0;
  char line[256];
  long kb = 0;
  while (fgets(line, sizeof line, file)) {
    if (strncmp(line, "Pss:", 4) == 0) kb = strtol(line + 4, NULL, 10);
  }
  fclose(file);
  return kb;
}

static pid_t parent_of(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* file = fopen(path, "r");
  if (!file) return 0;
  char text[1024];
  size_t got = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[got] = 0;
  char* close = strrchr(text, ')');
  int parent = 0;
  if (!close || sscanf(close + 1, " %*c %d", &parent) != 1) return 0;
  return parent;
}

/* Whether `pid` is `root` or descends from it. */
static int descends(pid_t pid, pid_t root) {
  for (int i = 0; i < 64 && pid > 1; i++) {
    if (pid == root) return 1;
    pid = parent_of(pid);
  }
  return pid == root;
}

static long tree_pss_kb(pid_t root) {
  long total = 0;
  DIR* proc = opendir("/proc");
  struct dirent* entry;
  while (proc && (entry = readdir(proc))) {
    char* end;
    long pid = strtol(entry->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    if (descends((pid_t)pid, root)) total += pss_kb((pid_t)pid);
  }
  if (proc) closedir(proc);
  return total;
}

/* A reduced picture of the window (every 4th pixel of every 4th row), or NULL when it cannot be read. */
typedef struct {
  int width, height;
  unsigned long* pixels;
} Picture;

static int read_picture(Display* display, Window window, Picture* picture) {
  XImage* image = window_picture(display, window);
  if (!image) return 0;
  picture->width = image->width / 4;
  picture->height = image->height / 4;
  picture->pixels = malloc(sizeof(unsigned long) * (size_t)(picture->width * picture->height));
  for (int y = 0; y < picture->height; y++)
    for (int x = 0; x < picture->width; x++)
      picture->pixels[y * picture->width + x] = XGetPixel(image, x * 4, y * 4);
  return 1;
}

/* Whether two pictures differ in at most 0.5% of their pixels (pictures of other sizes always differ). */
static int matches(const Picture* a, const Picture* b) {
  if (a->width != b->width || a->height != b->height) return 0;
  long differing = 0, total = (long)a->width * a->height;
  for (long i = 0; i < total; i++) differing += a->pixels[i] != b->pixels[i];
  return differing * 200 <= total;
}

/* Follows the window's pictures until they hold still for `settle` seconds (at most 60 s after the
 * start); returns the time of the first picture that matches the last one, in ms from `start`. */
static double painted_ms(Display* display, Window window, double start, double settle) {
  enum { kMost = 4096 };
  static Picture pictures[kMost];
  static double times[kMost];
  int count = 0;
  double still_since = now_ms();
  while (count < kMost && now_ms() - start < 60000) {
    Picture picture;
    const double taken = now_ms();
    if (!read_picture(display, window, &picture)) break;
    if (count > 0 && !matches(&picture, &pictures[count - 1])) still_since = taken;
    pictures[count] = picture;
    times[count++] = taken - start;
    if (taken - still_since >= settle * 1000) break;
    usleep(20000);
  }
  double first = -1;
  for (int i = count - 1; i >= 0 && matches(&pictures[i], &pictures[count - 1]); i--) first = times[i];
  for (int i = 0; i < count; i++) free(pictures[i].pixels);
  return first;
}

/* Windows come and go while the tree is searched: an error about one that went is no failure. */
static int ignore_error(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s TITLE SETTLE_SECONDS COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  const char* title = argv[1];
  const double settle = atof(argv[2]);
  Display* display = XOpenDisplay(NULL);
  if (!display) return fprintf(stderr, "no display\n"), 1;
  XSetErrorHandler(ignore_error);

  const double start = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    /* The program goes with the probe, and its output never holds the probe's (the figures). */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(2, 1);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  Window shown = 0;
  double shown_ms = -1;
  while (now_ms() - start < 60000) {
    shown = find_shown(display, DefaultRootWindow(display), title, 0);
    if (shown) {
      shown_ms = now_ms() - start;
      break;
    }
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return fprintf(stderr, "the program ended first\n"), 1;
    usleep(5000);
  }
  if (!shown) {
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    return fprintf(stderr, "no window titled %s\n", title), 1;
  }
  const double painted = painted_ms(display, shown, start, settle);
  const long memory = tree_pss_kb(pid);

  XEvent close = {0};
  close.xclient.type = ClientMessage;
  close.xclient.window = shown;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, shown, False, NoEventMask, &close);
  XFlush(display);
  for (int i = 0; i < 1000; i++) {
    if (waitpid(pid, NULL, WNOHANG) == pid) {
      pid = 0;
      break;
    }
    usleep(10000);
  }
  if (pid) {
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
  }
  drop_window_picture(display);
  XCloseDisplay(display);
  printf("%.1f %ld %.1f\n", shown_ms, memory, painted);
  return 0;
}
