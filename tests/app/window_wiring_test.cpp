// The windows' commands, ui_set's relayout, the tray's "Open full view" and the setup hook's window
// threads, reached the way the shell reaches them.
#include <gtest/gtest.h>

#include <future>

#include "app/command_router.hpp"
#include "app/setup_hook.hpp"
#include "app/tray_actions.hpp"
#include "fake_clock.hpp"
#include "shell_fixture.hpp"

namespace ulvane::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ShellFixture;
using testing::call;
using testing::error_of;

// The first table pins where the router runs each command. The second sends commands through it
// and compares the error text, so a missing key, a wrong type and a negative number each keep
// their own message.
TEST(WindowRows, RunWhereTheyShouldAndReadTheirArguments) {
  struct Row {
    std::string_view name;
    RunsOn runs;
  } rows[] = {
      {"pop_info", RunsOn::task},        {"open_full", RunsOn::task},         {"full_show", RunsOn::task},
      {"float_hide", RunsOn::inline_main}, {"full_close", RunsOn::task},      {"float_layout", RunsOn::inline_main},
      {"full_closing", RunsOn::task},    {"float_regions", RunsOn::inline_main},
  };
  auto table = command_table();
  for (const auto& r : rows) {
    auto it = std::find_if(table.begin(), table.end(), [&](const CommandRow& c) { return c.name == r.name; });
    ASSERT_NE(it, table.end()) << r.name;
    EXPECT_EQ(it->runs, r.runs) << r.name;
  }
  // The rows check how arguments are read, not what a command achieves: full_show with gen 7
  // passes although no full view was opened. Regions given as a string are let through, and that
  // row also shows that dpr may be left out, while a dpr given as a string is refused.
  struct Case {
    std::string_view name;
    Json args;
    std::string error;  // "" = runs
  } cases[] = {
      {"float_layout", Json::object(),
       "invalid args `open` for command `float_layout`: command float_layout missing required key open"},
      {"float_regions", {{"dpr", 1}},
       "invalid args `regions` for command `float_regions`: command float_regions missing required key regions"},
      {"float_regions", {{"regions", "a string"}}, ""},
      {"float_regions", {{"regions", Json::array()}, {"dpr", "2"}},
       "invalid args `dpr` for command `float_regions`: invalid type: string \"2\", expected f64"},
      {"full_show", {{"gen", -1}}, "invalid args `gen` for command `full_show`: invalid value: integer `-1`, expected u64"},
      {"full_show", {{"gen", 7}}, ""},
      {"full_closing", Json::object(), ""},
  };
  for (const auto& c : cases) {
    ShellFixture f;
    EXPECT_EQ(error_of(call(f, c.name, c.args)), c.error) << c.name;
  }
}

TEST(WindowRows, OpenFullLogsFirstAndAnswersTheOpening) {
  // The clock is never advanced here, so a timer set on it can't fall due between the calls.
  FakeClock clock;
  ShellFixture f(false, std::nullopt, clock);
  auto got = call(f, "open_full", Json::object());
  ASSERT_TRUE(got) << error_of(got);
  EXPECT_EQ((*got)["phase"], "prep");
  // The calls below walk the first opening to its end: generation 1 is shown, full_closing gives
  // that generation back, and after full_close there is nothing left to close, so it answers null.
  // The value_or fallbacks differ from the wanted answers, so a failed call can't pass for a right
  // one.
  EXPECT_EQ(call(f, "full_show", {{"gen", 1}}).value_or(nullptr), true);
  EXPECT_EQ(call(f, "full_closing", Json::object()).value_or(nullptr), 1);
  EXPECT_EQ(call(f, "pop_info", Json::object()).value_or(nullptr)["state"], "closing");
  EXPECT_EQ(call(f, "full_close", Json::object()).value_or(false), nullptr);
  EXPECT_EQ(call(f, "full_closing", Json::object()).value_or(false), nullptr);
  auto log = f.log();
  EXPECT_LT(log.find("] open_full\n"), log.find("] full view: creating the window\n"));
}

