#include "app/window_icons.hpp"

#include <algorithm>

namespace ulvane::app {

std::array<std::uint32_t, 3> window_icon_sizes(int scale) {
  auto s = static_cast<std::uint32_t>(std::max(scale, 1));
  // The dpi of scale s is 96 x s, where the system sizes are 32 and 16 pixels per 96 dpi.
  return {256, 32 * s, 16 * s};
}

std::optional<std::size_t> pick_icon_entry(std::span<const IcoEntry> entries, std::uint32_t size) {
  std::optional<std::size_t> fit, widest;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto w = entries[i].width;
    if (w >= size && (!fit || w < entries[*fit].width)) fit = i;
    if (!widest || w >= entries[*widest].width) widest = i;
  }
  return fit ? fit : widest;
}

std::uint32_t tray_icon_pixels(double scale) { return scale > 2.0 ? 64 : 32; }

}  // namespace ulvane::app
