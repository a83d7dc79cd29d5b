/*
 * Runs the second window through closed, opening, open and closing by changing one state value
 * under win_mutex and making the window calls after the lock is released. open_full_view raises
 * the generation, lets create_full_window settle the place and the joined side, and starts a
 * timer; the page then answers through full_show, or full_open_fallback takes over. A closing
 * begins with begin_full_closing and ends in close_full_view, called by the page's command or by
 * full_close_fallback. A timer that fires late finds another state or generation and returns.
 */
#include "app/full_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/app_log.hpp"
#include "app/float_window.hpp"

namespace ulvane::app {

namespace {

using Point = std::pair<std::int32_t, std::int32_t>;

struct Rect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
};

// The full view centred on the primary work area (0,0 1920 x 1040 with none), 1280 x 820 at `scale`
// or 16 pixels less than the area where that is smaller.
Rect centred_on_primary(const std::optional<MonitorRect>& primary, double scale) {
  // With no monitor at scale 1 the result is 1280 x 820 at 320,110, from (1920 - 1280) / 2 and
  // (1040 - 820) / 2. At scale 2 the wanted 2560 x 1640 is cut to 1904 x 1024 and stands at 8,8.
  const MonitorRect area = primary.value_or(MonitorRect{0, 0, 1920, 1040});
  const std::int64_t w = std::min<std::int64_t>(static_cast<std::int64_t>(1280.0 * scale), std::int64_t{area.width} - 16);
  const std::int64_t h = std::min<std::int64_t>(static_cast<std::int64_t>(820.0 * scale), std::int64_t{area.height} - 16);
  // The sums are done in 64 bits, so an area far from the origin cannot overflow them; the clamp
  // comes before the narrowing to 32 bits.
  auto sat = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
  return {sat(area.x + (area.width - w) / 2), sat(area.y + (area.height - h) / 2), sat(w), sat(h)};
}

// An absent side travels as JSON null; the close and undock phases pass none. Like send_pop, it
// emits an event and so must be called with win_mutex released.
void send_link(Shell& shell, std::string_view phase, std::optional<LinkSide> side) {
  Json side_json = side ? Json(std::string(link_side_name(*side))) : Json(nullptr);
  shell.windows.emit(kLinkEvent, Json{{"phase", phase}, {"side", side_json}}, kMainWindow);
}

void send_pop(Shell& shell, Json payload) { shell.windows.emit(kPopEvent, payload, kFullWindow); }

}  // namespace

// The state's numeric value is the index, so the names must stay in the order of the enumerators.
std::string_view full_state_name(FullViewState state) {
  static constexpr std::array<std::string_view, 4> kNames = {"closed", "opening", "open", "closing"};
  return kNames[static_cast<std::size_t>(state)];
}

// Indexed by enumerator value too; the missing side is answered before the array is touched.
std::string_view link_side_log_name(std::optional<LinkSide> side) {
  static constexpr std::array<std::string_view, 4> kNames = {"Down", "Up", "Right", "Left"};
  return side ? kNames[static_cast<std::size_t>(*side)] : std::string_view("unjoined");
}

// Takes no lock itself: callers hold win_mutex while `win` is read, so that the generation, side
// and state belong together.
Json pop_info_json(const WindowState& win, std::string_view phase) {
  Json side = nullptr, offset = nullptr;
  // Both are needed: undocking and closing clear link_side but leave full_place filled, and the
  // place alone would still report the old side.
  if (win.link_side && win.full_place) {
    const FullViewPlacement& p = *win.full_place;
    side = std::string(link_side_name(p.side));
    // A join below or above is measured along x, one to the right or left along y. A link point of
    // 500 on a view placed at x 320 gives an offset of 180.
    const bool along_x = p.side == LinkSide::down || p.side == LinkSide::up;
    offset = std::int64_t{p.link_point} - (along_x ? p.x : p.y);
  }
  return Json{{"phase", phase}, {"gen", win.gen}, {"side", side}, {"offset", offset}, {"state", full_state_name(win.full_state)}};
}

