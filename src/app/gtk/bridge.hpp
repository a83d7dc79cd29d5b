#pragma once
// The names the desktop shell and its pages share across the WebKitGTK bridge (the page side is
// web/src/shell/). A page is in the shell when the script-message handler is present at load.
//
// Page to shell, one message each, answered through the handler's reply:
//   {"cmd": name, "args": {...}}          runs a command; the reply is its JSON answer, a failure its text
//   {"emit": event, "target"?: label, "payload": value}
//                                          sends an event to every window, or to the window `target`
//   {"window": action, "direction"?: d}   acts on the page's own window; actions below
// Shell to page: every event calls the page function kEventFunction(name, payloadText), payloadText being
// the payload as JSON text.
#include <array>
#include <string_view>

namespace ulvane::app {

inline constexpr std::string_view kBridgeHandler = "ulvane";
inline constexpr std::string_view kEventFunction = "__ulvaneEvent";

inline constexpr std::array<std::string_view, 6> kWindowActions = {
    "label", "minimize", "toggle_maximize", "is_maximized", "start_drag", "start_resize_drag",
};

// Directions of `start_resize_drag`.
inline constexpr std::array<std::string_view, 8> kResizeDirections = {
    "North", "South", "East", "West", "NorthEast", "NorthWest", "SouthEast", "SouthWest",
};

}  // namespace ulvane::app
