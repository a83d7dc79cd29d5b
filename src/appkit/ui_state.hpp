// The floating button's saved state, ui-state.json: the record, where the file lies, its strict
// reading (any fault gives the whole default record), its fixed eleven-line text, the changes of one
// ui_set call, and the view the pages receive. Also Region, one hit area of the floating page.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/base/json_text.hpp"
#include "platform/environment.hpp"

namespace ulvane {

enum class RingStyle { chroma, halo };
enum class ClickStyle { classic, thock, latch, crystal, wood, chime, haptic };

std::string_view ring_style_name(RingStyle s);
std::string_view click_style_name(ClickStyle s);

struct UiState {
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  bool pinned = false;
  bool first_run_done = false;
  RingStyle ring_style = RingStyle::chroma;
  std::optional<double> ring_hue;  // in [0, 360), one decimal
  std::uint32_t ui_scale = 100;    // 90, 95, ... 130
  bool click_sound = true;
  ClickStyle click_style = ClickStyle::classic;
  bool operator==(const UiState&) const = default;
};

// A finite hue brought into [0, 360) in steps of 0.1 (-30 -> 330.0, 359.96 -> 0.0, -0.0 -> 0.0).
double normalize_ring_hue(double v);
// A finite percent snapped to the nearest step of 5 from 90 and held within 90 to 130.
std::uint32_t snap_ui_scale(double v);

// ULVANE_UI_STATE when set and not empty; else `base`/ui-state.json; else ui-state.json in the
// user's state folder ($XDG_STATE_HOME/ulvane, else ~/.local/state/ulvane), or, with no home, in the
// user's own temporary folder ($XDG_RUNTIME_DIR/ulvane, else the checked per-user socket folder's
// ulvane). Never fails.
std::filesystem::path ui_state_path(const std::optional<std::filesystem::path>& base,
                                    const platform::EnvLookup& env = platform::environment_variable);

// The record of the file, or the default record when it cannot be read or holds any fault.
UiState load_ui_state(const std::filesystem::path& file);
// The record parsed from a file's text; none on any fault.
std::optional<UiState> parse_ui_state(std::string_view text);

// The file's text: eleven lines, no line end after the last.
std::string ui_state_text(const UiState& state);
// "<stem>.json.tmp" beside the file.
std::filesystem::path ui_state_temp_path(const std::filesystem::path& file);
// Folders, then the temporary file (truncated), then one rename over the target; each step tried
// once, no flush. The error of the step that failed.
std::expected<void, std::error_code> save_ui_state(const UiState& state, const std::filesystem::path& file);

// The members of one ui_set call; a value that does not fit leaves its field. x and y are never set.
void apply_ui_set(UiState& state, const Json& changes);
// The seven members the pages see (no x, no y).
Json ui_state_json(const UiState& state);

struct RegionCircle {
  double x = 0, y = 0, r = 0;
  bool operator==(const RegionCircle&) const = default;
};
struct RegionRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const RegionRect&) const = default;
};
// One hit area in CSS pixels of the floating page.
using Region = std::variant<RegionCircle, RegionRect>;

// The shell's hit rule: a circle's edge is inside, a rectangle's right and bottom edges are outside.
bool region_contains(const Region& region, double px, double py);
// {"kind": "circle", x, y, r} or {"kind": "rect", x, y, w, h} in any member order, or the array
// ["circle", x, y, r] / ["rect", x, y, w, h]; anything else is refused.
std::expected<Region, std::string> region_from_json(const Json& value);

}  // namespace ulvane
