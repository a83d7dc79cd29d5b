/*
 * Decides whether the cursor is over a part of the floating window that takes clicks. The loop
 * sleeps, then runs one cycle: the probe gives the cursor, the step compares it with the frame and
 * regions held under win_mutex, and the window is told if the answer flipped. The nearness found
 * in one cycle sets the length of the next sleep.
 */
#include "app/hit_test.hpp"

#include <algorithm>

#include "platform/thread.hpp"

namespace ulvane::app {

namespace {

constexpr std::int64_t kNearPixels = 64;
constexpr std::size_t kThreadStack = 256 * 1024;

}  // namespace

std::optional<HitStep> hit_test_step(const FloatFrame& frame, std::span<const Region> regions, double regions_dpr,
                                     ScreenPoint cursor) {
  if (regions.empty() || !(regions_dpr > 0)) return std::nullopt;
  // Widened to 64 bits so that adding the margin and the size cannot overflow near the ends of the
  // 32-bit range.
  const std::int64_t cx = cursor.first, cy = cursor.second;
  HitStep step;
  step.near = cx >= std::int64_t{frame.x} - kNearPixels && cx <= std::int64_t{frame.x} + frame.width + kNearPixels &&
              cy >= std::int64_t{frame.y} - kNearPixels && cy <= std::int64_t{frame.y} + frame.height + kNearPixels;
  // Regions are in page pixels relative to the frame: with the frame at x 100 and a ratio of 2, a
  // cursor at 150 gives 25.
  const double px = static_cast<double>(cx - frame.x) / regions_dpr;
  const double py = static_cast<double>(cy - frame.y) / regions_dpr;
  const bool inside = std::any_of(regions.begin(), regions.end(), [&](const Region& r) { return region_contains(r, px, py); });
  step.click_through = !inside;
  return step;
}

void hit_test_cycle(Shell& shell, CursorProbe& probe, HitTester& tester) {
  // Until "main" exists and its native window is known, and while it is hidden, nothing is tested.
  if (!probe.attach() || !probe.visible()) {
    // Puts the loop back on its far interval while there is nothing to test.
    tester.near = false;
    return;
  }
  const auto cursor = probe.cursor();
  if (!cursor) return;
  bool through;
  {
    std::lock_guard lk(shell.state.win_mutex);
    auto& win = shell.state.win;
    const auto step = hit_test_step(win.float_frame, win.regions, win.regions_dpr, *cursor);
    if (!step) return;
    tester.near = step->near;
    if (step->click_through == win.click_through) return;
    // Recorded under the lock, so the next cycle compares with this state; the window itself is
    // told after the lock is released.
    through = win.click_through = step->click_through;
  }
  shell.windows.set_ignore_cursor(kMainWindow, through);
}

void run_hit_test(Shell& shell, CursorProbe& probe, std::stop_token stop) {
  HitTester tester;
  while (!stop.stop_requested()) {
    shell.clock.sleep_for(tester.near ? shell.timings.hit_poll_near : shell.timings.hit_poll_far);
    hit_test_cycle(shell, probe, tester);
  }
}

void start_hit_test_thread(Shell& shell, std::shared_ptr<CursorProbe> probe) {
  // The lambda's copy of the pointer keeps the probe alive for as long as the detached thread
  // runs.
  if (!probe) return;
  platform::Thread t;
  if (!platform::Thread::start(t, "ulvane-hit-test", kThreadStack,
                               [&shell, probe] { run_hit_test(shell, *probe, std::stop_token()); }))
    t.detach();
}

}  // namespace ulvane::app
