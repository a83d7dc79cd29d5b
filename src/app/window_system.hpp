// What the shell's logic needs of the desktop's window system, so that the logic runs and is tested
// without a display: windows named by label, their queries and actions in physical pixels, the
// monitors' work areas, page events, work posted to the main thread, and the end of the process.
// Every query answers none when the window is missing or cannot tell; every action on a missing
// window does nothing and a failed action is ignored. Callable from any thread: the GTK side hands
// calls made off the main thread to it and waits for the answer.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appkit/float_geometry.hpp"
#include "appkit/ui_state.hpp"
#include "core/base/json_text.hpp"

namespace ulvane::app {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kFullWindow = "full";

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  virtual bool exists(std::string_view label) = 0;
  virtual std::optional<bool> visible(std::string_view label) = 0;
  virtual std::optional<double> scale_factor(std::string_view label) = 0;
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> outer_position(std::string_view label) = 0;

  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void set_size(std::string_view label, std::int32_t w, std::int32_t h) = 0;
  virtual void set_position(std::string_view label, std::int32_t x, std::int32_t y) = 0;
  virtual void set_always_on_top(std::string_view label, bool on) = 0;
  // The medallion at the sizes the window manager may pick from for this window's scale.
  virtual void set_medallion(std::string_view label) = 0;

  // The calls of the full view and the floating window's click-through. A window system that has no
  // such windows keeps these defaults: nothing to bring back, the window always takes the cursor, and
  // no full view can be made.
  // Brings a minimized window back.
  virtual void unminimize(std::string_view) {}
  // With `ignore` the window lets cursor events through to what lies below it; without, it takes them.
  virtual void set_ignore_cursor(std::string_view, bool) {}
  // Builds window "full" hidden, titled `title`: page index.html, 1280 x 820 at first and at least
  // 720 x 420 (logical pixels), resizable, no system frame, transparent, in the taskbar. The error
  // text when it cannot be made.
  virtual std::expected<void, std::string> create_full_window(std::string_view) {
    return std::unexpected(std::string("This desktop can't open the full view."));
  }
  // Whether a mouse button is held down now (a drag is still going on); a desktop that cannot tell
  // says no.
  virtual bool pointer_pressed() { return false; }
  // The parts of the window its page draws, in page pixels measured at `dpr`. A desktop that shows
  // transparent pixels black (nothing composites) cuts the window to them; others need nothing.
  virtual void set_solid_regions(std::string_view, std::span<const Region>, double) {}

  // Monitor rectangles are work areas in physical pixels.
  // The primary monitor's work area, when the display names a primary.
  virtual std::optional<MonitorRect> primary_work_area() = 0;
  // Every monitor's work area in the display's order.
  virtual std::vector<MonitorRect> work_areas() = 0;

  // Sends `event` with `payload` to every window's page, or to window `target` only.
  virtual void emit(std::string_view event, const Json& payload, std::optional<std::string_view> target = {}) = 0;

  // Runs `task` on the main thread later; false when the main loop is gone.
  virtual bool post_to_main(std::function<void()> task) = 0;
  // Ends the process with `code` from the main thread: the loop stops, output is flushed, the process
  // ends without running destructors (threads that never end still hold the shared state).
  virtual void exit(int code) = 0;
};

// The work areas to place windows on: the primary first when there is one, then every other once.
std::vector<MonitorRect> monitor_rects(WindowSystem& windows);

}  // namespace ulvane::app
