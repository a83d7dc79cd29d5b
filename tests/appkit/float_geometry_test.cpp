/*
 * Checks how doubles and int32 coordinates become window placements, and how region lists and icon
 * directories are read. The first test pins the rounding and saturation of a single number; the
 * placement tests then repeat limits, NaN and huge factors to pin the same behaviour in positions
 * and sizes. Each table row holds its own inputs and expected result, and the loops stream the
 * row's name or input on failure. Rows share only constant monitor lists, so their order does not
 * matter. At dpr 1 and scale 100 the button measures 120 by 128, the figures behind many expected
 * positions.
 */
#include "appkit/float_geometry.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace ulvane {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
const double kNaN = std::nan("");

const MonitorRect kHd{0, 0, 1920, 1080};

TEST(Px, RoundsHalfAwayAndSaturates) {
  // NaN fails every comparison, so clamping alone would not catch it; it has to give 0.
  // -2147483648.6 rounds to one below the minimum and must be clamped before the conversion,
  // because converting an out-of-range double to int32 is undefined.
  const std::pair<double, std::int32_t> cases[] = {
      {0.5, 1}, {-0.5, -1}, {1.49, 1}, {211.2, 211}, {1e300, kMax}, {-1e300, kMin}, {kNaN, 0},
      {INFINITY, kMax}, {2147483647.4, kMax}, {-2147483648.6, kMin}};
  for (auto [in, want] : cases) EXPECT_EQ(px(in), want) << in;
}

// The button may hang up to 20 past the left, top or right edge, but not past the bottom. At x
// 1830 its right edge is 1950, 30 past 1920, so x drops to 1820. At y 1000 its bottom is 1128, so
// y becomes 1080 - 128 = 952.
TEST(FloatWindowRect, Table) {
  // The second monitor begins where the first ends, so a button at x 1900 crosses the seam and
  // hangs exactly 20 to the left of the second.
  const std::vector<MonitorRect> two = {kHd, {1920, 0, 1920, 1080}};
  const std::vector<MonitorRect> one = {kHd};
  const std::vector<MonitorRect> none;
  // Ends exactly on the int32 maximum and is smaller than the button. 128 does not fit into 100,
  // so y stays at the monitor's top.
  const std::vector<MonitorRect> edge = {{kMax - 100, kMax - 100, 100, 100}};
  // The fallback adds 24 to the origin, which here passes the maximum and has to saturate instead
  // of wrapping.
  const std::vector<MonitorRect> corner = {{kMax - 10, kMax - 10, 5, 5}};
  // The first ends at -1 and the second starts at 0, so together they reach across nearly the
  // whole int32 range.
  const std::vector<MonitorRect> huge = {{kMin, kMin, kMax, kMax}, {0, 0, kMax, kMax}};
  struct Case {
    const char* name;
    std::int32_t x, y;
    double dpr;
    std::uint32_t scale;
    const std::vector<MonitorRect>* monitors;
    std::pair<std::int32_t, std::int32_t> want;
  };
  // A button off every monitor goes 24 in from the first monitor's corner, even where the second
  // is nearer, as 5000, 5000 shows. That 24 does not grow with dpr: 1e300 still gives 24, 24. With
  // dpr 0 the button and its overhang have no size, so 5000, 5000 is clamped to 1920, 1080 rather
  // than sent to the fallback.
  const Case cases[] = {
      {"second monitor, within its overhang", 1900, 100, 1, 100, &two, {1900, 100}},
      {"entirely off every monitor", 5000, 5000, 1, 100, &two, {24, 24}},
      {"top overhang capped, left kept", -10, -30, 1, 100, &one, {-10, -20}},
      {"bottom edge allows none", 100, 1000, 1, 100, &one, {100, 952}},
      {"right overhang of 20", 1830, 10, 1, 100, &one, {1820, 10}},
      {"no monitors: unchanged", kMax, kMin, 1, 100, &none, {kMax, kMin}},
      {"x near the limit falls back", 2147483600, 100, 1, 100, &one, {24, 24}},
      {"y near the limit falls back", 100, 2147483600, 1, 100, &one, {24, 24}},
      {"both at the minimum fall back", kMin, kMin, 1, 100, &one, {24, 24}},
      {"monitor at the limit", kMax - 100, kMax - 100, 1, 100, &edge, {kMax - 100, kMax - 100}},
      {"monitor at the limit, fallback", 0, 0, 1, 100, &edge, {kMax - 76, kMax - 76}},
      {"monitor at the limit, fallback saturates", 0, 0, 1, 100, &corner, {kMax, kMax}},
      {"giant monitors", 10, 10, 1, 100, &huge, {10, 10}},
      {"dpr 0: nothing to show, clamped", 5000, 5000, 0, 100, &one, {1920, 1080}},
      {"dpr NaN", 100, 100, kNaN, 100, &one, {100, 100}},
      {"dpr 1e300", 100, 100, 1e300, 100, &one, {24, 24}},
      {"scale 0", 100, 100, 1, 0, &one, {100, 100}},
      {"scale 10^9", 100, 100, 1, 1000000000, &one, {24, 24}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_window_rect(c.x, c.y, c.dpr, c.scale, *c.monitors), c.want) << c.name;
  }
}

