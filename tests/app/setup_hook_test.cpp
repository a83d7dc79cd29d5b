/*
 * Runs the application's setup with hooks that note their calls instead of making a real window
 * and tray, then checks the hooks' order, the window calls and the state left behind. A smoke run,
 * a normal run and one whose tray fails are covered. Timers that would act during or after a test
 * are set to an hour.
 */
#include "app/setup_hook.hpp"

#include <gtest/gtest.h>

#include "shell_fixture.hpp"

namespace ulvane::app {
namespace {

using testing::ShellFixture;
using testing::error_of;

struct NoTray : Tray {
  void set_pin_checked(bool) override {}
};

struct Recorded {
  std::vector<std::string> steps;
  NoTray tray;
  // The hooks point back at this object and hand out its tray, so it has to outlive them. The
  // error is captured by copy, as the parameter is gone once this returns.
  SetupHooks hooks(std::optional<std::string> tray_error = {}) {
    return {
        [this](bool pinned) -> std::expected<void, std::string> {
          steps.push_back(pinned ? "main pinned" : "main");
          return {};
        },
        [this, tray_error](std::string_view tooltip, bool) -> std::expected<Tray*, std::string> {
          // Noted before the error is returned, so a failed tray still counts as a step.
          steps.push_back("tray " + std::string(tooltip));
          if (tray_error) return std::unexpected(*tray_error);
          return &tray;
        },
    };
  }
};

TEST(SetupHook, SmokeRunPlacesMainHiddenAndBuildsNoTray) {
  ShellFixture f(true);
  f.windows.areas = {{0, 0, 1280, 1000}};
  f.shell.timings.smoke_timeout = std::chrono::hours(1);
  Recorded r;
  ASSERT_TRUE(setup_app(f.shell, r.hooks(), {.smoke = true}));
  EXPECT_FALSE(f.state.update_timer);
  EXPECT_EQ(r.steps, std::vector<std::string>{"main"});
  auto calls = f.windows.calls();
  // No "show main" appears: the window is sized and placed but stays hidden. With no saved
  // position it goes to 24,24, and that spot is marked for saving.
  EXPECT_EQ(calls, (std::vector<std::string>{"medallion main", "size main 120x128", "position main 24,24"}));
  EXPECT_EQ(f.state.win.ui.x, 24);
  EXPECT_TRUE(f.state.win.save_pending);
  EXPECT_EQ(f.state.win.float_frame.width, 120);
}

TEST(SetupHook, NormalRunShowsMainThenBuildsTheTray) {
  ShellFixture f(true);
  f.state.win.ui.pinned = true;
  f.windows.areas = {{0, 0, 1280, 1000}};
  f.windows.scale = 2.0;
  // The saver and the watchdog outlive the test: they must not wake before the process ends.
  f.shell.timings.saver_period = std::chrono::hours(1);
  f.shell.timings.watchdog_interval = std::chrono::hours(1);
  Recorded r;
  ASSERT_TRUE(setup_app(f.shell, r.hooks(), {}));
  EXPECT_EQ(r.steps, (std::vector<std::string>{"main pinned", "tray Ulvane (demo library)"}));
  auto calls = f.windows.calls();
  // Scale 2 doubles the size to 240 x 256 but not the 24 pixel distance from the corner. The
  // medallion is set a second time after the window is shown.
  EXPECT_EQ(calls, (std::vector<std::string>{"medallion main", "size main 240x256", "position main 24,24", "show main",
                                             "medallion main"}));
}

TEST(SetupHook, TrayFailureEndsTheSetup) {
  ShellFixture f;
  f.shell.timings.smoke_timeout = std::chrono::hours(1);
  Recorded r;
  // The hook's own text comes back unchanged as the error of the whole setup.
  EXPECT_EQ(error_of(setup_app(f.shell, r.hooks("no tray here"), {})), "no tray here");
  // The quiet update check was armed before the windows.
  EXPECT_TRUE(f.state.update_timer);
}

}  // namespace
}  // namespace ulvane::app
