/* Types a text into a window at a steady pace (xdotool, one key a call) and measures what the keys cost:
 *   - the CPU time of a process and of each process it started (utime + stime from /proc/<pid>/stat),
 *     over the typing and the drawing after it, less what the same processes used over as long a spell
 *     of sitting idle just before;
 *   - from each key to the window's next drawing (an X damage report on the window), and from the last
 *     key to the end of the drawing it set off (the last report before a quiet spell of 400 ms);
 *   - given the editor's box in the window, from the last key until the whole line is on screen: the
 *     first drawing after the last key from which the box shows what it shows at the end of the watch
 *     (either phase of a blinking cursor: the box's pictures of the watch's last 1.2 s).
 * The window must have the keyboard, with the text cursor where the text should go.
 *
 *   typing_probe WINDOW-ID PID KEYS-PER-SECOND TEXT [LEFT,TOP,WIDTH,HEIGHT]
 *   typing_probe --quiet PID      waits (up to a minute) until PID and its descendants use under a
 *                                 tenth of a core over a second
 *
 * prints one line: "keys=N program_ms=P web_ms=W other_ms=O paint_median_ms=M paint_p95_ms=Q settle_ms=S
 * drawings=D idle_drawings=I[ on_screen_ms=L]" where web_ms is the CPU of the processes named
 * WebKitWebProcess among PID's descendants and other_ms that of every other descendant; D and I count
 * the window's drawings (damage reports) over the typing and the watch after it, and over the idle
 * spell as long; L is given with a box.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <poll.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "window_picture.h"

extern char** environ;

enum { kMaxEvents = 100000, kMaxKeys = 4096 };
static const double kQuietMs = 400;     /* drawing has ended once the window stays undamaged this long */
static const double kTrailingMs = 3000; /* how long after the last key the probe keeps watching */

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* CPU ticks of one process, and its parent and name; 0 when it is gone. */
static long long process_ticks(int pid, int* parent, char* name, size_t name_size) {
  char path[64], line[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* file = fopen(path, "r");
  if (!file) return 0;
  const size_t length = fread(line, 1, sizeof line - 1, file);
  fclose(file);
  line[length] = '\0';
  char* open = strchr(line, '(');
  char* close = strrchr(line, ')');
  if (!open || !close) return 0;
  const size_t name_length =
      (size_t)(close - open - 1) < name_size - 1 ? (size_t)(close - open - 1) : name_size - 1;
  memcpy(name, open + 1, name_length);
  name[name_length] = '\0';
  /* After ") ": state, ppid, then fields 5..13, then utime (14) and stime (15). */
  char state;
  unsigned long long utime = 0, stime = 0;
  if (sscanf(close + 2, "%c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, parent, &utime,
             &stime) != 4)
    return 0;
  return (long long)(utime + stime);
}

struct Usage {
  long long program, web, other;
};

/* Whether `pid` descends from `root` (parents looked up in /proc). */
static int descends_from(int pid, int root) {
  for (int depth = 0; depth < 32 && pid > 1; depth++) {
    int parent = 0;
    char name[64];
    if (!process_ticks(pid, &parent, name, sizeof name) && parent == 0) return 0;
    if (parent == root) return 1;
    pid = parent;
  }
  return 0;
}

static struct Usage usage_of(int root) {
  struct Usage usage = {0, 0, 0};
  int parent = 0;
  char name[64];
  usage.program = process_ticks(root, &parent, name, sizeof name);
  DIR* proc = opendir("/proc");
  if (!proc) return usage;
  for (struct dirent* entry; (entry = readdir(proc));) {
    const int pid = atoi(entry->d_name);
    if (pid <= 1 || pid == root || !descends_from(pid, root)) continue;
    const long long ticks = process_ticks(pid, &parent, name, sizeof name);
    if (strncmp(name, "WebKitWebProces", 15) == 0)
      usage.web += ticks;
    else
      usage.other += ticks;
  }
  closedir(proc);
  return usage;
}

static double damage_times[kMaxEvents];
static int damage_count;

/* With an editor's box: the box's picture (a hash of its pixels) at each drawing after the last key. */
static struct {
  Window window;
  int left, top, width, height;
  int watching;
} box;
static uint64_t box_hashes[kMaxEvents];

static uint64_t box_hash(Display* display) {
  XImage* image = window_picture(display, box.window);
  if (!image) return 0;
  uint64_t hash = 1469598103934665603ull; /* FNV-1a over the box's pixels */
  for (int y = box.top; y < box.top + box.height && y < image->height; y++)
    for (int x = box.left; x < box.left + box.width && x < image->width; x++) {
      hash ^= (uint64_t)XGetPixel(image, x, y);
      hash *= 1099511628211ull;
    }
  return hash;
}

/* Reads the damage reports that have come in, until `until_ms`. */
static void collect_damage(Display* display, int damage_base, double until_ms) {
  const int fd = ConnectionNumber(display);
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == damage_base + XDamageNotify && damage_count < kMaxEvents) {
        damage_times[damage_count] = now_ms();
        XDamageSubtract(display, ((XDamageNotifyEvent*)&event)->damage, None, None);
        if (box.watching) box_hashes[damage_count] = box_hash(display);
        damage_count++;
      }
    }
    const double left = until_ms - now_ms();
    if (left <= 0) return;
    struct pollfd wait = {fd, POLLIN, 0};
    poll(&wait, 1, left < 5 ? 1 : (int)(left < 20 ? left : 20));
  }
}