// Where a drag past the screen's edge ends: the whole button on the monitor it covers most.
TEST(ButtonOnScreen, Table) {
  const std::vector<MonitorRect> two = {kHd, {1920, 0, 1920, 1080}};
  const std::vector<MonitorRect> one = {kHd};
  const std::vector<MonitorRect> none;
  // Too small for the button on both axes, so the top-left corner wins over keeping the right and
  // bottom edges inside.
  const std::vector<MonitorRect> tiny = {{0, 0, 50, 50}};
  struct Case {
    const char* name;
    std::int32_t x, y;
    double dpr;
    const std::vector<MonitorRect>* monitors;
    std::pair<std::int32_t, std::int32_t> want;
  };
  // No overhang is left here: past the right edge, x becomes 1920 - 120 = 1800. At x 1850 the
  // button has 70 on the first monitor and 50 on the second, so it returns to the first. At dpr 2
  // it is 256 high, which gives y = 1080 - 256 = 824.
  const Case cases[] = {
      {"on screen: unchanged", 500, 500, 1, &one, {500, 500}},
      {"flush with the corner: unchanged", 1800, 952, 1, &one, {1800, 952}},
      {"past the right edge", 1880, 500, 1, &one, {1800, 500}},
      {"past the left and top edges", -90, -60, 1, &one, {0, 0}},
      {"past the bottom at scale 2", 100, 2100, 2, &two, {100, 824}},
      {"mostly on the second monitor", 3800, 10, 1, &two, {3720, 10}},
      {"across the seam, more on the first", 1850, 10, 1, &two, {1800, 10}},
      {"off every monitor: the nearest", 5000, 300, 1, &two, {3720, 300}},
      {"monitor smaller than the button", 30, 30, 1, &tiny, {0, 0}},
      {"no monitors: unchanged", kMax, kMin, 1, &none, {kMax, kMin}},
  };
  for (const auto& c : cases) EXPECT_EQ(button_on_screen(c.x, c.y, c.dpr, 100, *c.monitors), c.want) << c.name;
}

