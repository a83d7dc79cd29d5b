/*
 * Drives the tray's click rule and its menu entries against a shell whose windows record the calls
 * made on them. Entries go in by id through on_tray_menu; the checks then read the window calls
 * and events, the ticks set on the tray, the UI state and the exit code. Each menu run gets its
 * own fixture, since calls and state add up from click to click.
 */
#include "app/tray_actions.hpp"

#include <gtest/gtest.h>

#include "shell_fixture.hpp"

namespace ulvane::app {
namespace {

using testing::ShellFixture;

struct RecordingTray : Tray {
  void set_pin_checked(bool on) override { ticks.push_back(on); }
  std::vector<bool> ticks;
};

// On xembed the left button toggles on its release alone, so a press and its release toggle once,
// not twice. On a status notifier it is the middle button that toggles.
TEST(TrayClicks, WhichClicksToggle) {
  struct Case {
    TrayHost host;
    TrayButton button;
    bool released, toggles;
  } cases[] = {
      {TrayHost::xembed, TrayButton::left, true, true},         {TrayHost::xembed, TrayButton::left, false, false},
      {TrayHost::xembed, TrayButton::right, true, false},       {TrayHost::xembed, TrayButton::middle, true, false},
      {TrayHost::status_notifier, TrayButton::middle, true, true},
      {TrayHost::status_notifier, TrayButton::left, true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_click_toggles(c.host, c.button, c.released), c.toggles);
}

TEST(TrayMenu, ShowTogglesByVisibility) {
  ShellFixture f;
  RecordingTray tray;
  // Shown again where the button was, not where the window manager would put a new window.
  f.state.win.float_frame.x = 562;
  f.state.win.float_frame.y = 296;
  on_tray_menu(f.shell, tray, "show");
  on_tray_menu(f.shell, tray, "show");
  EXPECT_EQ(f.windows.calls(),
            (std::vector<std::string>{"position main 562,296", "show main", "medallion main", "focus main", "hide main"}));
  // With the main window gone "show" adds no call, and neither does an unknown id, so the count
  // stays at five.
  f.windows.remove_window("main");
  on_tray_menu(f.shell, tray, "show");
  on_tray_menu(f.shell, tray, "bogus");
  EXPECT_EQ(f.windows.calls().size(), 5u);
}

TEST(TrayMenu, KeepOnTopTwice) {
  ShellFixture f;
  RecordingTray tray;
  on_tray_menu(f.shell, tray, "pin");
  EXPECT_TRUE(f.state.win.ui.pinned);
  EXPECT_TRUE(f.state.win.save_pending);
  on_tray_menu(f.shell, tray, "pin");
  EXPECT_FALSE(f.state.win.ui.pinned);
  EXPECT_EQ(tray.ticks, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.windows.calls(), (std::vector<std::string>{"on_top main true", "on_top main false"}));
  auto events = f.windows.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["pinned"], true);
  EXPECT_EQ(events[1].payload["pinned"], false);
}

TEST(TrayMenu, QuitSavesThenEndsWithZero) {
  for (bool writable : {true, false}) {
    ShellFixture f;
    RecordingTray tray;
    f.state.win.ui.ring_hue = 12.5;
    // "blocker" is a plain file, so a path below it can't be written and the save fails. Quit must
    // still end with 0.
    if (!writable) f.state.win.ui_path = f.dir.write("blocker", "x") / "ui-state.json";
    on_tray_menu(f.shell, tray, "quit");
    EXPECT_EQ(f.windows.wait_exit(), 0);
    if (writable) {
      EXPECT_EQ(load_ui_state(f.state.win.ui_path), f.state.win.ui);
    }
  }
}

}  // namespace
}  // namespace ulvane::app
