/*
 * Checks where the float window goes: a button that can open a menu or be joined on one side, laid
 * out within a monitor. The window may start left of or above the button, so a relayout has to
 * find the button from the last `float_frame` and build the new frame around it. The tests
 * therefore set frame, window place, menu and link state together before a call, then compare the
 * new frame and the recorded window calls.
 */
#include "app/float_window.hpp"

#include <gtest/gtest.h>

#include "shell_fixture.hpp"

namespace ulvane::app {
namespace {

using testing::ShellFixture;

CommandArgs given(std::initializer_list<std::optional<Json>> args) { return CommandArgs(args); }

const MonitorRect kScreen{0, 0, 1920, 1080};

TEST(FloatWindow, RelayoutFromEachPreviousFrame) {
  // At 1800 a menu 520 wide would end at 2320, past 1920, so it flips: 1800 + 120 - 520 = 1400,
  // and closing adds the 400 back. A join above puts a strip of 28 x dpr over the button: at dpr 1
  // the window moves from y 100 to 72 and grows from 128 to 156 high.
  struct Case {
    const char* name;
    FloatFrame previous;           // as laid out before; the window stands at its x, y
    double dpr;
    std::uint32_t ui_scale;        // of `ui` now
    // Empty leaves the menu as `menu_open` has it.
    std::optional<bool> open;
    std::optional<LinkSide> link;
    FloatFrame want;
  } cases[] = {
      {"open at x 1800: 520 wide, ending at the button's right edge",
       float_layout_rect(1800, 100, 1.0, 100, FloatLayout::closed(), kScreen), 1.0, 100, true, {},
       {1400, 100, 520, 508, 100, FloatLayout::open(), true, false}},
      {"closing a menu flipped left puts the button back",
       float_layout_rect(1800, 100, 1.0, 100, FloatLayout::open(), kScreen), 1.0, 100, false, {},
       {1800, 100, 120, 128, 100, FloatLayout::closed(), false, false}},
      {"closing a menu flipped up puts the button back",
       float_layout_rect(100, 1000, 1.0, 100, FloatLayout::open(), kScreen), 1.0, 100, false, {},
       {100, 1000, 120, 128, 100, FloatLayout::closed(), false, false}},
      {"joined above, laid out alone: down by R(28 x dpr)",
       float_layout_rect(100, 100, 2.0, 100, FloatLayout::linked(LinkSide::up), kScreen), 2.0, 100, {}, {},
       {100, 100, 240, 256, 100, FloatLayout::closed(), false, false}},
      {"joined left, laid out alone: right by R(28 x dpr)",
       float_layout_rect(300, 100, 1.5, 100, FloatLayout::linked(LinkSide::left), kScreen), 1.5, 100, {}, {},
       {300, 100, 180, 192, 100, FloatLayout::closed(), false, false}},
      {"joined below becomes joined right in place",
       float_layout_rect(300, 100, 1.0, 100, FloatLayout::linked(LinkSide::down), kScreen), 1.0, 100, {},
       LinkSide::right, {300, 100, 148, 128, 100, FloatLayout::linked(LinkSide::right), false, false}},
      {"button alone, joined above: the strip grows over it",
       float_layout_rect(300, 100, 1.0, 100, FloatLayout::closed(), kScreen), 1.0, 100, {}, LinkSide::up,
       {300, 72, 120, 156, 100, FloatLayout::linked(LinkSide::up), false, false}},
      {"a size change under an open flipped menu: the button is where the old size put it",
       float_layout_rect(1800, 100, 1.0, 130, FloatLayout::open(), kScreen), 1.0, 100, {}, {},
       // The menu was laid out at 130 %: 556 wide, the 156-pixel button at its right end, at 1800.
       float_layout_rect(1800, 100, 1.0, 100, FloatLayout::open(), kScreen)},
  };
  for (const auto& c : cases) {
    ShellFixture f;
    f.windows.areas = {kScreen};
    f.windows.scale = c.dpr;
    f.windows.place("main", c.previous.x, c.previous.y);
    f.state.win.float_frame = c.previous;
    // `previous` keeps the scale it was laid out at, which can differ from this one. In the last
    // row the old button is 156 wide and the new one 120; measuring back from the right end with
    // 120 would put the button 36 pixels too far right.
    f.state.win.ui.ui_scale = c.ui_scale;
    // Must agree with the layout of `previous`, since rows with an empty `open` go by it.
    f.state.win.menu_open = c.previous.layout.kind == FloatLayout::Kind::open;
    f.state.win.link_side = c.link;
    auto got = relayout_float(f.shell, c.open);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name << ": " << got->x << "," << got->y << " " << got->width << "x" << got->height;
    EXPECT_EQ(f.state.win.float_frame, c.want) << c.name;
    EXPECT_EQ(f.windows.calls(),
              (std::vector<std::string>{"size main " + std::to_string(c.want.width) + "x" + std::to_string(c.want.height),
                                        "position main " + std::to_string(c.want.x) + "," + std::to_string(c.want.y)}))
        << c.name;
  }
}

TEST(FloatWindow, MonitorOfTheButton) {
  const std::vector<MonitorRect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  // The point looked up is the origin plus 10 on both axes, and a monitor holds its left edge but
  // not its right one: 1909 + 10 = 1919 is on the first, 1910 + 10 = 1920 on the second. An empty
  // list gives a 1920 x 1080 screen.
  struct Case {
    std::pair<std::int32_t, std::int32_t> origin;
    std::vector<MonitorRect> monitors;
    MonitorRect want;
  } cases[] = {
      {{2000, 10}, two, two[1]},
      {{1910, 10}, two, two[1]},    // +10 lands on the second's left edge, which is inside
      {{1909, 10}, two, two[0]},
      {{-50, 100}, two, two[0]},    // on no monitor: the first (the primary)
      {{100, 1070}, two, two[0]},   // +10 on the far edge: outside every one
      {{100, 100}, {}, {0, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    auto got = monitor_at(c.origin, c.monitors);
    EXPECT_TRUE(got.x == c.want.x && got.width == c.want.width) << c.origin.first << "," << c.origin.second;
  }
}

TEST(FloatWindow, LayoutCommand) {
  {
    ShellFixture f;
    f.windows.remove_window("main");
    // With no window the answer has no `ui_scale`, and the menu is not marked open.
    EXPECT_EQ(float_layout_command(f.shell, given({true}), "main").value_or(nullptr),
              (Json{{"flip_x", false}, {"flip_y", false}, {"link", nullptr}}));
    EXPECT_TRUE(f.windows.calls().empty());
    EXPECT_FALSE(f.state.win.menu_open);
  }
  {
    ShellFixture f;
    f.windows.areas = {kScreen};
    f.windows.place("main", 1800, 1000);
    f.state.win.float_frame = float_layout_rect(1800, 1000, 1.0, 100, FloatLayout::closed(), kScreen);
    EXPECT_EQ(float_layout_command(f.shell, given({true}), "main").value_or(nullptr),
              (Json{{"flip_x", true}, {"flip_y", true}, {"link", nullptr}, {"ui_scale", 100}}));
    EXPECT_EQ(f.windows.calls().back(), "focus main");
    // Puts the window at the frame just laid out, so closing starts from 1400, 620 and must find
    // the button at 1800, 1000 again.
    f.windows.place("main", f.state.win.float_frame.x, f.state.win.float_frame.y);
    f.state.win.link_side = LinkSide::left;
    EXPECT_EQ(float_layout_command(f.shell, given({false}), "main").value_or(nullptr),
              (Json{{"flip_x", false}, {"flip_y", false}, {"link", "left"}, {"ui_scale", 100}}));
    EXPECT_NE(f.windows.calls().back(), "focus main");
    // The button is back at 1800, and the strip joined on its left takes the 28 pixels before it.
    EXPECT_EQ(f.state.win.float_frame.x, 1800 - 28);
  }
}

TEST(FloatWindow, RegionsCommand) {
  Json circle = {{"kind", "circle"}, {"x", 60}, {"y", 60}, {"r", 50}};
  Json twenty = Json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back(circle);
  // This entry lies among the first 16, and 15 of the 19 circles are kept, which agrees with 16
  // entries read and the bad one dropped.
  twenty[3] = "not a region";
  // A page scale of 0.25 or 7.9 is used as given; 0.2, 8 and an absent one fall back to the
  // window's 1.5. Regions that are not a list count as none.
  struct Case {
    Json regions;
    std::optional<Json> page_dpr;
    std::size_t kept;
    double dpr;
  } cases[] = {
      {twenty, 2, 15, 2.0},
      {Json::array({circle}), 0.2, 1, 1.5},
      {Json::array({circle}), 8, 1, 1.5},
      {Json::array({circle}), 0.25, 1, 0.25},
      {Json::array({circle}), 7.9, 1, 7.9},
      {Json::array({circle}), std::nullopt, 1, 1.5},
      {"a string", 2, 0, 2.0},
  };
  for (const auto& c : cases) {
    ShellFixture f;
    f.windows.scale = 1.5;
    // Starts with one old region, so the row that keeps 0 shows it cleared and the rows that keep
    // 1 show it replaced, not added to.
    f.state.win.regions = {RegionCircle{1, 1, 1}};
    auto got = float_regions_command(f.shell, given({c.regions, c.page_dpr}), "main");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->is_null());
    EXPECT_EQ(f.state.win.regions.size(), c.kept) << c.regions.dump();
    EXPECT_EQ(f.state.win.regions_dpr, c.dpr) << c.page_dpr.value_or("none").dump();
    // The window's shape follows the same areas, whichever window asked.
    EXPECT_EQ(f.windows.calls().back(), "solid main " + std::to_string(c.kept) + " at " + std::to_string(c.dpr));
  }
}

TEST(FloatWindow, HideCommand) {
  ShellFixture f;
  f.windows.set_shown("main", true);
  // Null is the success answer, so an error is turned into false to stay distinct.
  EXPECT_EQ(float_hide_command(f.shell, {}, "main").value_or(false), nullptr);
  EXPECT_EQ(f.windows.visible("main"), false);
  EXPECT_FALSE(f.state.win.menu_open);
}

}  // namespace
}  // namespace ulvane::app
