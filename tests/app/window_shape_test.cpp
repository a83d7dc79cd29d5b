#include "app/window_shape.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ulvane::app {
namespace {

// Whether the pixel whose top-left corner is x, y is among `rects`.
bool covered(const std::vector<PixelRect>& rects, int x, int y) {
  for (const auto& r : rects)
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
  return false;
}

TEST(WindowShape, CircleRowsFollowTheRim) {
  // The floating button's disc at 100 %: centre 60,60, radius 40.
  std::vector<Region> disc = {RegionCircle{60, 60, 40}};
  auto rows = region_pixels(disc, 1.0);
  ASSERT_EQ(rows.size(), 80u);
  EXPECT_EQ(rows.front().y, 20);
  EXPECT_EQ(rows.back().y, 99);
  // The widest rows span the diameter; the centre, the four extreme pixels inside, the corners of the
  // disc's square outside.
  EXPECT_EQ((PixelRect{20, 59, 80, 1}), rows[39]);
  struct Case {
    int x, y;
    bool in;
  } cases[] = {{60, 60, true}, {20, 59, true}, {99, 60, true}, {59, 20, true}, {60, 99, true},
               {19, 60, false}, {100, 60, false}, {60, 19, false}, {60, 100, false}, {21, 21, false}, {98, 98, false}};
  for (const auto& c : cases) EXPECT_EQ(covered(rows, c.x, c.y), c.in) << c.x << "," << c.y;
}

TEST(WindowShape, RectanglesTakeEveryPixelTheyTouchAndScale) {
  // The bar at 100 % and the same areas at a page ratio of 2 over a window scale of 1.
  std::vector<Region> bar = {RegionRect{14, 102, 92, 24}};
  EXPECT_EQ(region_pixels(bar, 1.0), (std::vector<PixelRect>{{14, 102, 92, 24}}));
  EXPECT_EQ(region_pixels(bar, 2.0), (std::vector<PixelRect>{{28, 204, 184, 48}}));
  std::vector<Region> half = {RegionRect{0.5, 0.25, 1.0, 1.0}};
  EXPECT_EQ(region_pixels(half, 1.0), (std::vector<PixelRect>{{0, 0, 2, 2}}));
  std::vector<Region> disc = {RegionCircle{60, 60, 40}};
  EXPECT_EQ(region_pixels(disc, 1.5).size(), 120u);
}

TEST(WindowShape, NothingFromEmptyOrUnusableAreas) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Region> bad = {RegionCircle{60, 60, 0}, RegionCircle{nan, 60, 40}, RegionRect{0, 0, 0, 10},
                             RegionRect{0, 0, -5, 10}, RegionRect{inf, 0, 5, 5}, RegionRect{0, 0, 5e12, 5}};
  EXPECT_TRUE(region_pixels(bad, 1.0).empty());
  std::vector<Region> disc = {RegionCircle{60, 60, 40}};
  for (double f : {0.0, -1.0, nan, inf}) EXPECT_TRUE(region_pixels(disc, f).empty()) << f;
  EXPECT_TRUE(region_pixels({}, 1.0).empty());
}

}  // namespace
}  // namespace ulvane::app
