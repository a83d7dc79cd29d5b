// What the windows' own events do, for both windows. The desktop's side turns its events into these:
// a mapped window's new position or size, a close request, its end, a new scale.
//
// "full": a move or resize by the user (not within the program's own placement, not while opening
// or closing) unjoins an open joined view; a close request becomes the page's closing animation.
// "main": a drag stores the button's new position for saving and unjoins the full view; so does the
// place the window manager gave it when it was shown, wherever that differs from the frame (it may
// clamp a position off the screen, or place a window shown again by its own rule); a close request
// hides it (a smoke run lets it close).
#pragma once

#include <cstdint>
#include <string_view>

#include "app/shell_state.hpp"

namespace ulvane::app {

struct WindowEvent {
  enum class Kind { moved, resized, close_requested, destroyed, scale_changed, shown };
  Kind kind;
  // moved: the new outer position; shown: the outer position the window was mapped at; resized: the
  // new size (physical pixels).
  std::int32_t x = 0, y = 0;
};

// True when the window must stay: the close it asked for is refused.
bool on_window_event(Shell& shell, std::string_view label, const WindowEvent& event);

}  // namespace ulvane::app
