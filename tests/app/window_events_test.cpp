#include "app/window_events.hpp"

#include <gtest/gtest.h>

#include "fake_clock.hpp"
#include "shell_fixture.hpp"

namespace ulvane::app {
namespace {

using testing::ShellFixture;
using Kind = WindowEvent::Kind;

TEST(WindowEvents, CloseEndAndScaleTable) {
  struct Case {
    const char* label;
    Kind kind;
    bool smoke;
    bool refused;
    std::vector<std::string> calls;
    std::string log;
  } cases[] = {
      {"main", Kind::close_requested, false, true, {"hide main"}, ""},
      {"main", Kind::close_requested, true, false, {}, ""},
      {"main", Kind::destroyed, false, false, {}, "main window closed"},
      {"full", Kind::destroyed, false, false, {}, "full window closed"},
      {"other", Kind::destroyed, false, false, {}, "other window closed"},
      {"full", Kind::scale_changed, false, false, {"medallion full"}, ""},
      {"main", Kind::scale_changed, false, false, {"medallion main"}, ""},
      {"main", Kind::resized, false, false, {}, ""},
  };
  for (const auto& c : cases) {
    ShellFixture f;
    if (c.smoke) f.state.smoke = std::make_unique<SmokeTarget>();
    f.windows.set_shown("main", true);
    EXPECT_EQ(on_window_event(f.shell, c.label, {c.kind}), c.refused) << c.label;
    EXPECT_EQ(f.windows.calls(), c.calls) << c.label;
    auto log = f.log();
    if (c.log.empty()) {
      EXPECT_EQ(log, "") << c.label;
    } else {
      EXPECT_NE(log.find("] " + c.log + "\n"), std::string::npos) << log;
    }
  }
}

// Where the window manager really put a window when it was shown: the button follows it (and is saved),
// the full view's own placement is left alone.
TEST(WindowEvents, ShownPlaceDifferentFromTheFrameIsTaken) {
  struct Case {
    const char* label;
    std::int32_t x, y;
    bool taken;
  } cases[] = {
      {"main", 1800, 296, true},  // clamped at the screen's edge
      {"main", 94, 455, true},    // placed anew when shown again
      {"main", 562, 296, false},  // where the frame says: nothing to do
      {"full", 94, 455, false},
  };
  for (const auto& c : cases) {
    ShellFixture f;
    f.state.win.float_frame = float_layout_rect(562, 296, 1.0, 100, FloatLayout::closed(), {0, 0, 1920, 1080});
    f.state.win.full_state = FullViewState::open;
    f.state.win.link_side = LinkSide::down;
    EXPECT_FALSE(on_window_event(f.shell, c.label, {Kind::shown, c.x, c.y}));
    const auto& win = f.state.win;
    EXPECT_EQ(win.float_frame.x, c.taken ? c.x : 562) << c.label << " " << c.x;
    EXPECT_EQ(win.float_frame.y, c.taken ? c.y : 296) << c.label << " " << c.x;
    EXPECT_EQ(win.ui.x, c.taken ? std::optional<std::int32_t>(c.x) : std::nullopt) << c.label << " " << c.x;
    EXPECT_EQ(win.save_pending, c.taken) << c.label << " " << c.x;
    // A joined view is unjoined by the button's new place only.
    EXPECT_EQ(win.link_side.has_value(), !c.taken) << c.label << " " << c.x;
  }
}

// A drag past the screen's edge: no place partly off screen is kept; once the button rests with the
// mouse button up it comes back whole on screen, and that is the place saved. A move on screen is kept
// at once.
TEST(WindowEvents, ADragPastTheEdgeEndsWithTheWholeButtonOnScreen) {
  testing::FakeClock clock;
  ShellFixture f(false, std::nullopt, clock);
  f.windows.areas = {{0, 0, 1920, 1080}};
  auto& win = f.state.win;
  win.float_frame = float_layout_rect(1700, 500, 1.0, 100, FloatLayout::closed(), {0, 0, 1920, 1080});
  auto drag_to = [&](std::int32_t x, std::int32_t y) {
    f.windows.place("main", x, y);
    on_window_event(f.shell, "main", {Kind::moved, x, y});
  };

  f.windows.pressed = true;
  drag_to(1880, 500);
  EXPECT_FALSE(win.ui.x.has_value());
  EXPECT_FALSE(win.save_pending);
  EXPECT_EQ(clock.pending(), 1u);
  // Still held: nothing moves, however long.
  clock.advance(std::chrono::seconds(2));
  drag_to(1890, 510);
  EXPECT_EQ(clock.pending(), 1u);
  f.windows.pressed = false;
  // Released, but moved just now: it waits for the rest.
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_FALSE(win.ui.x.has_value());
  f.windows.clear_record();
  clock.advance(std::chrono::milliseconds(300));
  EXPECT_EQ(f.windows.calls(), (std::vector<std::string>{"size main 120x128", "position main 1800,510"}));
  EXPECT_EQ(win.ui.x, 1800);
  EXPECT_EQ(win.ui.y, 510);
  EXPECT_TRUE(win.save_pending);
  EXPECT_FALSE(win.settling);
  EXPECT_EQ(clock.pending(), 0u);
  // The layout's own echo changes nothing; a move on screen is kept at once, with no timer.
  on_window_event(f.shell, "main", {Kind::moved, 1800, 510});
  drag_to(900, 400);
  EXPECT_EQ(win.ui.x, 900);
  EXPECT_EQ(win.ui.y, 400);
  EXPECT_EQ(clock.pending(), 0u);
}

}  // namespace
}  // namespace ulvane::app
