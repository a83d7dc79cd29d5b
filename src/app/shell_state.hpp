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

#include "app/window_system.hpp"
#include "appkit/app_core.hpp"
#include "appkit/float_geometry.hpp"
#include "appkit/ui_state.hpp"
#include "mcp_session/task_pool.hpp"
#include "update/update_service.hpp"

namespace ulvane::app {

struct WindowState {
  UiState ui;
  std::filesystem::path ui_path;
  // The floating window's frame in physical pixels.
  FloatFrame float_frame;
  // `ui` changed and is not yet written; the saver writes it within a second.
  bool save_pending = false;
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
  // The updater, with its `Upd` state; set before the first page can call.
  update::UpdateService* updates = nullptr;
};

}  // namespace ulvane::app
