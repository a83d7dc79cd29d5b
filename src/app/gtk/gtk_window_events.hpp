// One GTK window's own events as the shell's window events: a close request (`delete-event`; the
// answer says whether the window stays), a move or a resize (`configure-event` of a shown window whose
// position or size differs from the last seen, in physical pixels), a new scale
// (`notify::scale-factor`) and its end (`destroy`).
//
// The geometry is first taken when the window is shown (`map-event`, which a window manager sends once
// it has placed the window), not from the configure events before it: those report where the window
// was made, 0,0 under openbox, and taken as a drag they would save that as the button's place.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "app/window_events.hpp"

namespace ulvane::app {

// `deliver` answers whether a requested close is refused; `mapped` runs each time the window is shown.
void watch_window_events(GtkWidget* window, std::function<bool(const WindowEvent&)> deliver, std::function<void()> mapped);

}  // namespace ulvane::app