/* A key as the keyboard gives it, to whichever window has the keyboard. */
static void type_key(char c) {
  char keys[2] = {c, '\0'};
  char* argv[] = {"xdotool", "type", "--delay", "0", keys, NULL};
  char* enter[] = {"xdotool", "key", "Return", NULL};
  pid_t child;
  if (posix_spawnp(&child, "xdotool", NULL, NULL, c == '\n' ? enter : argv, environ) == 0)
    waitpid(child, NULL, 0);
}

/* A window that goes away or is redrawn while its picture is read fails that one reading, not the probe. */
static int ignore_x_error(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static long long total(struct Usage usage) {
  return usage.program + usage.web + usage.other;
}

static int wait_quiet(int pid) {
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  long long before = total(usage_of(pid));
  for (int second = 0; second < 60; second++) {
    sleep(1);
    const long long after = total(usage_of(pid));
    if ((after - before) * 10 < ticks_per_second) return 0;
    before = after;
  }
  fprintf(stderr, "typing_probe: %d stayed busy for a minute\n", pid);
  return 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--quiet") == 0) return wait_quiet(atoi(argv[2]));
  if (argc != 5 && argc != 6) {
    fprintf(stderr,
            "usage: typing_probe WINDOW-ID PID KEYS-PER-SECOND TEXT [LEFT,TOP,WIDTH,HEIGHT] | --quiet PID\n");
    return 2;
  }
  if (argc == 6 && sscanf(argv[5], "%d,%d,%d,%d", &box.left, &box.top, &box.width, &box.height) != 4) {
    fprintf(stderr, "typing_probe: not a box: %s\n", argv[5]);
    return 2;
  }
  const Window window = (Window)strtoul(argv[1], NULL, 0);
  const int pid = atoi(argv[2]);
  const double interval = 1000.0 / atof(argv[3]);
  const char* text = argv[4];
  const int keys = (int)strlen(text) < kMaxKeys ? (int)strlen(text) : kMaxKeys;
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "typing_probe: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_error);
  int damage_base, damage_error;
  if (!XDamageQueryExtension(display, &damage_base, &damage_error)) {
    fprintf(stderr, "typing_probe: the display has no damage extension\n");
    return 1;
  }
  XDamageCreate(display, window, XDamageReportNonEmpty);
  box.window = window;
  XSync(display, False);
  const long ticks_per_second = sysconf(_SC_CLK_TCK);

  /* The idle spell, as long as the typing and the trailing watch together. */
  const double watch = keys * interval + kTrailingMs;
  const struct Usage idle_start = usage_of(pid);
  collect_damage(display, damage_base, now_ms() + watch);
  const struct Usage idle_end = usage_of(pid);
  const int idle_drawings = damage_count;
  damage_count = 0;

  static double key_times[kMaxKeys];
  const struct Usage start = usage_of(pid);
  const double first = now_ms();
  for (int i = 0; i < keys; i++) {
    collect_damage(display, damage_base, first + i * interval);
    key_times[i] = now_ms();
    type_key(text[i]);
  }
  const double last = key_times[keys - 1];
  const int after_last = damage_count;
  box.watching = argc == 6;
  collect_damage(display, damage_base, last + kTrailingMs);
  box.watching = 0;
  /* The line is on screen from the first drawing whose box matches one of the box's last pictures. */
  double on_screen = -1;
  if (argc == 6) {
    uint64_t final_hashes[64];
    int finals = 0;
    for (int d = damage_count - 1; d >= after_last && finals < 64; d--)
      if (damage_times[d] >= last + kTrailingMs - 1200) final_hashes[finals++] = box_hashes[d];
    if (finals == 0) final_hashes[finals++] = box_hash(display);
    for (int d = after_last; d < damage_count && on_screen < 0; d++)
      for (int f = 0; f < finals; f++)
        if (box_hashes[d] == final_hashes[f]) {
          on_screen = damage_times[d] - last;
          break;
        }
    /* No drawing after the last key: it was on screen already. */
    if (on_screen < 0 && after_last == damage_count) on_screen = 0;
  }
  const struct Usage end = usage_of(pid);

  /* Key to the next drawing. */
  static double delays[kMaxKeys];
  int measured = 0;
  for (int i = 0, d = 0; i < keys; i++) {
    while (d < damage_count && damage_times[d] < key_times[i]) d++;
    if (d < damage_count) delays[measured++] = damage_times[d] - key_times[i];
  }
  qsort(delays, (size_t)measured, sizeof delays[0], compare);
  /* The drawing the keys set off ends at the first quiet spell after the last key. */
  double settle = 0;
  for (int d = 0; d < damage_count; d++) {
    if (damage_times[d] < last) continue;
    settle = damage_times[d] - last;
    if (d + 1 == damage_count || damage_times[d + 1] - damage_times[d] >= kQuietMs) break;
  }
  const double ms_per_tick = 1000.0 / (double)ticks_per_second;
  const double spent = (end.program - start.program) - (idle_end.program - idle_start.program);
  const double web = (end.web - start.web) - (idle_end.web - idle_start.web);
  const double other = (end.other - start.other) - (idle_end.other - idle_start.other);
  printf(
      "keys=%d program_ms=%.0f web_ms=%.0f other_ms=%.0f paint_median_ms=%.1f paint_p95_ms=%.1f "
      "settle_ms=%.0f drawings=%d idle_drawings=%d",
      keys, spent * ms_per_tick, web * ms_per_tick, other * ms_per_tick,
      measured ? delays[measured / 2] : -1.0, measured ? delays[(int)(measured * 0.95)] : -1.0, settle,
      damage_count, idle_drawings);
  if (argc == 6) printf(" on_screen_ms=%.0f", on_screen);
  printf("\n");
  drop_window_picture(display);
  XCloseDisplay(display);
  return 0;
}
