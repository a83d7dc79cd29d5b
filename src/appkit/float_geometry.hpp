// Where the floating button and the full view stand on the screen, as pure functions of the saved
// position, the device-pixel ratio, the button's scale and the monitors; and the two small readers
// around them: the hit areas the floating page reports, and the directory of an icon file.
// Coordinates are physical pixels in 32 bits. Every sum and product is formed in 64 bits and each
// result saturates into 32, so no saved or reported value can overflow.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "appkit/ui_state.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

// The side of the button on which the full view is joined.
enum class LinkSide { down, up, right, left };
std::string_view link_side_name(LinkSide side);

// v rounded half away from zero into 32 bits, saturating; NaN gives 0.
std::int32_t px(double v);

struct MonitorRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

struct FloatLayout {
  enum class Kind { linked, closed, open };
  Kind kind = Kind::closed;
  LinkSide side = LinkSide::down;  // linked only

  static FloatLayout closed() { return {Kind::closed, LinkSide::down}; }
  static FloatLayout open() { return {Kind::open, LinkSide::down}; }
  static FloatLayout linked(LinkSide side) { return {Kind::linked, side}; }
  bool operator==(const FloatLayout&) const = default;
};

struct FloatFrame {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::uint32_t ui_scale = 100;
  FloatLayout layout;
  bool flip_x = false;  // the open panel grows to the left of the button
  bool flip_y = false;  // the open panel grows upward
  bool operator==(const FloatFrame&) const = default;
};

struct FullViewPlacement {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::int32_t link_point = 0;  // along the joined edge: an x for down and up, a y for right and left
  LinkSide side = LinkSide::down;
  bool operator==(const FullViewPlacement&) const = default;
};

// The position to restore at start: the saved one held onto the monitor it mostly stands on, or
// the first monitor + 24 when less than half of the button would show.
std::pair<std::int32_t, std::int32_t> float_window_rect(std::int32_t x, std::int32_t y, double dpr,
                                                        std::uint32_t ui_scale, std::span<const MonitorRect> monitors);

// The button's top-left corner moved just enough that the whole button stands on one monitor: the one
// it covers most, or the nearest when it covers none. Where a drag that went past the screen's edge
// ends. Unchanged without monitors.
std::pair<std::int32_t, std::int32_t> button_on_screen(std::int32_t x, std::int32_t y, double dpr,
                                                       std::uint32_t ui_scale, std::span<const MonitorRect> monitors);

// The floating window's frame for a layout, with the button's top-left corner at x, y.
FloatFrame float_layout_rect(std::int32_t x, std::int32_t y, double dpr, std::uint32_t ui_scale, FloatLayout layout,
                             const MonitorRect& monitor);

// The full view beside the button at a, b: the first side with room enough, else the roomiest.
FullViewPlacement full_view_rect(std::int32_t a, std::int32_t b, double dpr, std::uint32_t ui_scale,
                                 const MonitorRect& monitor);

// The `regions` argument of float_regions: of at most the first 16 elements of an array, those
// that read as a Region, in order; nothing for any other value.
std::vector<Region> parse_regions(const Json& regions);

struct IcoEntry {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const IcoEntry&) const = default;
};

// The image directory of an .ico file, or nothing when the bytes are not a usable icon file.
std::optional<std::vector<IcoEntry>> read_ico_directory(std::span<const std::uint8_t> bytes);

}  // namespace ulvane
