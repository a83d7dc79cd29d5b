/*
 * Works out, in whole screen pixels, where a floating button, its enlarged window and a linked
 * full view go, and also reads region lists and icon directories. Sizes start as logical units,
 * are scaled by `dpr` and, for the button, by `ui_scale`, and are rounded by px. Sums are then
 * done in 64 bits and narrowed by sat at the end, so extreme coordinates clamp instead of
 * wrapping. Nothing is kept between calls: each result depends on its arguments alone.
 */
#include "appkit/float_geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace ulvane {

namespace {

using i64 = std::int64_t;

constexpr i64 kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr i64 kI32Max = std::numeric_limits<std::int32_t>::max();

// Needed because the sum of two 32-bit values, such as a monitor's x and width, may not fit in 32
// bits.
std::int32_t sat(i64 v) { return static_cast<std::int32_t>(std::clamp(v, kI32Min, kI32Max)); }

// Below the range: its lower end; above: its upper end (checked in that order, so an empty range
// still gives one answer).
i64 hold(i64 v, i64 lo, i64 hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

struct Button {
  i64 w, h;
};

// 120 by 128 logical units at 100 %. With ui_scale 150 and dpr 2 that gives 360 by 384 pixels.
Button button_size(double dpr, std::uint32_t ui_scale) {
  const double s = ui_scale / 100.0;
  return {px(120.0 * s * dpr), px(s * 128.0 * dpr)};
}

// Length shared by two spans on one axis, 0 when they are apart or only touch. Spans 100 to 220
// and 200 to 2120 share 20.
i64 overlap(i64 a, i64 alen, i64 b, i64 blen) { return std::max<i64>(0, std::min(a + alen, b + blen) - std::max(a, b)); }

// The monitor the button covers most (the last of equals), and how much of the button it holds.
struct Covered {
  std::size_t index = 0;
  // Below any real area, so the first monitor is taken even when the button does not touch it.
  i64 area = -1;
};
Covered most_covered(i64 x, i64 y, const Button& b, std::span<const MonitorRect> monitors) {
  Covered best;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const MonitorRect& m = monitors[i];
    // Each side is at most one 32-bit length, so the area fits 64 bits.
    const i64 area = overlap(x, b.w, m.x, m.width) * overlap(y, b.h, m.y, m.height);
    // With no overlap anywhere this ends on the last monitor with area 0, which button_on_screen
    // uses as its sign to search by distance.
    if (area >= best.area) best = {i, area};
  }
  return best;
}

// How far the button's box lies from a monitor's, summed over both axes (0 when they touch).
i64 gap_to(i64 x, i64 y, const Button& b, const MonitorRect& m) {
  // At most one of the two differences is positive. A button ending at 220 and a monitor starting
  // at 300 are 80 apart.
  auto gap = [](i64 a, i64 alen, i64 c, i64 clen) { return std::max<i64>({0, c - (a + alen), a - (c + clen)}); };
  return gap(x, b.w, m.x, m.width) + gap(y, b.h, m.y, m.height);
}

}  // namespace

// The names must stand in the order of LinkSide's values, since the value is the index.
std::string_view link_side_name(LinkSide side) {
  static constexpr std::array<std::string_view, 4> kNames = {"down", "up", "right", "left"};
  return kNames[static_cast<std::size_t>(side)];
}

// Rounds halves away from zero, so 2.5 gives 3. The limits are tested before the cast because
// converting an out-of-range double to an integer is undefined; infinities end at the limits too.
std::int32_t px(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(kI32Min)) return static_cast<std::int32_t>(kI32Min);
  if (r >= static_cast<double>(kI32Max)) return static_cast<std::int32_t>(kI32Max);
  return static_cast<std::int32_t>(r);
}

std::pair<std::int32_t, std::int32_t> float_window_rect(std::int32_t x, std::int32_t y, double dpr,
                                                        std::uint32_t ui_scale, std::span<const MonitorRect> monitors) {
  if (monitors.empty()) return {x, y};
  const Button b = button_size(dpr, ui_scale);
  const Covered c = most_covered(x, y, b, monitors);
  const MonitorRect& m = monitors[c.index];
  // Less than half of the button is visible, so it goes 24 pixels inside the first monitor's
  // corner. Exactly half still counts as visible.
  if (2 * c.area < b.w * b.h) return {sat(i64{monitors[0].x} + 24), sat(i64{monitors[0].y} + 24)};
  // The button may hang over the left, right and top edges by 20 logical units, but not over the
  // bottom. On a 1920x1080 monitor at the origin, at 100 % and dpr 1, x stays within -20 to 1820
  // and y within -20 to 952.
  const i64 f = px(20.0 * dpr);
  const i64 nx = hold(x, i64{m.x} - f, std::max<i64>(m.x, i64{m.x} + m.width - b.w + f));
  const i64 ny = hold(y, i64{m.y} - f, std::max<i64>(m.y, i64{m.y} + m.height - b.h));
  return {sat(nx), sat(ny)};
}

