// window_shot WINDOW-ID FILE.png: saves what an X window shows as a PNG file, for tests that look at the
// real program on a private display. Exits with 3 when the window shows one colour only (nothing drawn
// on it yet), so a caller can wait for a picture worth looking at.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_shot WINDOW-ID FILE.png\n");
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "window_shot: no display\n");
    return 1;
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) {
    std::fprintf(stderr, "window_shot: no window %s\n", argv[1]);
    return 1;
  }
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "window_shot: the window could not be read\n");
    return 1;
  }
  const int width = attributes.width;
  const int height = attributes.height;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  bool one_colour = true;
  const unsigned long first = XGetPixel(image, 0, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      one_colour = one_colour && pixel == first;
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      out[0] = (pixel & image->red_mask) >> __builtin_ctzl(image->red_mask);
      out[1] = (pixel & image->green_mask) >> __builtin_ctzl(image->green_mask);
      out[2] = (pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask);
      out[3] = 0xff;
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);

  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, bytes, width * 4);
  const bool saved = gdk_texture_save_to_png(texture, argv[2]);
  g_object_unref(texture);
  g_bytes_unref(bytes);
  if (!saved) {
    std::fprintf(stderr, "window_shot: %s could not be written\n", argv[2]);
    return 1;
  }
  return one_colour ? 3 : 0;
}
