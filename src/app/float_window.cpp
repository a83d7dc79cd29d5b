/*
 * Keeps the button at one screen point while the window around it changes size for the closed,
 * linked and open layouts. relayout_float works back from the window's position and the last frame
 * to the button's origin, computes a new frame from that origin and stores it for the next call.
 * settle_button_after_drag waits for a drag to come to rest, then uses the same method to bring
 * the button wholly on screen. The frame, the menu flag and the saved position are shared under
 * win_mutex.
 */
#include "app/float_window.hpp"

#include <algorithm>
#include <cmath>

namespace ulvane::app {

namespace {

Json link_json(const std::optional<LinkSide>& side) {
  return side ? Json(std::string(link_side_name(*side))) : Json(nullptr);
}

}  // namespace

// Undoes the offset the frame's layout put between the window's corner and the button. A window
// linked up or left starts 28 units before the button. An open one flipped in x has it at the
// right end: width 400 at ui_scale 100 and dpr 1 puts the button 400 - 120 = 280 to the right of
// x.
std::pair<std::int32_t, std::int32_t> button_origin(const FloatFrame& frame, std::int32_t x, std::int32_t y, double dpr) {
  // In 64 bits, so that a window at the edge of the range saturates instead of wrapping.
  std::int64_t bx = x, by = y;
  const double s = frame.ui_scale / 100.0;
  switch (frame.layout.kind) {
    case FloatLayout::Kind::linked:
      if (frame.layout.side == LinkSide::up) by += px(28.0 * dpr);
      if (frame.layout.side == LinkSide::left) bx += px(28.0 * dpr);
      break;
    case FloatLayout::Kind::open:
      if (frame.flip_x) bx += std::int64_t{frame.width} - px(120.0 * s * dpr);
      if (frame.flip_y) by += std::int64_t{frame.height} - px(128.0 * s * dpr);
      break;
    case FloatLayout::Kind::closed: break;
  }
  auto sat = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return {sat(bx), sat(by)};
}

MonitorRect monitor_at(std::pair<std::int32_t, std::int32_t> origin, std::span<const MonitorRect> monitors) {
  // Probes 10 pixels in from the origin, so a button slightly past the left or top edge still
  // belongs to that monitor: x = -5 probes 5. Right and bottom edges are excluded, so monitors
  // side by side don't both match.
  const std::int64_t px10 = std::int64_t{origin.first} + 10, py10 = std::int64_t{origin.second} + 10;
  for (const auto& m : monitors) {
    if (px10 >= m.x && px10 < std::int64_t{m.x} + m.width && py10 >= m.y && py10 < std::int64_t{m.y} + m.height)
      return m;
  }
  if (!monitors.empty()) return monitors.front();
  return MonitorRect{0, 0, 1920, 1080};
}

std::optional<FloatFrame> relayout_float(Shell& shell, std::optional<bool> open, bool whole_on_screen) {
  if (!shell.windows.exists(kMainWindow)) return std::nullopt;
  const double dpr = shell.windows.scale_factor(kMainWindow).value_or(1.0);
  const auto pos = shell.windows.outer_position(kMainWindow).value_or(std::pair<std::int32_t, std::int32_t>{0, 0});
  const auto monitors = monitor_rects(shell.windows);
  FloatFrame frame;
  {
    std::lock_guard lk(shell.state.win_mutex);
    auto& win = shell.state.win;
    if (open) win.menu_open = *open;
    // Has to read the old frame, before it is replaced below, because the position fetched above
    // belongs to that frame.
    auto origin = button_origin(win.float_frame, pos.first, pos.second, dpr);
    if (whole_on_screen) {
      origin = button_on_screen(origin.first, origin.second, dpr, win.ui.ui_scale, monitors);
      // Only a real change is flagged, so a button already in place causes no write of the state
      // file.
      if (win.ui.x != origin.first || win.ui.y != origin.second) {
        win.ui.x = origin.first;
        win.ui.y = origin.second;
        win.save_pending = true;
      }
    }
    // An open menu takes precedence over a link; the link side is kept and applies again once the
    // menu closes.
    const FloatLayout layout = win.menu_open    ? FloatLayout::open()
                               : win.link_side ? FloatLayout::linked(*win.link_side)
                                               : FloatLayout::closed();
    frame = float_layout_rect(origin.first, origin.second, dpr, win.ui.ui_scale, layout, monitor_at(origin, monitors));
    win.float_frame = frame;
  }
  // Called after the lock is released, so a window event that these calls set off can take
  // win_mutex itself.
  shell.windows.set_size(kMainWindow, std::max(frame.width, 0), std::max(frame.height, 0));
  shell.windows.set_position(kMainWindow, frame.x, frame.y);
  return frame;
}

// Reschedules itself until the last off-screen move is at least drag_settle old and the pointer is
// up. If drag_settle were 300 ms and the move 100 ms ago, the next look would come 200 ms later.
void settle_button_after_drag(Shell& shell) {
  // On the main thread, as the move events that lead here and the layout's window calls.
  std::chrono::milliseconds wait{0};
  {
    std::lock_guard lk(shell.state.win_mutex);
    const auto rested = shell.clock.now() - shell.state.win.off_screen_move;
    // Rounded up, since a remainder of 0.4 ms cut to 0 would count as already at rest.
    if (rested < shell.timings.drag_settle)
      wait = std::chrono::ceil<std::chrono::milliseconds>(shell.timings.drag_settle - rested);
  }
  // A pointer held still in mid-drag passes the time test, so the button state is asked as well.
  if (wait.count() == 0 && shell.windows.pointer_pressed()) wait = shell.timings.drag_settle;
  if (wait.count() > 0) {
    shell.clock.after(wait, "ulvane-settle", [&shell] {
      // If the post fails, no later run will clear the flag, so it is cleared here.
      if (!shell.windows.post_to_main([&shell] { settle_button_after_drag(shell); })) {
        std::lock_guard lk(shell.state.win_mutex);
        shell.state.win.settling = false;
      }
    });
    return;
  }
  {
    std::lock_guard lk(shell.state.win_mutex);
    shell.state.win.settling = false;
  }
  relayout_float(shell, std::nullopt, true);
}

double regions_dpr(std::optional<double> page_dpr, std::optional<double> window_scale) {
  // A page's value that is not finite or not between 0.2 and 8 gives way to the window's scale,
  // and to 1 without that.
  if (page_dpr && std::isfinite(*page_dpr) && *page_dpr > 0.2 && *page_dpr < 8.0) return *page_dpr;
  return window_scale.value_or(1.0);
}

CommandAnswer float_layout_command(Shell& shell, const CommandArgs& args, std::string_view) {
  const bool open = args[0]->get<bool>();
  auto frame = relayout_float(shell, open);
  // Without a main window there is no frame to report, so this answer leaves ui_scale out.
  if (!frame) return Json{{"flip_x", false}, {"flip_y", false}, {"link", nullptr}};
  std::optional<LinkSide> link;
  {
    std::lock_guard lk(shell.state.win_mutex);
    link = shell.state.win.link_side;
  }
  if (open) shell.windows.focus(kMainWindow);
  return Json{{"flip_x", frame->flip_x}, {"flip_y", frame->flip_y}, {"link", link_json(link)}, {"ui_scale", frame->ui_scale}};
}

CommandAnswer float_regions_command(Shell& shell, const CommandArgs& args, std::string_view window) {
  std::optional<double> page_dpr;
  if (args[1]) page_dpr = args[1]->get<double>();
  const double dpr = regions_dpr(page_dpr, shell.windows.scale_factor(window));
  auto regions = parse_regions(*args[0]);
  // On the main thread: the window's shape follows the areas at once.
  shell.windows.set_solid_regions(kMainWindow, regions, dpr);
  std::lock_guard lk(shell.state.win_mutex);
  shell.state.win.regions = std::move(regions);
  shell.state.win.regions_dpr = dpr;
  return Json(nullptr);
}

CommandAnswer float_hide_command(Shell& shell, const CommandArgs&, std::string_view) {
  shell.windows.hide(kMainWindow);
  return Json(nullptr);
}

}  // namespace ulvane::app
