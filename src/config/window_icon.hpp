#pragma once

#include <cstdint>
#include <span>

namespace tavelorn::config {

// Straight (not premultiplied) RGBA, rows top to bottom, pixels left to right.
struct IconImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width;
  std::uint32_t height;
};

// The 16 × 16 icon given to every window that brings none of its own. Its pixels are constant
// data of the program; the image only refers to them.
IconImage default_window_icon();

}  // namespace tavelorn::config
