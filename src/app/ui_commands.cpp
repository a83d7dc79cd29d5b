/*
 * Reads and changes the button's settings for the pages. A change is made under the window mutex
 * together with its save flag, and the resulting view is copied out there; window calls, the new
 * layout and the event follow once the lock is free. The autostart commands go to the platform's
 * entry instead, except in a demo run, which leaves it alone.
 */
#include "app/ui_commands.hpp"

#include "app/app_log.hpp"
#include "app/float_window.hpp"
#include "app/full_view.hpp"
#include "platform/autostart.hpp"
#include "platform/environment.hpp"

namespace ulvane::app {

namespace {

// The order is that of the command's arguments: `ui_set_command` pairs them by index and takes
// argument 0 to be `pinned`, so both must change together.
constexpr const char* kUiSetKeys[] = {"pinned",   "first_run_done", "ring_style", "ring_hue",
                                      "ui_scale", "click_sound",    "click_style"};

Json current_view(Shell& shell) {
  std::lock_guard lk(shell.state.win_mutex);
  return ui_state_json(shell.state.win.ui);
}

}  // namespace

void emit_ui_state(Shell& shell, bool pinned) {
  shell.windows.set_always_on_top(kMainWindow, pinned);
  shell.windows.emit(kUiEvent, current_view(shell));
}

bool autostart_on(bool demo) {
  if (demo) return false;
  return platform::autostart_enabled(platform::autostart_file());
}

CommandAnswer ui_set_command(Shell& shell, const CommandArgs& args, std::string_view) {
  // Every key is present in the change, null where the argument was not given.
  Json change = Json::object();
  for (std::size_t i = 0; i < std::size(kUiSetKeys); ++i) change[kUiSetKeys[i]] = args[i] ? *args[i] : Json(nullptr);
  Json view;
  std::uint32_t scale_before;
  {
    std::lock_guard lk(shell.state.win_mutex);
    // Read under the same lock as the change, so the comparison below sees just this call's effect
    // on the size.
    scale_before = shell.state.win.ui.ui_scale;
    apply_ui_set(shell.state.win.ui, change);
    shell.state.win.save_pending = true;
    view = ui_state_json(shell.state.win.ui);
  }
  // The window is touched only when the caller gave `pinned`; the value comes from the stored
  // state after the change.
  if (args[0]) shell.windows.set_always_on_top(kMainWindow, view["pinned"].get<bool>());
  if (view["ui_scale"].get<std::uint32_t>() != scale_before) {
    // The button takes its new size where it stands; a joined full view moves to stay beside it.
    relayout_float(shell, std::nullopt);
    bool joined;
    {
      std::lock_guard lk(shell.state.win_mutex);
      joined = shell.state.win.link_side.has_value();
    }
    // The placement runs on the pool, so the command answers without waiting for it, and its
    // result is dropped.
    if (joined) shell.tasks.submit([&shell] { (void)create_full_window(shell, false); });
  }
  log_line("ui_set -> " + json_compact(view));
  shell.windows.emit(kUiEvent, view);
  return view;
}

CommandAnswer ui_state_command(Shell& shell, const CommandArgs&, std::string_view) {
  Json view = current_view(shell);
  view["autostart"] = autostart_on(shell.state.demo);
  view["demo"] = shell.state.demo;
  return view;
}

CommandAnswer autostart_set_command(Shell& shell, const CommandArgs& args, std::string_view) {
  bool on = args[0]->get<bool>();
  if (shell.state.demo) return Json{{"demo", true}, {"on", on}};
  if (auto done = platform::set_autostart(on, platform::autostart_file(), platform::running_program_path()); !done)
    return std::unexpected(done.error());
  // The answer reports the entry as read back after the write, not the value asked for.
  return Json{{"demo", false}, {"on", autostart_on(false)}};
}

}  // namespace ulvane::app
