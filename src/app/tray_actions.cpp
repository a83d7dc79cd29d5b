#include "app/tray_actions.hpp"

#include "app/app_log.hpp"
#include "app/full_view.hpp"
#include "app/smoke_run.hpp"
#include "app/ui_commands.hpp"

namespace ulvane::app {

bool tray_click_toggles(TrayHost host, TrayButton button, bool released) {
  if (host == TrayHost::xembed) return button == TrayButton::left && released;
  return button == TrayButton::middle;
}

void toggle_float_window(Shell& shell) {
  if (!shell.windows.exists(kMainWindow)) return;
  if (shell.windows.visible(kMainWindow).value_or(false)) {
    shell.windows.hide(kMainWindow);
    return;
  }
  // A window shown again is placed by the window manager's own rule unless it is given its place: the
  // button comes back where it was (and the shown handler follows wherever the manager still puts it).
  std::pair<std::int32_t, std::int32_t> at;
  {
    std::lock_guard lk(shell.state.win_mutex);
    at = {shell.state.win.float_frame.x, shell.state.win.float_frame.y};
  }
  shell.windows.set_position(kMainWindow, at.first, at.second);
  shell.windows.show(kMainWindow);
  shell.windows.set_medallion(kMainWindow);
  shell.windows.focus(kMainWindow);
}

void on_tray_menu(Shell& shell, Tray& tray, std::string_view id) {
  if (id == "show") {
    toggle_float_window(shell);
  } else if (id == "pin") {
    bool pinned;
    {
      std::lock_guard lk(shell.state.win_mutex);
      pinned = shell.state.win.ui.pinned = !shell.state.win.ui.pinned;
      shell.state.win.save_pending = true;
    }
    tray.set_pin_checked(pinned);
    emit_ui_state(shell, pinned);
  } else if (id == "full") {
    shell.tasks.submit([&shell] { open_full_logged(shell); });
  } else if (id == "quit") {
    {
      // Written here, not by the saver: the process ends before the saver's next round.
      std::lock_guard lk(shell.state.win_mutex);
      (void)save_ui_state(shell.state.win.ui, shell.state.win.ui_path);
    }
    shell.tasks.submit([&shell, app = shell.state.app] { quit_with_code(shell, app, 0); });
  }
}

void open_full_logged(Shell& shell) {
  if (auto opened = open_full_view(shell); !opened) log_line("open full view: " + opened.error());
}

void open_full_after_start(Shell& shell) {
  shell.clock.after(shell.timings.full_after_start, "ulvane-full-at-start", [&shell] { (void)open_full_view(shell); });
}

}  // namespace ulvane::app
