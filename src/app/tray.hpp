// The tray icon as the shell's logic sees it: the one check item it changes after it is built. The
// GTK side builds the icon and its menu and calls on_tray_menu and on_tray_click (tray_actions.hpp).
#pragma once

#include <string_view>

namespace ulvane::app {

inline constexpr std::string_view kTrayId = "ulvane";

// The menu's items, in their order: id and text. "Keep on top" is the check item.
struct TrayItem {
  std::string_view id;
  std::string_view text;
  bool check;
};
inline constexpr TrayItem kTrayItems[] = {
    {"show", "Show / hide Ulvane", false},
    {"pin", "Keep on top", true},
    {"full", "Open full view", false},
    {"quit", "Quit Ulvane", false},
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual void set_pin_checked(bool on) = 0;
};

}  // namespace ulvane::app
