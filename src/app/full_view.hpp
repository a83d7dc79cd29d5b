// The full view, window "full": made on the first opening, placed beside the floating button and
// joined to it on one side, then shown by its page's pop-out animation (full_show) or, when the page
// does not answer in 3 s, by a fallback; a closing is the page's animation ended by full_close, or a
// fallback 1.5 s on. Each opening has a generation; a fallback or a page answer of an older opening
// does nothing. The page hears of its window by `ulvane-pop`, the floating page by `ulvane-link`.
//
// All state is in WindowState under the one lock, which is never held across a window call, a log
// line or an event.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_router.hpp"

namespace ulvane::app {

inline constexpr std::string_view kPopEvent = "ulvane-pop";
inline constexpr std::string_view kLinkEvent = "ulvane-link";
inline constexpr std::string_view kFullTitle = "Ulvane full view";
inline constexpr std::string_view kFullTitleDemo = "Ulvane full view (demo library)";

// "closed", "opening", "open", "closing".
std::string_view full_state_name(FullViewState state);
// "Down", "Up", "Right", "Left", or "unjoined".
std::string_view link_side_log_name(std::optional<LinkSide> side);

// {phase, gen, side, offset, state}: side and offset null while unjoined; the offset runs from the
// full view's left edge (down, up) or top edge (right, left) to where the button meets it.
Json pop_info_json(const WindowState& win, std::string_view phase);

// {"already": true} while open (a visible window is brought back and focused), {"opening": true}
// while opening, else a new opening's pop info with phase "prep"; the error text when the window
// cannot be made (the opening is then undone).
std::expected<Json, std::string> open_full_view(Shell& shell);

// Places the full view beside a visible floating button (joined, and lays the button's window out
// toward it), else centred unjoined on the primary work area; moves and sizes an existing window
// "full" there, and with `create` makes a missing one first. Whether the window existed before.
std::expected<bool, std::string> create_full_window(Shell& shell, bool create);

// A closing from any state but Closed, with its 1.5 s fallback: the generation it closes, or none.
std::optional<std::uint64_t> begin_full_closing(Shell& shell);
// Hides the full view and tells the floating page; nothing while already closed.
void close_full_view(Shell& shell);
// Unjoins a joined full view and tells both pages.
void undock_full_view(Shell& shell);
// The page's word that its opening ran: shows the window when `gen` is current and not closed.
bool full_show(Shell& shell, std::uint64_t gen);

// What the two fallbacks do once their time is up; each acts only for the current generation in the
// state it expects.
void full_open_fallback(Shell& shell, std::uint64_t gen);
void full_close_fallback(Shell& shell, std::uint64_t gen);

CommandAnswer open_full_command(Shell& shell, const CommandArgs& args, std::string_view window);
CommandAnswer pop_info_command(Shell& shell, const CommandArgs& args, std::string_view window);
CommandAnswer full_show_command(Shell& shell, const CommandArgs& args, std::string_view window);
CommandAnswer full_closing_command(Shell& shell, const CommandArgs& args, std::string_view window);
CommandAnswer full_close_command(Shell& shell, const CommandArgs& args, std::string_view window);

}  // namespace ulvane::app
