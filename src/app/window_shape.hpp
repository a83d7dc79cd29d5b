// The floating window's solid parts as whole pixels, for a desktop that shows transparent pixels
// black (no compositor): the window is cut to these so the desktop shows around the button. A
// circle becomes one row of pixels per line, each as wide as the circle is at that line's middle; a
// rectangle takes every pixel it touches.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "appkit/ui_state.hpp"

namespace ulvane::app {

struct PixelRect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PixelRect&) const = default;
};

// The pixels of `regions` (page pixels) in window pixels, `factor` window pixels to one page pixel.
// Overlaps are left to the caller's union; empty and non-finite areas give nothing.
std::vector<PixelRect> region_pixels(std::span<const Region> regions, double factor);

}  // namespace ulvane::app
