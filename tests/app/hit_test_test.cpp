/*
 * Checks how the main window lets the mouse through wherever the cursor is outside its solid
 * regions: first the pure step, then one cycle that tells the window system, then the polling
 * loop. The step answers with click-through and nearness; the cycle keeps the first in the shared
 * window state and the second in its HitTester, and nearness sets how long the loop sleeps. A
 * scripted probe plays the cursor and the window's visibility, and the recording window system
 * shows what was told.
 */
#include "app/hit_test.hpp"

#include <gtest/gtest.h>

#include "fake_clock.hpp"
#include "shell_fixture.hpp"

namespace ulvane::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ShellFixture;

// The button alone at 1000,500: 120 x 128, and 240 x 256 at dpr 2.
const FloatFrame kFrame = float_layout_rect(1000, 500, 1.0, 100, FloatLayout::closed(), {0, 0, 1920, 1080});
const FloatFrame kFrame2 = float_layout_rect(1000, 500, 2.0, 100, FloatLayout::closed(), {0, 0, 1920, 1080});

// A screen point becomes page pixels by taking off the frame's corner and dividing by dpr:
// 1199,725 at dpr 2 is 99.5,112.5. The circle includes its rim; the rectangle includes its left
// edge but not its right and bottom ones, at 100 and 128. Near reaches 64 pixels past the window:
// 1000 - 64 = 936 and 628 + 64 = 692 still count, 935 and 1120 + 65 = 1185 do not.
TEST(HitTest, StepTable) {
  const std::vector<Region> disc_and_bar = {RegionCircle{60, 60, 50}, RegionRect{0, 110, 100, 18}};
  struct Case {
    const char* name;
    std::vector<Region> regions;
    double dpr;
    ScreenPoint cursor;
    std::optional<HitStep> want;
    // A reference, so it has to bind to an object that outlives the table; both frames used are
    // constants at namespace level.
    const FloatFrame& frame = kFrame;
  } cases[] = {
      {"the disc's centre", disc_and_bar, 1.0, {1060, 560}, HitStep{false, true}},
      {"exactly on the circle's rim", disc_and_bar, 1.0, {1110, 560}, HitStep{false, true}},
      {"just outside the rim", disc_and_bar, 1.0, {1111, 560}, HitStep{true, true}},
      {"on the rectangle's left edge", disc_and_bar, 1.0, {1000, 615}, HitStep{false, true}},
      {"on the rectangle's right edge", disc_and_bar, 1.0, {1100, 615}, HitStep{true, true}},
      {"on the rectangle's bottom edge", disc_and_bar, 1.0, {1010, 628}, HitStep{true, true}},
      {"in page pixels at dpr 2: 199 is 99.5, inside", disc_and_bar, 2.0, {1199, 725}, HitStep{false, true}, kFrame2},
      {"in page pixels at dpr 2: 200 is the right edge", disc_and_bar, 2.0, {1200, 725}, HitStep{true, true}, kFrame2},
      {"64 px left of the window: near", disc_and_bar, 1.0, {936, 560}, HitStep{true, true}},
      {"65 px left of the window: far", disc_and_bar, 1.0, {935, 560}, HitStep{true, false}},
      {"64 px below the bottom edge: near", disc_and_bar, 1.0, {1060, 692}, HitStep{true, true}},
      {"65 px right of the right edge: far", disc_and_bar, 1.0, {1185, 560}, HitStep{true, false}},
      {"no regions: nothing tested", {}, 1.0, {1060, 560}, std::nullopt},
      {"no ratio yet: nothing tested", disc_and_bar, 0.0, {1060, 560}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = hit_test_step(c.frame, c.regions, c.dpr, c.cursor);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    // Both sides are empty here, and reading through them below would be undefined.
    if (!got) continue;
    EXPECT_EQ(got->click_through, c.want->click_through) << c.name;
    EXPECT_EQ(got->near, c.want->near) << c.name;
  }
}

class ScriptedProbe final : public CursorProbe {
 public:
  bool attach() override { return attached; }
  bool visible() override { return shown; }
  std::optional<ScreenPoint> cursor() override {
    ++reads;
    // The loop runs until it is stopped, so the read numbered stop_after asks for that itself,
    // with no second thread.
    if (stop_after && reads >= *stop_after) stop.request_stop();
    return at;
  }
  bool attached = true;
  bool shown = true;
  std::optional<ScreenPoint> at;
  int reads = 0;
  std::optional<int> stop_after;
  std::stop_source stop;
};

std::vector<std::string> cursor_calls(testing::RecordingWindows& w) {
  std::vector<std::string> out;
  // The prefix leaves out the other recorded calls, so a test fails only over calls about the
  // cursor.
  for (auto& c : w.calls())
    if (c.starts_with("ignore_cursor")) out.push_back(c);
  return out;
}

// Six cycles give two calls. Click-through starts off, so the first point outside is already a
// flip; the two skipped cycles leave the stored value alone, and the first readable point on the
// disc flips it back.
TEST(HitTest, WindowToldOnlyOnAFlip) {
  ShellFixture f;
  f.state.win.float_frame = kFrame;
  f.state.win.regions = {RegionCircle{60, 60, 50}};
  f.state.win.regions_dpr = 1.0;
  ScriptedProbe probe;
  HitTester tester;
  struct Step {
    std::optional<ScreenPoint> cursor;
    bool shown;
  } steps[] = {
      {ScreenPoint{500, 500}, true},    // outside: through
      {ScreenPoint{400, 500}, true},    // still outside: no call
      {ScreenPoint{1060, 560}, false},  // hidden: skipped
      {std::nullopt, true},             // cursor unreadable: skipped
      {ScreenPoint{1060, 560}, true},   // inside: takes the cursor again
      {ScreenPoint{1061, 560}, true},
  };
  for (const auto& s : steps) {
    probe.at = s.cursor;
    probe.shown = s.shown;
    hit_test_cycle(f.shell, probe, tester);
  }
  EXPECT_EQ(cursor_calls(f.windows), (std::vector<std::string>{"ignore_cursor main true", "ignore_cursor main false"}));
  EXPECT_FALSE(f.state.win.click_through);
  // The hidden cycle in the middle clears the flag, and the later ones over the disc set it again.
  EXPECT_TRUE(tester.near);
}

TEST(HitTest, NearFlagAcrossSkippedCycles) {
  ShellFixture f;
  f.state.win.float_frame = kFrame;
  ScriptedProbe probe;
  probe.at = ScreenPoint{1060, 560};
  // Starts as near, so that a cycle which clears the flag can be told from one which leaves it.
  HitTester tester{true};
  // No regions yet: the flag stays as it was and nothing is told.
  hit_test_cycle(f.shell, probe, tester);
  EXPECT_TRUE(tester.near);
  // A hidden window, or one not yet found, clears it.
  probe.shown = false;
  hit_test_cycle(f.shell, probe, tester);
  EXPECT_FALSE(tester.near);
  tester.near = true;
  probe.shown = true;
  probe.attached = false;
  hit_test_cycle(f.shell, probe, tester);
  EXPECT_FALSE(tester.near);
  EXPECT_TRUE(cursor_calls(f.windows).empty());
}

TEST(HitTest, PollsFastNearTheWindow) {
  FakeClock clock;
  ShellFixture f(false, std::nullopt, clock);
  f.state.win.float_frame = kFrame;
  f.state.win.regions = {RegionCircle{60, 60, 50}};
  f.state.win.regions_dpr = 1.0;
  ScriptedProbe probe;
  probe.at = ScreenPoint{1060, 560};
  probe.stop_after = 3;
  run_hit_test(f.shell, probe, probe.stop.get_token());
  // The loop sleeps before it looks. The first sleep is 30 ms as nothing is known to be near, the
  // first read over the disc brings it down to 8 ms, and the third read asks for the stop, so no
  // fourth sleep follows.
  EXPECT_EQ(clock.slept, (std::vector<std::chrono::milliseconds>{30ms, 8ms, 8ms}));
}

}  // namespace
}  // namespace ulvane::app
