/*
 * Turns circles and rectangles in page pixels into whole-pixel rectangles in window pixels.
 * region_pixels scales each region by the factor and hands it to add_circle or add_rect, which
 * append to one list in region order. Both drop an area that is not finite, too large or without
 * extent before they cast to 32-bit integers.
 */
#include "app/window_shape.hpp"

#include <cmath>
#include <limits>

namespace ulvane::app {

namespace {

// Window pixels are small numbers; anything past the 32-bit range is no window's.
bool usable(double v) { return std::isfinite(v) && std::abs(v) < 1e9; }

void add_circle(std::vector<PixelRect>& out, const RegionCircle& c, double f) {
  const double cx = c.x * f, cy = c.y * f, r = c.r * f;
  if (!usable(cx) || !usable(cy) || !usable(r) || r <= 0) return;
  const auto top = static_cast<std::int32_t>(std::floor(cy - r));
  const auto bottom = static_cast<std::int32_t>(std::ceil(cy + r));
  // With centre (3, 3) and radius 3, row 0 has its middle 2.5 above the centre, so half is about
  // 1.66 and the row runs from 1 to 5.
  for (std::int32_t row = top; row < bottom; ++row) {
    const double dy = row + 0.5 - cy;
    // A fractional top or bottom edge can leave a row's middle outside the circle, where the
    // square root below would be NaN.
    if (std::abs(dy) > r) continue;
    const double half = std::sqrt(r * r - dy * dy);
    const auto x0 = static_cast<std::int32_t>(std::floor(cx - half));
    const auto x1 = static_cast<std::int32_t>(std::ceil(cx + half));
    if (x1 > x0) out.push_back({x0, row, x1 - x0, 1});
  }
}

void add_rect(std::vector<PixelRect>& out, const RegionRect& r, double f) {
  const double x = r.x * f, y = r.y * f, w = r.w * f, h = r.h * f;
  if (!usable(x) || !usable(y) || !usable(w) || !usable(h) || w <= 0 || h <= 0) return;
  // The far edge is rounded, not the width: x 1.5 with width 2 covers pixels 1 to 4, three wide.
  const auto x0 = static_cast<std::int32_t>(std::floor(x)), y0 = static_cast<std::int32_t>(std::floor(y));
  const auto x1 = static_cast<std::int32_t>(std::ceil(x + w)), y1 = static_cast<std::int32_t>(std::ceil(y + h));
  out.push_back({x0, y0, x1 - x0, y1 - y0});
}

}  // namespace

std::vector<PixelRect> region_pixels(std::span<const Region> regions, double factor) {
  std::vector<PixelRect> out;
  if (!usable(factor) || factor <= 0) return out;
  for (const Region& region : regions) {
    if (const auto* c = std::get_if<RegionCircle>(&region)) add_circle(out, *c, factor);
    else add_rect(out, std::get<RegionRect>(region), factor);
  }
  return out;
}

}  // namespace ulvane::app