// At 130 the button's 120x128 becomes 156x166, as 128 * 1.3 = 166.4. The strip towards a view
// joined below adds 28 at both sizes (128 to 156 at 100, 166 to 194 here), so it doesn't grow with
// ui_scale. The full view then starts at y 294, where the button's window ends (100 + 194), and
// stops 8 px above the screen's bottom (294 + 778 = 1072).
TEST(UiSetRelayout, OnlyASizeChangeMovesTheWindows) {
  struct Case {
    Json args;
    bool joined;
    std::vector<std::string> calls;
  } cases[] = {
      {{{"ui_scale", 130}}, false, {"size main 156x166", "position main 100,100"}},
      {{{"ui_scale", 102}}, false, {}},  // rounds to the 100 already stored
      {{{"ring_hue", 20}}, true, {}},
      // Joined below: the button grows with its strip, then the full view moves beside it.
      {{{"ui_scale", 130}}, true,
       {"size main 156x194", "position main 100,100", "size main 156x194", "position main 100,100", "medallion full",
        "position full 8,294", "size full 1280x778"}},
  };
  for (const auto& c : cases) {
    ShellFixture f;
    f.windows.areas = {{0, 0, 1920, 1080}};
    f.windows.set_shown("main", true);
    f.windows.place("main", 100, 100);
    f.state.win.float_frame = float_layout_rect(100, 100, 1.0, 100, FloatLayout::closed(), {0, 0, 1920, 1080});
    // A joined state takes three things that agree: a full view that is shown, the side it is
    // linked on, and a button frame laid out with the strip for that side.
    if (c.joined) {
      f.windows.set_shown("full", true);
      f.state.win.link_side = LinkSide::down;
      f.state.win.float_frame = float_layout_rect(100, 100, 1.0, 100, FloatLayout::linked(LinkSide::down), {0, 0, 1920, 1080});
    }
    ASSERT_TRUE(call(f, "ui_set", c.args));
    // The relayout may still be running on the task pool when ui_set has answered, so the calls
    // are read once the pool is idle.
    f.tasks.wait_idle(10s);
    EXPECT_EQ(f.windows.calls(), c.calls) << c.args.dump();
  }
}

// Drops the ticks, for tests that need a Tray but read nothing from it.
struct NoTray : Tray {
  void set_pin_checked(bool) override {}
};

TEST(TrayFullView, OpensAndLogsAFailure) {
  for (bool fails : {false, true}) {
    FakeClock clock;
    ShellFixture f(false, std::nullopt, clock);
    if (fails) f.windows.create_error = "no display";
    NoTray tray;
    on_tray_menu(f.shell, tray, "full");
    f.tasks.wait_idle(10s);
    // No page calls full_show here, so a good start stays at opening. A window that can't be
    // created puts the state back to closed, and the reason goes to the log.
    EXPECT_EQ(f.state.win.full_state, fails ? FullViewState::closed : FullViewState::opening);
    EXPECT_EQ(f.log().find("] open full view: no display\n") != std::string::npos, fails) << f.log();
  }
}

// The counting is done by the hook that makes the probe, not in here. It refuses to attach and
// reports no cursor.
class CountingProbe final : public CursorProbe {
 public:
  bool attach() override { return false; }
  bool visible() override { return false; }
  std::optional<ScreenPoint> cursor() override { return std::nullopt; }
};

// A smoke run makes no probe and leaves the full view alone even when full is set. Otherwise setup
// makes one probe, and full opens the view after a delay, seen here as generation 1.
TEST(SetupWindows, HitTestThreadAndTheFullViewAfterStart) {
  struct Case {
    bool smoke, full;
    int probes;
    std::uint64_t gen;
  } cases[] = {
      {false, true, 1, 1},
      {false, false, 1, 0},
      {true, true, 0, 0},
  };
  for (const auto& c : cases) {
    ShellFixture f(true);
    // The threads outlive the test: none of them may wake before the process ends.
    f.shell.timings.smoke_timeout = std::chrono::hours(1);
    f.shell.timings.saver_period = std::chrono::hours(1);
    f.shell.timings.watchdog_interval = std::chrono::hours(1);
    f.shell.timings.hit_poll_far = std::chrono::hours(1);
    f.shell.timings.full_open_fallback = std::chrono::hours(1);
    // The one delay kept short, since the test waits for it.
    f.shell.timings.full_after_start = 20ms;
    int probes = 0;
    NoTray tray;
    SetupHooks hooks{
        [](bool) -> std::expected<void, std::string> { return {}; },
        [&tray](std::string_view, bool) -> std::expected<Tray*, std::string> { return &tray; },
        [&probes]() -> std::shared_ptr<CursorProbe> {
          ++probes;
          return std::make_shared<CountingProbe>();
        },
    };
    ASSERT_TRUE(setup_app(f.shell, hooks, {.smoke = c.smoke, .full = c.full}));
    // The count is a plain int read without a lock, so the probe hook has to run before setup_app
    // returns.
    EXPECT_EQ(probes, c.probes);
    // The delayed opening may change gen from another thread, so it is read under the window
    // mutex.
    auto gen = [&] {
      std::lock_guard lk(f.state.win_mutex);
      return f.state.win.gen;
    };
    // Waits up to 3 s for the wanted generation. Rows that want 0 leave the loop at once; the 50
    // ms after it, longer than the 20 ms delay, give an unwanted opening time to show.
    for (int i = 0; i < 300 && gen() < c.gen; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gen(), c.gen);
  }
}

}  // namespace
}  // namespace ulvane::app