// Works in two steps: the place and side are settled from the button's window, or cleared when
// that is hidden or missing, and then the window is found or made and moved there.
std::expected<bool, std::string> create_full_window(Shell& shell, bool create) {
  auto& windows = shell.windows;
  Rect at;
  if (windows.exists(kMainWindow) && windows.visible(kMainWindow).value_or(false)) {
    // Scale, position and monitors are asked for before the lock is taken, because they are window
    // calls; the block below only computes with them.
    const double dpr = windows.scale_factor(kMainWindow).value_or(1.0);
    const Point pos = windows.outer_position(kMainWindow).value_or(Point{0, 0});
    const auto monitors = monitor_rects(windows);
    {
      std::lock_guard lk(shell.state.win_mutex);
      auto& win = shell.state.win;
      const Point origin = button_origin(win.float_frame, pos.first, pos.second, dpr);
      const FullViewPlacement place =
          full_view_rect(origin.first, origin.second, dpr, win.ui.ui_scale, monitor_at(origin, monitors));
      win.full_place = place;
      win.link_side = place.side;
      at = {place.x, place.y, place.width, place.height};
    }
    // The button's window grows its joining strip toward the full view.
    relayout_float(shell, std::nullopt);
  } else {
    {
      std::lock_guard lk(shell.state.win_mutex);
      // Both are cleared so that the pop info reports a null side and offset, and open_full_view
      // sends no link event for this opening.
      shell.state.win.full_place.reset();
      shell.state.win.link_side.reset();
    }
    // X11 gives the whole display one scale, so the floating window's is the primary monitor's too.
    at = centred_on_primary(windows.primary_work_area(), windows.scale_factor(kMainWindow).value_or(1.0));
  }

  // Remembered before any creation, since the answer tells open_full_view whether a page may
  // already be loaded to hear the event.
  const bool existed = windows.exists(kFullWindow);
  if (!existed) {
    if (!create) return false;
    log_line("full view: creating the window");
    if (auto made = windows.create_full_window(shell.state.demo ? kFullTitleDemo : kFullTitle); !made)
      return std::unexpected(made.error());
  }
  windows.set_medallion(kFullWindow);
  {
    std::lock_guard lk(shell.state.win_mutex);
    // The deadline is stored before the two calls below, so it is already in place when the move
    // and the resize take effect.
    shell.state.win.own_moves_until = shell.clock.now() + shell.timings.own_moves;
  }
  windows.set_position(kFullWindow, at.x, at.y);
  windows.set_size(kFullWindow, at.w, at.h);
  return existed;
}

// Claims the opening under the lock, does the slow window work without it, then takes it again to
// read the result. A second call in between sees `opening` and returns at once.
std::expected<Json, std::string> open_full_view(Shell& shell) {
  std::uint64_t gen;
  {
    std::unique_lock lk(shell.state.win_mutex);
    auto& win = shell.state.win;
    if (win.full_state == FullViewState::open) {
      // Released by hand because this branch goes on to window calls.
      lk.unlock();
      if (shell.windows.exists(kFullWindow) && shell.windows.visible(kFullWindow).value_or(false)) {
        shell.windows.unminimize(kFullWindow);
        shell.windows.focus(kFullWindow);
      }
      return Json{{"already", true}};
    }
    if (win.full_state == FullViewState::opening) return Json{{"opening", true}};
    // A view that is still closing also gets here. The higher generation makes the close fallback
    // of the earlier one return without hiding the reopened window.
    gen = ++win.gen;
    win.full_state = FullViewState::opening;
  }

  auto existed = create_full_window(shell, true);
  if (!existed) {
    // No fallback runs for an opening whose window was never made: without this every later opening
    // would answer that one is under way.
    std::lock_guard lk(shell.state.win_mutex);
    auto& win = shell.state.win;
    // Undone only if this opening is still the current one; the lock was free during the creation,
    // so another call may have moved the state on.
    if (win.gen == gen && win.full_state == FullViewState::opening) win.full_state = FullViewState::closed;
    return std::unexpected(existed.error());
  }

  Json info;
  std::optional<LinkSide> side;
  {
    std::lock_guard lk(shell.state.win_mutex);
    // The info and the side are copied in one locked step, so the link event below and the answer
    // describe the same placement.
    info = pop_info_json(shell.state.win, "prep");
    side = shell.state.win.link_side;
  }
  log_line(fmt::format("full view: pop-out {} (gen {})", link_side_log_name(side), gen));
  if (side) send_link(shell, "open", side);
  // A page that is already loaded is listening; a new one asks with pop_info once it has loaded.
  if (*existed) send_pop(shell, info);
  // Started only after the window exists, so the fallback has something to show. It carries its
  // generation by value and is not cancelled when the page answers; it then finds the state
  // changed.
  shell.clock.after(shell.timings.full_open_fallback, "ulvane-full-open", [&shell, gen] { full_open_fallback(shell, gen); });
  return info;
}

