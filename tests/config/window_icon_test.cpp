#include "config/window_icon.hpp"

#include <gtest/gtest.h>

namespace tavelorn::config {
namespace {

TEST(DefaultWindowIcon, IsASmoothedNearWhiteDrawingOnATransparentGround) {
  const IconImage icon = default_window_icon();
  ASSERT_EQ(icon.width, 16u);
  ASSERT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);
  EXPECT_EQ(default_window_icon().rgba.data(), icon.rgba.data()) << "the pixels are referred to, not copied";

  int transparent = 0, partial = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    const auto alpha = icon.rgba[i + 3];
    if (alpha == 0) {
      ++transparent;
      continue;
    }
    partial += alpha < 255;
    // Straight alpha: a faint edge pixel keeps the full colour instead of fading towards black.
    for (int c = 0; c < 3; ++c) EXPECT_GE(icon.rgba[i + c], 0xF0) << "pixel " << i / 4;
  }
  EXPECT_GT(transparent, 64);
  EXPECT_LT(transparent, 160);
  EXPECT_GT(partial, 0) << "edges are smoothed through alpha";
  // The frame runs along the border: its middle columns are drawn on the top and bottom rows 1 and 14.
  for (int y : {1, 14}) EXPECT_GT(icon.rgba[(y * 16 + 8) * 4 + 3], 128) << "row " << y;
}

}  // namespace
}  // namespace tavelorn::config
