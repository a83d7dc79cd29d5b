// Which pictures of the medallion the windows and the tray carry. X11 keeps one icon list per
// window and the window manager picks from it, so a window gets the 256-pixel picture with the big
// (32 x scale) and small (16 x scale) icon sizes of its scale; each size is cut from the icon
// file's entry that fits it best. The tray shows the 32-pixel picture up to scale 2, else the 64.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "appkit/float_geometry.hpp"

namespace ulvane::app {

// {256, big, small} for an integer scale of at least 1.
std::array<std::uint32_t, 3> window_icon_sizes(int scale);

// The narrowest entry at least `size` wide (the first of equals), else the widest (the last of equals).
std::optional<std::size_t> pick_icon_entry(std::span<const IcoEntry> entries, std::uint32_t size);

// 32 up to scale factor 2.0, 64 above.
std::uint32_t tray_icon_pixels(double scale);

}  // namespace ulvane::app
