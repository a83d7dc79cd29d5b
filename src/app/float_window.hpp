// The floating window "main": its layout for the closed button, the open menu or the button joined to
// the full view, keeping the button itself where it stands on screen; the page's hit areas; and the
// three page commands float_layout, float_regions and float_hide. No window call is made while the
// window-state lock is held.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "app/command_router.hpp"

namespace ulvane::app {

// Where the button's top-left corner is for a window at x, y laid out as `frame`: below the strip
// of a frame joined above, right of the strip of one joined left, in the corner of an open menu
// that its flips name. The button's size is the one the frame was laid out with: the settings may
// have changed since, the window has not.
std::pair<std::int32_t, std::int32_t> button_origin(const FloatFrame& frame, std::int32_t x, std::int32_t y, double dpr);

// The monitor the button at `origin` stands on: the first whose work area holds the point 10 pixels
// into the button (far edges outside), else the first, else 0,0 1920 x 1080.
MonitorRect monitor_at(std::pair<std::int32_t, std::int32_t> origin, std::span<const MonitorRect> monitors);

// Lays "main" out again: `open` given becomes `menu_open`, none keeps it. The mode is the open menu,
// else the joined side, else the button alone. With `whole_on_screen` the button is first moved just
// enough to stand whole on a monitor, and that place is kept as the saved one. The new frame, or none
// when "main" does not exist.
std::optional<FloatFrame> relayout_float(Shell& shell, std::optional<bool> open, bool whole_on_screen = false);

// The end of a drag that left the button partly off screen: once the button has rested for
// `drag_settle` with no mouse button held, it is laid out whole on screen and `settling` ends. Main
// thread only, with `settling` set; until then it waits on the shell clock's timers.
void settle_button_after_drag(Shell& shell);

// The `dpr` to read regions in: the page's when finite and strictly between 0.2 and 8, else the
// calling window's scale, else 1.
double regions_dpr(std::optional<double> page_dpr, std::optional<double> window_scale);

CommandAnswer float_layout_command(Shell& shell, const CommandArgs& args, std::string_view window);
CommandAnswer float_regions_command(Shell& shell, const CommandArgs& args, std::string_view window);
CommandAnswer float_hide_command(Shell& shell, const CommandArgs& args, std::string_view window);

}  // namespace ulvane::app