TEST(FloatLayoutRect, Table) {
  using L = FloatLayout;
  struct Case {
    const char* name;
    std::int32_t x, y;
    double dpr;
    std::uint32_t scale;
    FloatLayout layout;
    MonitorRect monitor;
    FloatFrame want;
  };
  // Open is the button's width plus 400, by 508; only the button's part follows scale, so 1.5 and
  // 110 give 198 + 600 = 798 by 762. Past the monitor's edge it flips and keeps the button's far
  // edge in place: 1800 + 120 - 520 = 1400. A link adds 28 on its side, moving the origin for up
  // and left. At dpr 1e300 both sizes saturate before the flip, so 5 + kMax - kMax stays 5.
  const Case cases[] = {
      {"closed", 10, 20, 1, 100, L::closed(), kHd, {10, 20, 120, 128, 100, L::closed(), false, false}},
      {"closed at 1.5 and 110", 0, 0, 1.5, 110, L::closed(), kHd, {0, 0, 198, 211, 110, L::closed(), false, false}},
      {"open at 1.5 and 110", 0, 0, 1.5, 110, L::open(), kHd, {0, 0, 798, 762, 110, L::open(), false, false}},
      {"open in the top-left corner", 0, 0, 1, 100, L::open(), kHd, {0, 0, 520, 508, 100, L::open(), false, false}},
      {"open at the right edge flips x", 1800, 0, 1, 100, L::open(), kHd,
       {1400, 0, 520, 508, 100, L::open(), true, false}},
      {"open at the bottom flips y", 0, 900, 1, 100, L::open(), kHd, {0, 520, 520, 508, 100, L::open(), false, true}},
      {"linked down", 10, 20, 1, 100, L::linked(LinkSide::down), kHd,
       {10, 20, 120, 156, 100, L::linked(LinkSide::down), false, false}},
      {"linked up", 10, 20, 1, 100, L::linked(LinkSide::up), kHd,
       {10, -8, 120, 156, 100, L::linked(LinkSide::up), false, false}},
      {"linked right", 10, 20, 1, 100, L::linked(LinkSide::right), kHd,
       {10, 20, 148, 128, 100, L::linked(LinkSide::right), false, false}},
      {"linked left", 10, 20, 1, 100, L::linked(LinkSide::left), kHd,
       {-18, 20, 148, 128, 100, L::linked(LinkSide::left), false, false}},
      {"linked left at the minimum saturates", kMin, 0, 1, 100, L::linked(LinkSide::left), kHd,
       {kMin, 0, 148, 128, 100, L::linked(LinkSide::left), false, false}},
      {"open near the limit flips and stays in range", kMax - 10, kMax - 10, 1, 100, L::open(), kHd,
       {kMax - 410, kMax - 390, 520, 508, 100, L::open(), true, true}},
      {"open at the minimum", kMin, kMin, 1, 100, L::open(), {kMin, kMin, 100, 100},
       {kMin, kMin, 520, 508, 100, L::open(), true, true}},
      {"scale 10^9 saturates the size", 0, 0, 1, 1000000000, L::linked(LinkSide::down), kHd,
       {0, 0, 1200000000, 1280000028, 1000000000, L::linked(LinkSide::down), false, false}},
      {"scale 10^9 at 2x saturates", 0, 0, 2, 1000000000, L::linked(LinkSide::right), kHd,
       {0, 0, kMax, kMax, 1000000000, L::linked(LinkSide::right), false, false}},
      {"dpr NaN", 5, 5, kNaN, 100, L::open(), kHd, {5, 5, 0, 0, 100, L::open(), false, false}},
      {"dpr 1e300 flips and saturates", 5, 5, 1e300, 100, L::open(), kHd,
       {5, 5, kMax, kMax, 100, L::open(), true, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_layout_rect(c.x, c.y, c.dpr, c.scale, c.layout, c.monitor), c.want) << c.name;
  }
}

// The view stands 28 from the button and 8 inside the monitor, at most 1280 by 820. For a button
// at 100, 100 with the view below, y is 100 + 128 + 28 = 256 and the height 1080 - 8 - 256 = 816.
// Centred on 160, x would be -480, so it is pushed to 8.
TEST(FullViewRect, Table) {
  // When no side has room enough, the largest share of the wanted size wins. At 900, 500 left and
  // right both have 864 of 1280, more than 464 of 820 above, and left takes the tie. On the tiny
  // monitor every room is negative, and -36 of 1280 on the left is the greatest share.
  struct Case {
    const char* name;
    std::int32_t a, b;
    double dpr;
    std::uint32_t scale;
    MonitorRect monitor;
    FullViewPlacement want;
  };
  // Floors win over the monitor's edges: 300 wide at the sides, 200 high above or below. The tiny
  // monitor therefore gives x = 0 - 28 - 300 = -328, and scale 10^9 gives y = 100 - 28 - 200 =
  // -128. The link point keeps 24 from the view's ends, hence 8 + 24 = 32 and 1912 - 24 = 1888.
  const Case cases[] = {
      {"room below", 100, 100, 1, 100, kHd, {8, 256, 1280, 816, 160, LinkSide::down}},
      {"no side fits: left wins the tie", 900, 500, 1, 100, kHd, {8, 150, 864, 820, 560, LinkSide::left}},
      {"room above", 100, 900, 1, 100, kHd, {8, 52, 1280, 820, 160, LinkSide::up}},
      {"room above on a low monitor", 10, 400, 1, 100, {0, 0, 1920, 700}, {8, 8, 1280, 364, 70, LinkSide::up}},
      {"room on the right", 10, 100, 1, 100, {0, 0, 1920, 400}, {158, 8, 1280, 384, 160, LinkSide::right}},
      {"tiny monitor: left by ratio, floors reach past it", 0, 0, 1, 100, {0, 0, 10, 10},
       {-328, 8, 300, 1, 32, LinkSide::left}},
      {"button at the limit", kMax, kMax, 1, 100, kHd, {632, kMax - 848, 1280, 820, 1888, LinkSide::up}},
      {"button at the minimum", kMin, kMin, 1, 100, kHd, {8, kMin + 156, 1280, 820, 32, LinkSide::down}},
      {"monitor at the limits", 0, 0, 1, 100, {kMax, kMax, kMax, kMax}, {kMax, 156, 1280, 820, kMax, LinkSide::down}},
      {"dpr 0", 100, 100, 0, 100, kHd, {100, 100, 0, 0, 100, LinkSide::down}},
      {"dpr NaN", 100, 100, kNaN, 100, kHd, {100, 100, 0, 0, 100, LinkSide::down}},
      {"dpr 1e300", 100, 100, 1e300, 100, kHd, {kMin, 8, kMax, 1064, kMax, LinkSide::left}},
      {"scale 10^9", 100, 100, 1, 1000000000, kHd, {632, -128, 1280, 200, 1888, LinkSide::up}},
  };
  for (const auto& c : cases) {
    const FullViewPlacement got = full_view_rect(c.a, c.b, c.dpr, c.scale, c.monitor);
    EXPECT_EQ(got, c.want) << c.name << ": " << got.x << "," << got.y << " " << got.width << "x" << got.height
                           << " link " << got.link_point << " " << link_side_name(got.side);
  }
}

TEST(ParseRegions, AtMostSixteenCounted) {
  Json twenty = Json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back(Json{{"kind", "circle"}, {"x", i}, {"y", 0}, {"r", 1}});
  auto all = parse_regions(twenty);
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(all[15], Region(RegionCircle{15, 0, 1}));
  // The unreadable first entry uses up one of the sixteen places, so of the 16 rectangles after it
  // only the first 15 are kept.
  Json bad_first = Json::array({Json{{"kind", "blob"}}});
  for (int i = 0; i < 16; ++i) bad_first.push_back(Json::array({"rect", i, 0, 1, 1}));
  auto kept = parse_regions(bad_first);
  ASSERT_EQ(kept.size(), 15u);
  EXPECT_EQ(kept[0], Region(RegionRect{0, 0, 1, 1}));
  // A single region outside an array is not taken as a list of one.
  EXPECT_TRUE(parse_regions(Json{{"kind", "circle"}, {"x", 1}, {"y", 1}, {"r", 1}}).empty());
  EXPECT_TRUE(parse_regions(Json(nullptr)).empty());
}

// An icon file's header and directory, with the image bytes left as zeros.
std::vector<std::uint8_t> ico(std::uint16_t count, const std::vector<std::array<std::uint32_t, 4>>& entries,
                              std::size_t total) {
  // The count is written as given, apart from the number of entries, so a row can claim more
  // images than it lists. Both of its bytes are little-endian.
  std::vector<std::uint8_t> d = {0, 0, 1, 0, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
  auto put32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) d.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  // Each entry takes 16 bytes, so the first free offset is 22 after one entry and 38 after two.
  for (const auto& [w, h, size, offset] : entries) {
    d.push_back(static_cast<std::uint8_t>(w));
    d.push_back(static_cast<std::uint8_t>(h));
    for (int k = 0; k < 6; ++k) d.push_back(0);
    put32(size);
    put32(offset);
  }
  // Only grows: a total below the directory's own length must not cut entries off.
  if (d.size() < total) d.resize(total);
  return d;
}

TEST(ReadIcoDirectory, Table) {
  using Entries = std::optional<std::vector<IcoEntry>>;
  constexpr std::uint32_t kU32 = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    Entries want;
  };
  // An image may end on the last byte, 22 + 4 = 26, but not at 27. Offset kU32 with size 1 would
  // wrap to 0 in 32-bit arithmetic and seem to fit, so the sum needs a wider type. Three claimed
  // images need 6 + 48 = 54 bytes, more than the 40 present. One bad entry fails the whole read;
  // no partial list comes back.
  const Case cases[] = {
      {"two images", ico(2, {{16, 16, 10, 38}, {32, 48, 20, 48}}, 68),
       std::vector<IcoEntry>{{38, 10, 16, 16}, {48, 20, 32, 48}}},
      {"width and height 0 mean 256", ico(1, {{0, 0, 4, 22}}, 26), std::vector<IcoEntry>{{22, 4, 256, 256}}},
      {"image ends at the last byte", ico(1, {{1, 1, 4, 22}}, 26), std::vector<IcoEntry>{{22, 4, 1, 1}}},
      {"image one past the end", ico(1, {{1, 1, 5, 22}}, 26), std::nullopt},
      {"count past the directory", ico(3, {{1, 1, 1, 22}, {1, 1, 1, 22}}, 40), std::nullopt},
      {"count 0", ico(0, {}, 40), std::nullopt},
      {"size 0", ico(1, {{1, 1, 0, 22}}, 26), std::nullopt},
      {"offset and size at 32-bit maxima", ico(1, {{1, 1, kU32, kU32}}, 26), std::nullopt},
      {"offset at the maximum", ico(1, {{1, 1, 1, kU32}}, 26), std::nullopt},
      {"five bytes", {0, 0, 1, 0, 1}, std::nullopt},
      {"a cursor file", {0, 0, 2, 0, 1, 0}, std::nullopt},
      {"reserved word set", {1, 0, 1, 0, 1, 0}, std::nullopt},
      {"six bytes, one image claimed", {0, 0, 1, 0, 1, 0}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ico_directory(c.bytes), c.want) << c.name;
}

}  // namespace
}  // namespace ulvane
