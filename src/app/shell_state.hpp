// The shell's shared state: `Shared`, made once at start-up and reached from every command, tray
// handler and thread, with its window state under one mutex; and `Shell`, what a command body, a
// handler or a thread is handed (the state, the window system, the task pool, the timings).
//
// Lock rule: `win_mutex` is held only for short work and never across a window call made off the
// main thread (the main thread may itself be waiting for the lock); the saver and the tray's Quit
// keep it while they write ui-state.json. The smoke target has its own lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/shell_clock.hpp"
#include "app/window_system.hpp"
#include "appkit/app_core.hpp"
#include "appkit/float_geometry.hpp"
#include "appkit/ui_state.hpp"
#include "mcp_session/task_pool.hpp"
#include "update/update_service.hpp"

namespace ulvane::app {

// The full view's life: made on the first opening, then only shown and hidden.
enum class FullViewState { closed, opening, open, closing };

struct WindowState {
  UiState ui;
  std::filesystem::path ui_path;
  // The floating window's frame in physical pixels.
  FloatFrame float_frame;
  // `ui` changed and is not yet written; the saver writes it within a second.
  bool save_pending = false;

  // The floating page's hit areas in page pixels, and the pixel ratio they were measured in (0 until
  // the page first sends them: nothing is hit-tested before).
  std::vector<Region> regions;
  double regions_dpr = 0;
  // The last `open` given to the float layout.
  bool menu_open = false;
  // "main" lets cursor events through; written only by the hit-test thread.
  bool click_through = false;

  FullViewState full_state = FullViewState::closed;
  // +1 per opening, never reset: a fallback or a page answer of an older opening does nothing.
  std::uint64_t gen = 0;
  // The side of the button on which the full view is joined; none while unjoined.
  std::optional<LinkSide> link_side;
  // The full view's last placement beside the button.
  std::optional<FullViewPlacement> full_place;
  // Moves and resizes of "full" before this instant are the program's own placement.
  std::chrono::steady_clock::time_point own_moves_until{};
  // The button was last moved partly off screen at this instant; the settle timer is armed while
  // `settling` holds.
  std::chrono::steady_clock::time_point off_screen_move{};
  bool settling = false;
};

// Where a smoke run's report goes; the first report takes the path out.
struct SmokeTarget {
  std::mutex mutex;
  std::optional<std::filesystem::path> out;
};

struct Shared {
  std::unique_ptr<SmokeTarget> smoke;  // present in smoke runs only
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<AppCore> app;
  bool demo = false;

  std::mutex win_mutex;
  WindowState win;

  // The run's one quiet update check, once armed.
  std::unique_ptr<update::UpdateCheckTimer> update_timer;
};

// The frame the floating window starts with, before the setup hook places it.
FloatFrame initial_float_frame();

// The shell's waits. The program uses these values; tests shorten them.
struct ShellTimings {
  std::chrono::milliseconds smoke_timeout{60000};
  // How long a smoke time-out waits for the main loop to take its exit before ending the process itself.
  std::chrono::milliseconds smoke_exit_grace{5000};
  std::chrono::milliseconds saver_period{1000};
  std::chrono::milliseconds watchdog_interval{2000};
  std::chrono::milliseconds watchdog_limit{5000};
  std::chrono::milliseconds watchdog_poll{100};
  std::chrono::milliseconds watchdog_stalled_poll{250};
  // How long an opening waits for its page before showing the full view without the animation, and a
  // closing before hiding it; how long the full view's moves count as the program's own placement.
  std::chrono::milliseconds full_open_fallback{3000};
  std::chrono::milliseconds full_close_fallback{1500};
  std::chrono::milliseconds own_moves{900};
  // The hit test's poll: near the floating window, and elsewhere.
  std::chrono::milliseconds hit_poll_near{8};
  std::chrono::milliseconds hit_poll_far{30};
  // The --full opening after start.
  std::chrono::milliseconds full_after_start{200};
  // How long the button must rest, with no mouse button held, before a drag that left it partly off
  // screen counts as ended and the button is brought back whole.
  std::chrono::milliseconds drag_settle{250};

  // Every wait divided by `divisor` (at least 1 ms each).
  ShellTimings scaled_down(int divisor) const;
};

// Task commands and shell tasks run on a pool that starts a thread whenever every thread is busy, so
// calls waiting long on the Library never hold up the others.
inline constexpr std::size_t kShellTaskThreads = 256;

struct Shell {
  Shared& state;
  WindowSystem& windows;
  TaskPool& tasks;
  ShellTimings timings;
  ShellClock& clock = steady_shell_clock();
  // The updater, with its `Upd` state; set before the first page can call.
  update::UpdateService* updates = nullptr;
};

}  // namespace ulvane::app
