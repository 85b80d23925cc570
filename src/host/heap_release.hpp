#pragma once

// What drawing frees goes back to the system once the window has held still for a moment. While the
// window draws, the large buffers of its frames come from the heap and are used again frame after frame
// (a block mapped afresh for each frame faults in every one of its pages, which slowed the drawing of a
// terminal flood by about a quarter); freed, they would stay in the heap for good. So once no frame has
// been painted for `quiet`, the heap's free pages are handed back, once per still spell.

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace tavelorn::host {

// Calls `release` (by default, trims every heap of the process) once `quiet` has passed since the
// window last painted a frame. What it sets up goes with the window.
void release_memory_when_still(GtkWindow* window, std::chrono::milliseconds quiet = std::chrono::seconds(1),
                               std::function<void()> release = {});

}  // namespace tavelorn::host
