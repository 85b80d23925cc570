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
  usleep((useconds_t)(settle * 1e6));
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
  XCloseDisplay(display);
  printf("%.1f %ld\n", shown_ms, memory);
  return 0;
}
