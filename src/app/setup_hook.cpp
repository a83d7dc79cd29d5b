/*
 * Brings the app up in a fixed order: services, activity relay, update check, window, then tray
 * and background threads. The window is created and placed while still hidden, so it first appears
 * at its final spot. Window state shared with other threads is read and written under win_mutex. A
 * failure to build the window or the tray returns its error at once, and the later steps do not
 * run.
 */
#include "app/setup_hook.hpp"

#include <variant>

#include "app/app_log.hpp"
#include "app/background_threads.hpp"
#include "app/smoke_run.hpp"
#include "app/tray_actions.hpp"
#include "app/update_commands.hpp"
#include "appkit/activity_feed.hpp"
#include "appkit/app_start.hpp"

namespace ulvane::app {

std::string_view tray_tooltip(bool demo) { return demo ? "Ulvane (demo library)" : "Ulvane"; }

// A saved place counts only when both coordinates are there, and it is passed through
// float_window_rect with the current monitors; if x 3000 comes back as 1800, the place is marked
// changed. Without one, a first monitor at 1920,0 gives 1944,24.
ButtonPlace place_button(const UiState& ui, double dpr, std::span<const MonitorRect> monitors) {
  if (ui.x && ui.y) {
    auto [x, y] = float_window_rect(*ui.x, *ui.y, dpr, ui.ui_scale, monitors);
    return {x, y, x != *ui.x || y != *ui.y};
  }
  if (!monitors.empty()) return {monitors[0].x + 24, monitors[0].y + 24, true};
  return {24, 24, true};
}

namespace {

// Blocks in receive between events and returns once the feed is closed, so it holds its task for
// that long.
void relay_events_to_ui(Shell& shell, ActivityReceiver receiver) {
  for (;;) {
    auto got = receiver.receive();
    if (std::holds_alternative<Closed>(got)) return;
    // Events lost to a lag are skipped; later ones still arrive.
    if (auto* event = std::get_if<ActivityEvent>(&got)) shell.windows.emit(kActivityEvent, *event);
  }
}

}  // namespace

std::expected<void, std::string> setup_app(Shell& shell, const SetupHooks& hooks, SetupFlags flags) {
  Json status = app_start(shell.state.app);
  // A status that is no object, or whose message is missing or no string, logs an empty line.
  const Json* message = status.is_object() && status.contains("message") ? &status["message"] : nullptr;
  log_line(message && message->is_string() ? message->get<std::string>() : std::string());

  // Taken only now: activity published during the start reaches the ring, not the pages.
  auto receiver = std::make_shared<ActivityReceiver>(subscribe_activity(*shell.state.app));
  shell.tasks.submit([&shell, receiver] { relay_events_to_ui(shell, std::move(*receiver)); });
  arm_update_check(shell, flags.smoke);

  // Copied out so that the hooks below run without holding the lock.
  bool pinned;
  {
    std::lock_guard lk(shell.state.win_mutex);
    pinned = shell.state.win.ui.pinned;
  }
  if (auto made = hooks.create_main_window(pinned); !made) return made;
  shell.windows.set_medallion(kMainWindow);
  double dpr = shell.windows.scale_factor(kMainWindow).value_or(1.0);
  auto monitors = monitor_rects(shell.windows);
  {
    std::lock_guard lk(shell.state.win_mutex);
    auto& win = shell.state.win;
    ButtonPlace at = place_button(win.ui, dpr, monitors);
    // Stands in when no monitor is reported, so the layout still has an area to work with.
    MonitorRect first = monitors.empty() ? MonitorRect{0, 0, 1920, 1080} : monitors[0];
    win.float_frame = float_layout_rect(at.x, at.y, dpr, win.ui.ui_scale, FloatLayout::closed(), first);
    // A place that was chosen or corrected here is stored back and marked for saving; an unchanged
    // one causes no write.
    if (at.changed) {
      win.ui.x = at.x;
      win.ui.y = at.y;
      win.save_pending = true;
    }
    // On the main thread, so the window calls may run under the lock.
    shell.windows.set_size(kMainWindow, std::max(win.float_frame.width, 0), std::max(win.float_frame.height, 0));
    shell.windows.set_position(kMainWindow, at.x, at.y);
  }

  // A smoke run ends here with the window built and placed but never shown by this function.
  if (flags.smoke) {
    if (!start_smoke_timeout(shell)) return std::unexpected(std::string("couldn't start the smoke test's time-out"));
    return {};
  }

  shell.windows.show(kMainWindow);
  shell.windows.set_medallion(kMainWindow);
  auto tray = hooks.build_tray(tray_tooltip(shell.state.demo), pinned);
  if (!tray) return std::unexpected(tray.error());
  // Started only after the frame has been set above, since each test measures the cursor against
  // it.
  if (hooks.cursor_probe) start_hit_test_thread(shell, hooks.cursor_probe());
  start_window_state_saver(shell);
  start_watchdog_thread(shell);
  if (flags.full) open_full_after_start(shell);
  return {};
}

}  // namespace ulvane::app
