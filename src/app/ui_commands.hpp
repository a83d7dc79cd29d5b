// The floating button's settings as the pages reach them: `ui_state` reads them with the autostart
// and demo facts, `ui_set` changes them (the file is written later by the saver; a new button size
// lays "main" out again and moves a joined full view beside it), and every change goes to both pages
// as `ulvane-ui`. Also `autostart_set`.
#pragma once

#include <string_view>

#include "app/command_router.hpp"

namespace ulvane::app {

inline constexpr std::string_view kUiEvent = "ulvane-ui";

// Window "main" on top as `pinned` says, then `ulvane-ui` with the current view to every window.
// The caller has already changed `pinned` and flagged the save.
void emit_ui_state(Shell& shell, bool pinned);

// Never reads the autostart entry in a demo run.
bool autostart_on(bool demo);

CommandAnswer ui_set_command(Shell& shell, const CommandArgs& args, std::string_view window);
CommandAnswer ui_state_command(Shell& shell, const CommandArgs& args, std::string_view window);
CommandAnswer autostart_set_command(Shell& shell, const CommandArgs& args, std::string_view window);

}  // namespace ulvane::app
