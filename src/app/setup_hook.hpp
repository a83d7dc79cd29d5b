// The one-time start of the running app on the main thread, once the window system is up: the app's
// services started (the main thread waits), activity relayed to the pages as `ulvane-event`, the quiet
// update check armed (not in smoke runs), window "main" built, placed where it was left (or 24 pixels
// into the first work area) and, outside smoke runs, shown; then the tray, the hit-test, saver and
// watchdog threads, and with --full the full view opening 200 ms later. A smoke run builds no tray and
// starts only its time-out thread.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "app/hit_test.hpp"
#include "app/shell_state.hpp"
#include "app/tray.hpp"

namespace ulvane::app {

inline constexpr std::string_view kActivityEvent = "ulvane-event";

struct SetupHooks {
  // Builds window "main" hidden, on top when `pinned`; the error ends the setup.
  std::function<std::expected<void, std::string>(bool pinned)> create_main_window;
  // Builds the tray icon and its menu; the error ends the setup.
  std::function<std::expected<Tray*, std::string>(std::string_view tooltip, bool pinned)> build_tray;
  // How the hit-test thread sees "main" and the cursor; without it the window always takes the cursor.
  std::function<std::shared_ptr<CursorProbe>()> cursor_probe = {};
};

struct SetupFlags {
  bool smoke = false;
  bool full = false;  // open the full view shortly after start
};

std::string_view tray_tooltip(bool demo);

// Where the button goes and whether that differs from what `ui` holds.
struct ButtonPlace {
  std::int32_t x = 0, y = 0;
  bool changed = false;
};
ButtonPlace place_button(const UiState& ui, double dpr, std::span<const MonitorRect> monitors);

std::expected<void, std::string> setup_app(Shell& shell, const SetupHooks& hooks, SetupFlags flags);

}  // namespace ulvane::app
