// The two threads that run beside the main loop until the process ends: the watchdog, which posts
// a ping to the main thread about every 2 s and logs once when one goes 5 s unanswered and once when
// the loop answers again; and the window-state saver, which writes ui-state.json at most once a
// second when something flagged it. Each round is a function of its own, so tests drive it on a
// clock of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "app/shell_state.hpp"

namespace ulvane::app {

struct WatchdogState {
  // The newest ping the main thread has run; shared with the posted pings.
  std::shared_ptr<std::atomic<std::uint64_t>> answered = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t ping = 0;
  bool stalled = false;
};

// One ping: posted, waited for, and the stall or recovery logged.
void watchdog_round(WatchdogState& dog, WindowSystem& windows, ShellClock& clock, const ShellTimings& t);

// Writes `ui` when flagged, clearing the flag; a failed write is logged once and not retried until
// the next change.
void save_pending_ui_state(Shared& state);

// Detached threads "ulvane-watchdog" and "ulvane-ui-state"; a thread that cannot start is left out.
void start_watchdog_thread(Shell& shell);
void start_window_state_saver(Shell& shell);

}  // namespace ulvane::app
