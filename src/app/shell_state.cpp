#include "app/shell_state.hpp"

#include <algorithm>

namespace ulvane::app {

FloatFrame initial_float_frame() {
  return float_layout_rect(0, 0, 1.0, 100, FloatLayout::closed(), MonitorRect{0, 0, 1920, 1080});
}

ShellTimings ShellTimings::scaled_down(int divisor) const {
  auto cut = [divisor](std::chrono::milliseconds d) {
    return std::max(std::chrono::milliseconds(1), d / std::max(divisor, 1));
  };
  ShellTimings t;
  t.smoke_timeout = cut(smoke_timeout);
  t.smoke_exit_grace = cut(smoke_exit_grace);
  t.saver_period = cut(saver_period);
  t.watchdog_interval = cut(watchdog_interval);
  t.watchdog_limit = cut(watchdog_limit);
  t.watchdog_poll = cut(watchdog_poll);
  t.watchdog_stalled_poll = cut(watchdog_stalled_poll);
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
  if (auto primary = windows.primary_work_area()) add(*primary);
  for (const auto& m : windows.work_areas()) add(m);
  return out;
}

}  // namespace ulvane::app
