/* The picture of a window, as the benchmarks' probes read it: through shared memory where the display
 * offers it. Read through the display's socket, a picture of a whole window (4 MB for 1280 by 800)
 * keeps the X server and the probe busy for several milliseconds each time: late on the change the
 * probe looks for, and in the way of the program it measures, which needs the same X server. */
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

/* One picture at a time, kept from one reading to the next. */
static struct {
  XImage* image;
  XShmSegmentInfo segment;
  int shared;
} kept_picture;

static void drop_window_picture(Display* display) {
  if (!kept_picture.image) return;
  if (kept_picture.shared) {
    XShmDetach(display, &kept_picture.segment);
    XDestroyImage(kept_picture.image);
    shmdt(kept_picture.segment.shmaddr);
  } else {
    XDestroyImage(kept_picture.image);
  }
  kept_picture.image = NULL;
  kept_picture.shared = 0;
}

/* The picture of an area of a window now (`width` by `height` pixels from `x`, `y`), or NULL when the
 * window cannot be read; the area must lie within the window. */
static inline XImage* window_area_picture(Display* display, Window window, int x, int y, int width,
                                          int height) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return NULL;
  if (kept_picture.image && kept_picture.shared &&
      (kept_picture.image->width != width || kept_picture.image->height != height)) {
    drop_window_picture(display);
  }
  if (!kept_picture.image && XShmQueryExtension(display)) {
    XImage* image = XShmCreateImage(display, attributes.visual, (unsigned)attributes.depth, ZPixmap, NULL,
                                    &kept_picture.segment, (unsigned)width, (unsigned)height);
    if (image) {
      kept_picture.segment.shmid =
          shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * image->height, IPC_CREAT | 0600);
      kept_picture.segment.shmaddr =
          kept_picture.segment.shmid >= 0 ? shmat(kept_picture.segment.shmid, NULL, 0) : (char*)-1;
      if (kept_picture.segment.shmaddr != (char*)-1) {
        /* Removed now, so that it goes with the probe however the probe ends. */
        shmctl(kept_picture.segment.shmid, IPC_RMID, NULL);
        image->data = kept_picture.segment.shmaddr;
        kept_picture.segment.readOnly = False;
        if (XShmAttach(display, &kept_picture.segment)) {
          kept_picture.image = image;
          kept_picture.shared = 1;
        }
      }
      if (!kept_picture.image) {
        if (kept_picture.segment.shmaddr != (char*)-1) shmdt(kept_picture.segment.shmaddr);
        image->data = NULL;
        XDestroyImage(image);
      }
    }
  }
  if (kept_picture.shared) {
    return XShmGetImage(display, window, kept_picture.image, x, y, AllPlanes) ? kept_picture.image : NULL;
  }
  drop_window_picture(display);
  kept_picture.image =
      XGetImage(display, window, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  return kept_picture.image;
}

/* The window's picture now, or NULL when the window cannot be read. */
static inline XImage* window_picture(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return NULL;
  return window_area_picture(display, window, 0, 0, attributes.width, attributes.height);
}
