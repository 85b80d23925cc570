/* Types a line into a window at a steady pace (xdotool, one key a call) and times, from its last key,
 *   - the screen: the first picture of an area of the window (the editor's text) that shows the whole line.
 *     The area's ink (pixels darker than the page's light backgrounds, the purple text cursor apart) is
 *     counted in each picture, read every few milliseconds through shared memory; the line is whole on the
 *     screen at the first picture whose ink is that of the area once it has held still for a while after
 *     the last key (each key's character adds ink; nothing else in the area changes meanwhile);
 *   - the disk: the first moment FILE holds TEXT (read every few milliseconds).
 * The window must have the keyboard, with the text cursor where the text should go, in the light theme.
 *
 *   typed_line_probe WINDOW-ID FILE KEYS-PER-SECOND X Y WIDTH HEIGHT TEXT
 *
 * prints one line: "keys=N screen_ms=S disk_ms=D" (-1 for what did not come within a minute).
 */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "window_picture.h"

extern char** environ;

/* The area has held still this long after the last key: what it shows then is the whole line. */
static const double kStillMs = 2000;
static const double kGiveUpMs = 60000;
static const double kPictureMs = 4, kFileMs = 4;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int shift_of(unsigned long mask) {
  return mask ? __builtin_ctzl(mask) : 0;
}

/* The ink of the area now, or -1 when the window cannot be read. */
static long area_ink(Display* display, Window window, int x, int y, int width, int height) {
  XImage* image = window_area_picture(display, window, x, y, width, height);
  if (!image) return -1;
  const int direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  const int red = shift_of(image->red_mask), green = shift_of(image->green_mask),
            blue = shift_of(image->blue_mask);
  long ink = 0;
  for (int row = 0; row < image->height; row++) {
    const unsigned int* line = (const unsigned int*)(image->data + (long)row * image->bytes_per_line);
    for (int column = 0; column < image->width; column++) {
      const unsigned long pixel = direct ? line[column] : XGetPixel(image, column, row);
      const long r = (long)((pixel & image->red_mask) >> red),
                 g = (long)((pixel & image->green_mask) >> green),
                 b = (long)((pixel & image->blue_mask) >> blue);
      ink += r + g + b < 600 && b < r + 80;
    }
  }
  return ink;
}

/* Whether the file holds the text now. */
static int file_holds(const char* path, const char* text) {
  FILE* file = fopen(path, "rb");
  if (!file) return 0;
  static char contents[1 << 20];
  const size_t length = fread(contents, 1, sizeof contents - 1, file);
  fclose(file);
  contents[length] = '\0';
  return strstr(contents, text) != NULL;
}

/* A key as the keyboard gives it, to whichever window has the keyboard. */
static void type_key(char c) {
  char keys[2] = {c, '\0'};
  char* argv[] = {"xdotool", "type", "--delay", "0", keys, NULL};
  pid_t child;
  if (posix_spawnp(&child, "xdotool", NULL, NULL, argv, environ) == 0) waitpid(child, NULL, 0);
}

static int ignore_error(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

enum { kMaxSamples = 1 << 16 };
static double sample_times[kMaxSamples];
static long sample_ink[kMaxSamples];

int main(int argc, char** argv) {
  if (argc != 9) {
    fprintf(stderr, "usage: typed_line_probe WINDOW-ID FILE KEYS-PER-SECOND X Y WIDTH HEIGHT TEXT\n");
    return 2;
  }
  const Window window = (Window)strtoul(argv[1], NULL, 0);
  const char* path = argv[2];
  const double interval = 1000.0 / atof(argv[3]);
  const int x = atoi(argv[4]), y = atoi(argv[5]), width = atoi(argv[6]), height = atoi(argv[7]);
  const char* text = argv[8];
  const int keys = (int)strlen(text);
  Display* display = XOpenDisplay(NULL);
  if (!display) return fprintf(stderr, "typed_line_probe: no display\n"), 1;
  XSetErrorHandler(ignore_error);

  int samples = 0, key = 0;
  double first = now_ms(), last_key = -1, on_disk = -1, next_picture = 0, next_file = 0, changed = first;
  for (;;) {
    const double now = now_ms();
    if (key < keys && now >= first + key * interval) {
      type_key(text[key]);
      if (++key == keys) last_key = now_ms();
      continue;
    }
    if (now >= next_picture) {
      next_picture = now + kPictureMs;
      const long ink = area_ink(display, window, x, y, width, height);
      if (ink < 0) return fprintf(stderr, "typed_line_probe: cannot read the window\n"), 1;
      if (samples > 0 && ink != sample_ink[samples - 1]) changed = now;
      if (samples < kMaxSamples) {
        sample_times[samples] = now;
        sample_ink[samples++] = ink;
      }
    }
    if (last_key >= 0 && on_disk < 0 && now >= next_file) {
      next_file = now + kFileMs;
      if (file_holds(path, text)) on_disk = now;
    }
    if (last_key >= 0) {
      const int still = now - changed >= kStillMs && now - last_key >= kStillMs;
      if ((still && on_disk >= 0) || now - last_key > kGiveUpMs) break;
    }
    usleep(1000);
  }
  /* The line is whole on the screen at the first picture after the last key with the ink it settled on. */
  double screen = -1;
  if (now_ms() - changed >= kStillMs) {
    const long settled = sample_ink[samples - 1];
    for (int i = 0; i < samples; i++) {
      if (sample_times[i] >= last_key && sample_ink[i] == settled) {
        screen = sample_times[i] - last_key;
        break;
      }
    }
  }
  printf("keys=%d screen_ms=%.0f disk_ms=%.0f\n", keys, screen, on_disk >= 0 ? on_disk - last_key : -1);
  drop_window_picture(display);
  XCloseDisplay(display);
  return 0;
}
