// The floating window's click-through: a thread polls the cursor (every 8 ms within 64 pixels of the
// window, else every 30 ms) and lets cursor events pass through "main" while the cursor is outside
// every hit area the page sent, so that clicks on its transparent parts reach the windows below. The
// window is told only when that flips. Nothing is tested before the page has sent its areas, nor
// while "main" is hidden (it keeps its last state).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>

#include "app/shell_state.hpp"

namespace ulvane::app {

using ScreenPoint = std::pair<std::int32_t, std::int32_t>;

// How the hit-test thread sees window "main" and the cursor, on a connection of its own to the display
// (the window system's calls would each wait for the main thread).
class CursorProbe {
 public:
  virtual ~CursorProbe() = default;
  // Finds the native window of "main" when not yet known; false while it cannot be had. Once found it
  // is kept.
  virtual bool attach() = 0;
  // Whether "main" is mapped and viewable.
  virtual bool visible() = 0;
  // The cursor in physical screen pixels; none when it cannot be read.
  virtual std::optional<ScreenPoint> cursor() = 0;
};

struct HitStep {
  bool click_through = false;  // the cursor is outside every region
  bool near = false;           // within the frame grown by 64 pixels, edges included
};

// One test of the cursor against the regions of a frame; none when there is nothing to test (no
// regions, or no ratio yet).
std::optional<HitStep> hit_test_step(const FloatFrame& frame, std::span<const Region> regions, double regions_dpr,
                                     ScreenPoint cursor);

// The thread's own state between cycles.
struct HitTester {
  bool near = false;
};

// One cycle after its sleep: the pass-through flipped (and "main" told) when the cursor crossed an
// area's edge.
void hit_test_cycle(Shell& shell, CursorProbe& probe, HitTester& tester);

// The loop: sleep, cycle, until `stop` is asked (the program never asks).
void run_hit_test(Shell& shell, CursorProbe& probe, std::stop_token stop);

// Starts the detached thread "ulvane-hit-test"; a thread that cannot start is left out, and the
// window then always takes the cursor.
void start_hit_test_thread(Shell& shell, std::shared_ptr<CursorProbe> probe);

}  // namespace ulvane::app
