/*
 * Checks the small calculations behind the windows' setup: icon sizes and entries, the monitor
 * list and the button's place. They take plain values and return a result, apart from
 * monitor_rects, which asks a recording window system for its areas and its primary monitor.
 */
#include "app/window_icons.hpp"

#include <gtest/gtest.h>

#include "app/setup_hook.hpp"
#include "recording_windows.hpp"

namespace ulvane::app {
namespace {

// The two smaller sizes follow the scale while 256 stays; a scale of 0 counts as 1.
TEST(WindowIcons, SizesPerScale) {
  EXPECT_EQ(window_icon_sizes(1), (std::array<std::uint32_t, 3>{256, 32, 16}));
  EXPECT_EQ(window_icon_sizes(2), (std::array<std::uint32_t, 3>{256, 64, 32}));
  EXPECT_EQ(window_icon_sizes(0), (std::array<std::uint32_t, 3>{256, 32, 16}));
}

TEST(WindowIcons, EntryPick) {
  std::vector<IcoEntry> medallion;
  for (std::uint32_t w : {16, 24, 32, 48, 64, 128, 256}) medallion.push_back({0, 1, w, w});
  struct Case {
    std::uint32_t size;
    std::size_t want;
  } cases[] = {{40, 3}, {20, 1}, {16, 0}, {1, 0}, {256, 6}, {300, 6}, {64, 4}};
  // The narrowest entry at least as wide as asked wins, or the widest if none is: 40 picks index 3
  // (48 wide), 300 picks index 6 (256 wide).
  for (const auto& c : cases) EXPECT_EQ(pick_icon_entry(medallion, c.size), c.want) << c.size;
  // Equals: the first of those wide enough, the last of the widest.
  std::vector<IcoEntry> twins = {{0, 1, 32, 32}, {0, 1, 32, 32}, {0, 1, 16, 16}};
  EXPECT_EQ(pick_icon_entry(twins, 20), 0u);
  EXPECT_EQ(pick_icon_entry(twins, 64), 1u);
  EXPECT_EQ(pick_icon_entry({}, 32), std::nullopt);
}

TEST(WindowIcons, TrayPicture) {
  EXPECT_EQ(tray_icon_pixels(1.0), 32u);
  EXPECT_EQ(tray_icon_pixels(2.0), 32u);
  EXPECT_EQ(tray_icon_pixels(2.25), 64u);
}

TEST(Monitors, PrimaryFirstAndListedOnce) {
  testing::RecordingWindows w;
  w.areas = {{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}};
  // The primary is one of the areas too, so it moves to the front and isn't added a second time.
  w.primary = MonitorRect{1920, 0, 1280, 1024};
  auto got = monitor_rects(w);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].x, 1920);
  EXPECT_EQ(got[1].x, 0);
  w.primary.reset();
  EXPECT_EQ(monitor_rects(w)[0].x, 0);
}

TEST(ButtonPlace, SavedFirstRunAndNoMonitor) {
  std::vector<MonitorRect> monitors = {{100, 50, 1920, 1040}};
  UiState ui;
  auto first = place_button(ui, 1.0, monitors);
  // The first place is 24 px in from the monitor's corner: 100 + 24 and 50 + 24. Without a monitor
  // the corner is 0,0.
  EXPECT_EQ((std::tuple{first.x, first.y, first.changed}), (std::tuple{124, 74, true}));
  auto none = place_button(ui, 1.0, {});
  EXPECT_EQ((std::tuple{none.x, none.y, none.changed}), (std::tuple{24, 24, true}));
  ui.x = 400;
  ui.y = 300;
  auto kept = place_button(ui, 1.0, monitors);
  EXPECT_EQ((std::tuple{kept.x, kept.y, kept.changed}), (std::tuple{400, 300, false}));
  ui.x = -5000;
  EXPECT_TRUE(place_button(ui, 1.0, monitors).changed);
}

}  // namespace
}  // namespace ulvane::app