std::pair<std::int32_t, std::int32_t> button_on_screen(std::int32_t x, std::int32_t y, double dpr,
                                                       std::uint32_t ui_scale, std::span<const MonitorRect> monitors) {
  if (monitors.empty()) return {x, y};
  const Button b = button_size(dpr, ui_scale);
  Covered c = most_covered(x, y, b, monitors);
  if (c.area == 0) {
    // Off every monitor: the nearest one takes it.
    for (std::size_t i = 0; i < monitors.size(); ++i)
      if (gap_to(x, y, b, monitors[i]) < gap_to(x, y, b, monitors[c.index])) c.index = i;
  }
  const MonitorRect& m = monitors[c.index];
  // A monitor smaller than the button keeps its top-left corner on it.
  const i64 nx = hold(x, m.x, std::max<i64>(m.x, i64{m.x} + m.width - b.w));
  // No overhang here, unlike float_window_rect: the same monitor gives x 0 to 1800 and y 0 to 952.
  const i64 ny = hold(y, m.y, std::max<i64>(m.y, i64{m.y} + m.height - b.h));
  return {sat(nx), sat(ny)};
}

FloatFrame float_layout_rect(std::int32_t x, std::int32_t y, double dpr, std::uint32_t ui_scale, FloatLayout layout,
                             const MonitorRect& monitor) {
  const Button b = button_size(dpr, ui_scale);
  const double s = ui_scale / 100.0;
  i64 fx = x, fy = y, fw = b.w, fh = b.h;
  bool flip_x = false, flip_y = false;
  const i64 mx = monitor.x, my = monitor.y, mw = monitor.width, mh = monitor.height;
  switch (layout.kind) {
    case FloatLayout::Kind::closed: break;
    case FloatLayout::Kind::open: {
      fw = px((120.0 * s + 400.0) * dpr);
      fh = px(std::max(128.0 * s + 24.0, 508.0) * dpr);
      // Flips only if the window would cross the right edge and there is more room on the left. At
      // x 1700 on a 1920 monitor the 520 wide window would reach 2220; the left offers 1820
      // against 220, so it starts at 1300 and the button's right edge stays at 1820.
      if (fx + fw > mx + mw && fx + b.w - mx > mx + mw - fx) {
        flip_x = true;
        fx = fx + b.w - fw;
      }
      if (fy + fh > my + mh && fy + b.h - my > my + mh - fy) {
        flip_y = true;
        fy = fy + b.h - fh;
      }
      break;
    }
    case FloatLayout::Kind::linked: {
      // Room for the link, added on the side it leaves from. For up and left the origin moves back
      // by the same amount, so the button itself stays where it was.
      const i64 g = px(28.0 * dpr);
      switch (layout.side) {
        case LinkSide::down: fh += g; break;
        case LinkSide::up: fy -= g, fh += g; break;
        case LinkSide::right: fw += g; break;
        case LinkSide::left: fx -= g, fw += g; break;
      }
      break;
    }
  }
  return FloatFrame{sat(fx), sat(fy), sat(fw), sat(fh), ui_scale, layout, flip_x, flip_y};
}

