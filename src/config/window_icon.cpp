#include "config/window_icon.hpp"

#include <array>

namespace tavelorn::config {
namespace {

// The artwork, in pixel units on a 16 × 16 canvas: a rounded frame almost as large as the icon,
// the code sign "</>" inside it and a short spark stroke at the upper right corner, drawn in a
// near-white line on a transparent ground. Edges are smoothed by 4 × 4 supersampling into alpha.
constexpr int kSize = 16;
constexpr int kSamples = 4;

struct Point {
  double x, y;
};

struct Segment {
  Point a, b;
};

constexpr double kStrokeHalfWidth = 0.55;

constexpr Segment kStrokes[] = {
    // "<"
    {{5.7, 4.9}, {3.4, 8.0}},
    {{3.4, 8.0}, {5.7, 11.1}},
    // "/"
    {{9.1, 4.5}, {6.9, 11.5}},
    // ">"
    {{10.3, 4.9}, {12.6, 8.0}},
    {{12.6, 8.0}, {10.3, 11.1}},
    // the spark at the upper right corner
    {{13.4, 2.6}, {15.2, 0.8}},
};

constexpr double distance_squared_to_segment(Point p, const Segment& s) {
  const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
  double t = ((p.x - s.a.x) * dx + (p.y - s.a.y) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double ex = s.a.x + t * dx - p.x, ey = s.a.y + t * dy - p.y;
  return ex * ex + ey * ey;
}

// Inside a rectangle [lo, hi]² with corners rounded by radius r.
constexpr bool inside_rounded_square(Point p, double lo, double hi, double r) {
  if (p.x < lo || p.x > hi || p.y < lo || p.y > hi) return false;
  const double cx = p.x < lo + r ? lo + r : (p.x > hi - r ? hi - r : p.x);
  const double cy = p.y < lo + r ? lo + r : (p.y > hi - r ? hi - r : p.y);
  const double dx = p.x - cx, dy = p.y - cy;
  return dx * dx + dy * dy <= r * r;
}

constexpr bool covered(Point p) {
  // The frame: between an outer and an inner rounded square, 1.4 px wide.
  if (inside_rounded_square(p, 0.7, 15.3, 3.6) && !inside_rounded_square(p, 2.1, 13.9, 2.2)) {
    // The spark breaks the frame where it crosses the corner.
    return !(p.x > 11.6 && p.y < 4.4);
  }
  for (const Segment& s : kStrokes) {
    if (distance_squared_to_segment(p, s) <= kStrokeHalfWidth * kStrokeHalfWidth) return true;
  }
  return false;
}

constexpr std::array<std::uint8_t, kSize * kSize * 4> paint() {
  std::array<std::uint8_t, kSize * kSize * 4> rgba{};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      int hits = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Point p{x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples};
          hits += covered(p) ? 1 : 0;
        }
      }
      const int i = (y * kSize + x) * 4;
      const int alpha = (hits * 255 + kSamples * kSamples / 2) / (kSamples * kSamples);
      if (alpha == 0) continue;  // fully transparent pixels stay all zero
      rgba[i + 0] = 0xF3;
      rgba[i + 1] = 0xF6;
      rgba[i + 2] = 0xFA;
      rgba[i + 3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return rgba;
}

constexpr std::array<std::uint8_t, kSize* kSize* 4> kPixels = paint();

}  // namespace

IconImage default_window_icon() {
  return {kPixels, kSize, kSize};
}

}  // namespace tavelorn::config
