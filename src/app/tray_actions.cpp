#include "app/tray_actions.hpp"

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
  } else if (id == "quit") {
    {
      // Written here, not by the saver: the process ends before the saver's next round.
      std::lock_guard lk(shell.state.win_mutex);
      (void)save_ui_state(shell.state.win.ui, shell.state.win.ui_path);
    }
    shell.tasks.submit([&shell, app = shell.state.app] { quit_with_code(shell, app, 0); });
  }
}

}  // namespace ulvane::app