FullViewPlacement full_view_rect(std::int32_t a, std::int32_t b, double dpr, std::uint32_t ui_scale,
                                 const MonitorRect& monitor) {
  const Button btn = button_size(dpr, ui_scale);
  const i64 g = px(28.0 * dpr), pw = px(1280.0 * dpr), ph = px(820.0 * dpr), nw = px(900.0 * dpr);
  // Leaves a margin of 8 pixels on each side; a tiny monitor still counts as 1 pixel.
  i64 aw = i64{monitor.width} - 16, ah = i64{monitor.height} - 16;
  if (aw < 2) aw = 1;
  if (ah < 2) ah = 1;
  const i64 nh = std::min<i64>(ah / 2, px(600.0 * dpr));
  const i64 left_edge = i64{monitor.x} + 8, right_edge = i64{monitor.x} + 8 + aw;
  const i64 top_edge = i64{monitor.y} + 8, bottom_edge = i64{monitor.y} + 8 + ah;

  // Free space below, above, right and left of the button, past the gap. The order must match
  // LinkSide, because the index is cast to it.
  const std::array<i64, 4> room = {bottom_edge - (i64{b} + btn.h + g), (i64{b} - g) - top_edge,
                                   right_edge - (i64{a} + btn.w + g), (i64{a} - g) - left_edge};
  const std::array<i64, 4> need = {nh, nh, nw, nw};
  std::size_t side = 4;
  // The first side with enough room wins, so below is preferred; 4 means none was found.
  for (std::size_t i = 0; i < 4 && side == 4; ++i) {
    if (room[i] >= need[i]) side = i;
  }
  // No side is big enough: take the one with the largest share of its need, the later one on a
  // tie.
  if (side == 4) {
    side = 0;
    double best = static_cast<double>(room[0]) / static_cast<double>(need[0]);
    for (std::size_t i = 1; i < 4; ++i) {
      const double ratio = static_cast<double>(room[i]) / static_cast<double>(need[i]);
      if (ratio >= best) {
        side = i;
        best = ratio;
      }
    }
  }
  const LinkSide s = static_cast<LinkSide>(side);
  i64 x = 0, y = 0, w = 0, h = 0, c = 0, start = 0, length = 0;
  if (s == LinkSide::down || s == LinkSide::up) {
    w = std::min(pw, aw);
    // For a button at (900, 100) on a 1920x1080 monitor at 100 % and dpr 1, 816 pixels are free
    // below and 532 needed. The view is 1280 by 816 at (320, 256), with the link at 960.
    h = std::min<i64>(std::max<i64>(room[side], px(200.0 * dpr)), ph);
    c = i64{a} + btn.w / 2;
    x = hold(c - w / 2, left_edge, std::max(right_edge - w, left_edge));
    y = s == LinkSide::down ? i64{b} + btn.h + g : (i64{b} - g) - h;
    start = x, length = w;
  } else {
    w = std::min<i64>(std::max<i64>(room[side], px(300.0 * dpr)), pw);
    h = std::min(ph, ah);
    // The button's centre: half its width below its top, as the page draws it.
    c = i64{b} + btn.w / 2;
    y = hold(c - h / 2, top_edge, std::max(bottom_edge - h, top_edge));
    x = s == LinkSide::right ? i64{a} + btn.w + g : (i64{a} - g) - w;
    start = y, length = h;
  }
  const i64 r = px(24.0 * dpr);
  // Keeps the link 24 logical units from the view's ends; it is an x for down and up, a y for
  // right and left.
  const i64 link = hold(c, start + r, std::max(start + length - r, start + r));
  return FullViewPlacement{sat(x), sat(y), sat(w), sat(h), sat(link), s};
}

std::vector<Region> parse_regions(const Json& regions) {
  std::vector<Region> out;
  if (!regions.is_array()) return out;
  // Counts entries looked at, not accepted: an unreadable one is skipped but uses up one of the
  // 16.
  const std::size_t n = std::min<std::size_t>(regions.size(), 16);
  for (std::size_t i = 0; i < n; ++i) {
    if (auto r = region_from_json(regions[i])) out.push_back(*r);
  }
  return out;
}

std::optional<std::vector<IcoEntry>> read_ico_directory(std::span<const std::uint8_t> d) {
  if (d.size() <= 5 || d[0] != 0 || d[1] != 0 || d[2] != 1 || d[3] != 0) return std::nullopt;
  // Little-endian, widened to 64 bits so that `offset + size` below cannot wrap.
  auto u32 = [&](std::size_t at) {
    return std::uint64_t{d[at]} | std::uint64_t{d[at + 1]} << 8 | std::uint64_t{d[at + 2]} << 16 |
           std::uint64_t{d[at + 3]} << 24;
  };
  const std::size_t count = std::size_t{d[4]} | std::size_t{d[5]} << 8;
  // Ensures every 16-byte entry read below lies inside the data; two entries need 38 bytes.
  if (count == 0 || count > (d.size() - 6) / 16) return std::nullopt;
  std::vector<IcoEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * i;
    IcoEntry e;
    // A byte cannot hold 256, so the ICO format writes it as 0.
    e.width = d[at] == 0 ? 256 : d[at];
    e.height = d[at + 1] == 0 ? 256 : d[at + 1];
    e.size = u32(at + 8);
    e.offset = u32(at + 12);
    // One entry that is empty or runs past the end rejects the whole directory.
    if (e.size == 0 || e.offset + e.size > d.size()) return std::nullopt;
    entries.push_back(e);
  }
  return entries;
}

}  // namespace ulvane
