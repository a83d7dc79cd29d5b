// Who the desktop program is to the desktop it runs on: its name, package name, description and
// application identifier. The identifier is its GLib program name (so the desktop matches its windows
// to its desktop entry), names the web view's per-user folders, and names the desktop entry, the icons
// and the metadata that `ulvane_app --install` writes from these lines.
#pragma once

#include <string_view>

namespace ulvane::app {

inline constexpr std::string_view kProductName = "Ulvane";
inline constexpr std::string_view kPackageName = "ulvane-app";
inline constexpr std::string_view kAppDescription = "Ulvane: the floating button and menu for your AI's project memory.";
inline constexpr std::string_view kAppId = "app.ulvane.Ulvane";

}  // namespace ulvane::app
