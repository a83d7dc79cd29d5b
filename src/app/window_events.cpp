/*
 * Sorts window events by label and decides whether a window stays. Each handler reads and updates
 * the window state under the mutex, keeps its decisions in local flags, and acts on them after the
 * lock is released, since unjoining and settling reach back into the shell. For the button, a new
 * position is either stored for saving or, when partly off screen, left to the settle timer.
 */
#include "app/window_events.hpp"

#include "app/app_log.hpp"
#include "app/float_window.hpp"
#include "app/full_view.hpp"

namespace ulvane::app {

namespace {

using Kind = WindowEvent::Kind;

bool on_full_event(Shell& shell, const WindowEvent& event) {
  switch (event.kind) {
    case Kind::moved:
    case Kind::resized: {
      bool undock = false;
      {
        std::lock_guard lk(shell.state.win_mutex);
        const auto& win = shell.state.win;
        // Three things must hold to unjoin: the program's own placement time is over, the view is
        // joined, and it is fully open rather than opening or closing.
        if (shell.clock.now() >= win.own_moves_until && win.link_side) undock = win.full_state == FullViewState::open;
      }
      if (undock) undock_full_view(shell);
      return false;
    }
    case Kind::close_requested:
      // The window stays; its page plays the closing and ends it with full_close.
      if (auto gen = begin_full_closing(shell)) shell.windows.emit(kPopEvent, Json{{"phase", "close"}, {"gen", *gen}}, kFullWindow);
      return true;
    case Kind::destroyed: log_line("full window closed"); return false;
    // Its placement is the program's own; where it was shown undocks nothing.
    case Kind::shown:
    case Kind::scale_changed: return false;
  }
  return false;
}

bool on_main_event(Shell& shell, const WindowEvent& event) {
  switch (event.kind) {
    case Kind::moved:
    case Kind::shown: {
      // Scale and monitors are asked for before locking, because window calls must not be made
      // under the mutex.
      const double dpr = shell.windows.scale_factor(kMainWindow).value_or(1.0);
      const auto monitors = monitor_rects(shell.windows);
      bool joined, settle = false;
      {
        std::lock_guard lk(shell.state.win_mutex);
        auto& win = shell.state.win;
        // The echo of the program's own layout.
        if (event.x == win.float_frame.x && event.y == win.float_frame.y) return false;
        // Worked out while the frame still holds the old position; the two lines below overwrite
        // it.
        const auto origin = button_origin(win.float_frame, event.x, event.y, dpr);
        win.float_frame.x = event.x;
        win.float_frame.y = event.y;
        // An unchanged origin means the button is wholly on screen. The frame follows the window
        // in both cases, but only a whole position reaches `ui` and the file.
        if (button_on_screen(origin.first, origin.second, dpr, win.ui.ui_scale, monitors) != origin) {
          // Partly off screen: not a place to keep. Once the drag ends the button comes back whole.
          win.off_screen_move = shell.clock.now();
          // Only the first off-screen move starts the timer: it finds `settling` false, and the
          // next finds it true and merely renews the instant above.
          settle = !win.settling;
          win.settling = true;
        } else if (win.ui.x != origin.first || win.ui.y != origin.second) {
          win.ui.x = origin.first;
          win.ui.y = origin.second;
          win.save_pending = true;
        }
        joined = win.link_side.has_value();
      }
      if (joined) undock_full_view(shell);
      if (settle) settle_button_after_drag(shell);
      return false;
    }
    case Kind::close_requested:
      // Letting the window close is limited to smoke runs; otherwise it is hidden and can be shown
      // again.
      if (shell.state.smoke) return false;
      shell.windows.hide(kMainWindow);
      return true;
    case Kind::destroyed:
    case Kind::resized:
    case Kind::scale_changed: return false;
  }
  return false;
}

}  // namespace

bool on_window_event(Shell& shell, std::string_view label, const WindowEvent& event) {
  if (event.kind == Kind::scale_changed) shell.windows.set_medallion(label);
  if (label == kFullWindow) return on_full_event(shell, event);
  // A destroyed "main" skips its handler and falls through to the log line below.
  if (label == kMainWindow && event.kind != Kind::destroyed) return on_main_event(shell, event);
  if (event.kind == Kind::destroyed) log_line(std::string(label) + " window closed");
  return false;
}

}  // namespace ulvane::app
