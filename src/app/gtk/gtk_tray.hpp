// The tray icon: a StatusNotifier item (libayatana-appindicator) when a watcher owns
// org.kde.StatusNotifierWatcher on the session bus, else an XEmbed icon (GtkStatusIcon). Both carry
// the same menu; XEmbed keeps the left click for showing and hiding "main" and the menu on the right
// button, while a StatusNotifier host opens the menu itself and gives the middle click to "Show / hide".
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell_state.hpp"
#include "app/tray.hpp"
#include "app/tray_actions.hpp"

namespace ulvane::app {

// Whether the session bus has a StatusNotifier watcher now.
bool status_notifier_watched();

// Main thread only; the tray lives until the process ends.
std::expected<Tray*, std::string> build_gtk_tray(Shell& shell, std::string_view tooltip, bool pinned);

}  // namespace ulvane::app
