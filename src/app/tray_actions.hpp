// What the tray's menu items and clicks do. The menu: "Show / hide Ulvane" toggles window "main",
// "Keep on top" flips `pinned` (ticked, saved within a second, announced as `ulvane-ui`), "Open full
// view" opens it (a failure is logged), "Quit Ulvane" writes ui-state.json at once and ends the
// program after the app's services are released. Also the --full opening shortly after start.
#pragma once

#include <string_view>

#include "app/shell_state.hpp"
#include "app/tray.hpp"

namespace ulvane::app {

// Which tray the desktop offers: a StatusNotifier item when a watcher owns its name, else an XEmbed icon.
enum class TrayHost { status_notifier, xembed };
enum class TrayButton { left, middle, right };

// Whether a click on the icon shows or hides "main". XEmbed: a left button released (the menu is on
// the right button). StatusNotifier hosts open the menu on the left click themselves and offer only
// the secondary (middle) activation as a click of our own.
bool tray_click_toggles(TrayHost host, TrayButton button, bool released);

// Shows a hidden (or unknown) "main" with its icon and the focus; hides a visible one.
void toggle_float_window(Shell& shell);

// Acts on the clicked item's id; other ids do nothing.
void on_tray_menu(Shell& shell, Tray& tray, std::string_view id);

// Opens the full view; a failure is logged as "open full view: <text>".
void open_full_logged(Shell& shell);
// Opens the full view 200 ms from now, answer and failure dropped.
void open_full_after_start(Shell& shell);

}  // namespace ulvane::app
