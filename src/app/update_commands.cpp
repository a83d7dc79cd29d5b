/*
 * Connects the updater to the shell in both directions: the host methods pass its callbacks on to
 * the log, the windows and the app core, and the commands pass page calls to the service. The
 * commands dereference `shell.updates`, which must be set before one of them runs.
 */
#include "app/update_commands.hpp"

#include "app/app_log.hpp"
#include "appkit/app_start.hpp"

namespace ulvane::app {

// The namespace is needed: a bare `log_line` would find this method and call itself without end.
void ShellUpdateHost::log_line(std::string_view line) { app::log_line(line); }

void ShellUpdateHost::emit_update(const Json& status) { shell_.windows.emit(kUpdateEvent, status); }

void ShellUpdateHost::save_ui() {
  // Held through the write so that no other holder of the lock changes the state while it is being
  // saved.
  std::lock_guard lk(shell_.state.win_mutex);
  (void)save_ui_state(shell_.state.win.ui, shell_.state.win.ui_path);
}

void ShellUpdateHost::release() { app_release(*shell_.state.app); }

void ShellUpdateHost::app_start() { (void)ulvane::app_start(shell_.state.app); }

void ShellUpdateHost::exit_process(int code) { shell_.windows.exit(code); }

CommandAnswer update_check_command(Shell& shell, const CommandArgs&, std::string_view) {
  return update::check_for_update(*shell.updates, false);
}

CommandAnswer update_status_command(Shell& shell, const CommandArgs&, std::string_view) {
  return update::update_status(*shell.updates);
}

CommandAnswer update_install_command(Shell& shell, const CommandArgs&, std::string_view) {
  return update::install_update(*shell.updates);
}

void arm_update_check(Shell& shell, bool smoke) {
  if (smoke || !update::updates_enabled(shell.state.demo, shell.updates->options.env)) return;
  shell.state.update_timer = update::update_check_timer(*shell.updates);
}

}  // namespace ulvane::app