// Answers false for an older generation or a closed view, leaving the window alone. A current view
// in `closing` goes back to `open`, and the pending close fallback then finds nothing to do.
bool full_show(Shell& shell, std::uint64_t gen) {
  {
    std::lock_guard lk(shell.state.win_mutex);
    auto& win = shell.state.win;
    if (gen != win.gen || win.full_state == FullViewState::closed) return false;
    win.full_state = FullViewState::open;
  }
  if (shell.windows.exists(kFullWindow)) {
    shell.windows.show(kFullWindow);
    shell.windows.unminimize(kFullWindow);
    shell.windows.focus(kFullWindow);
  }
  return true;
}

// Keeps the generation as it is, since the fallback must match the opening it closes. Called
// twice, it starts two timers; once one has closed the view, the other finds it closed.
std::optional<std::uint64_t> begin_full_closing(Shell& shell) {
  std::uint64_t gen;
  {
    std::lock_guard lk(shell.state.win_mutex);
    auto& win = shell.state.win;
    if (win.full_state == FullViewState::closed) return std::nullopt;
    win.full_state = FullViewState::closing;
    gen = win.gen;
  }
  shell.clock.after(shell.timings.full_close_fallback, "ulvane-full-close", [&shell, gen] { full_close_fallback(shell, gen); });
  return gen;
}

// The state is set to closed before the window is hidden, so a repeated call returns early and the
// floating page is told once per closing.
void close_full_view(Shell& shell) {
  {
    std::lock_guard lk(shell.state.win_mutex);
    auto& win = shell.state.win;
    if (win.full_state == FullViewState::closed) return;
    win.full_state = FullViewState::closed;
    win.link_side.reset();
  }
  // Hidden, never destroyed: the next opening reuses the window and its loaded page.
  shell.windows.hide(kFullWindow);
  log_line("full view closed");
  send_link(shell, "close", std::nullopt);
}

// Clearing the side first makes further calls return at once, so a run of window moves sends a
// single undock to each page. The open state and the generation stay as they were.
void undock_full_view(Shell& shell) {
  {
    std::lock_guard lk(shell.state.win_mutex);
    if (!shell.state.win.link_side) return;
    shell.state.win.link_side.reset();
  }
  log_line("full view undocked (moved)");
  send_link(shell, "undock", std::nullopt);
  send_pop(shell, Json{{"phase", "undock"}});
}

// Acts only while the view still waits in `opening`. The page is told after the window is shown,
// with the generation, so that it can skip its animation.
void full_open_fallback(Shell& shell, std::uint64_t gen) {
  {
    std::lock_guard lk(shell.state.win_mutex);
    auto& win = shell.state.win;
    if (gen != win.gen || win.full_state != FullViewState::opening) return;
    win.full_state = FullViewState::open;
  }
  log_line("full view: the page did not answer in 3 s; showing it without the animation");
  shell.windows.show(kFullWindow);
  shell.windows.focus(kFullWindow);
  send_pop(shell, Json{{"phase", "open-now"}, {"gen", gen}});
}

// Checks the state here but leaves the change to close_full_view, which takes the lock itself; the
// block must therefore end before that call.
void full_close_fallback(Shell& shell, std::uint64_t gen) {
  {
    std::lock_guard lk(shell.state.win_mutex);
    auto& win = shell.state.win;
    if (gen != win.gen || win.full_state != FullViewState::closing) return;
  }
  log_line("full view: the page did not finish closing in 1.5 s; closing it now");
  close_full_view(shell);
}

CommandAnswer open_full_command(Shell& shell, const CommandArgs&, std::string_view) {
  log_line("open_full");
  return open_full_view(shell);
}

CommandAnswer pop_info_command(Shell& shell, const CommandArgs&, std::string_view) {
  std::lock_guard lk(shell.state.win_mutex);
  return pop_info_json(shell.state.win, "info");
}

CommandAnswer full_show_command(Shell& shell, const CommandArgs& args, std::string_view) {
  // The argument is dereferenced directly, so it must be present and a number by the time the
  // command runs.
  return Json(full_show(shell, args[0]->get<std::uint64_t>()));
}

CommandAnswer full_closing_command(Shell& shell, const CommandArgs&, std::string_view) {
  auto gen = begin_full_closing(shell);
  // Null tells the page that the view was already closed and no closing was started.
  return gen ? Json(*gen) : Json(nullptr);
}

CommandAnswer full_close_command(Shell& shell, const CommandArgs&, std::string_view) {
  close_full_view(shell);
  return Json(nullptr);
}

}  // namespace ulvane::app
