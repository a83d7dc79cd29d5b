/*
 * Helpers that build plain values for the shell: a first frame for the closed button, waits
 * shortened by a common factor, and the distinct monitor areas.
 */
#include "app/shell_state.hpp"

#include <algorithm>

namespace ulvane::app {

FloatFrame initial_float_frame() {
  return float_layout_rect(0, 0, 1.0, 100, FloatLayout::closed(), MonitorRect{0, 0, 1920, 1080});
}

ShellTimings ShellTimings::scaled_down(int divisor) const {
  using Wait = std::chrono::milliseconds ShellTimings::*;
  // A wait missing from this list would keep its full length in the scaled copy.
  static constexpr Wait kWaits[] = {
      &ShellTimings::smoke_timeout,      &ShellTimings::smoke_exit_grace,      &ShellTimings::saver_period,
      &ShellTimings::watchdog_interval,  &ShellTimings::watchdog_limit,        &ShellTimings::watchdog_poll,
      &ShellTimings::watchdog_stalled_poll, &ShellTimings::full_open_fallback, &ShellTimings::full_close_fallback,
      &ShellTimings::own_moves,          &ShellTimings::hit_poll_near,         &ShellTimings::hit_poll_far,
      &ShellTimings::full_after_start,   &ShellTimings::drag_settle,
  };
  ShellTimings t = *this;
  // With a divisor of 100, 60000 ms becomes 600, while 8 ms divides to 0 and is raised to 1; a
  // divisor below 1 counts as 1.
  for (Wait w : kWaits) t.*w = std::max(std::chrono::milliseconds(1), t.*w / std::max(divisor, 1));
  return t;
}

std::vector<MonitorRect> monitor_rects(WindowSystem& windows) {
  std::vector<MonitorRect> out;
  auto add = [&out](const MonitorRect& m) {
    bool seen = std::any_of(out.begin(), out.end(), [&](const MonitorRect& o) {
      return o.x == m.x && o.y == m.y && o.width == m.width && o.height == m.height;
    });
    if (!seen) out.push_back(m);
  };
  // Added first so that the primary area leads the list; its repeat among the work areas is
  // dropped.
  if (auto primary = windows.primary_work_area()) add(*primary);
  for (const auto& m : windows.work_areas()) add(m);
  return out;
}

}  // namespace ulvane::app
